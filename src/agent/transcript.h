// Small repairs between the recorded chat and what the model is sent: a
// retried, compacted or nudged attempt continues from the newest recorded
// row instead of sending its first prompt again; the memory file is read
// only once it has grown past its limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "llm/message.h"
#include "state/state_manager.h"

namespace corvane::agent {

// Replaces `prompt` by the transcript's newest history row and `pending`
// by the rows before it (an earlier pending history is dropped); false,
// with nothing changed, when there is no such tail (fewer than two rows).
bool refresh_attempt_from_transcript(const state::StateManager& state, llm::Message& prompt,
                                     std::optional<std::vector<llm::Message>>& pending);

// The file's whole text when it is larger than `limit` bytes (links
// followed); none when it is not, or cannot be read as UTF-8 text. Reads
// at most `read_cap` bytes: a larger file gives none. Blocking.
[[nodiscard]] std::optional<std::string> read_if_oversized(const std::filesystem::path& path, std::uint64_t limit,
                                                           std::uint64_t read_cap = std::uint64_t{64} << 20);

}  // namespace corvane::agent
