#include "agent/transcript.h"

#include <system_error>

#include "util/file.h"
#include "util/utf8.h"

namespace corvane::agent {

bool refresh_attempt_from_transcript(const state::StateManager& state, llm::Message& prompt,
                                     std::optional<std::vector<llm::Message>>& pending) {
  auto tail = state.chat().build_resumption_from_tail();
  if (!tail) return false;
  prompt = std::move(tail->first);
  pending = std::move(tail->second);
  return true;
}

std::optional<std::string> read_if_oversized(const std::filesystem::path& path, std::uint64_t limit,
                                             std::uint64_t read_cap) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size <= limit) return std::nullopt;
  auto text = util::read_file(path, static_cast<std::size_t>(read_cap));
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace corvane::agent
