/*
 * Gathers the assistant texts of a sub-agent's run, writes the last ten to a new file and adds a
 * note naming that file to the result. attach_note drives the rest: it collects the texts, asks
 * the process-wide directory holder for a folder, then takes a number from a shared counter for
 * the file name. The folder sits behind a mutex and the counter is atomic, so calls at the same
 * moment take turns for the folder and still get different numbers. When the folder or the file
 * can't be made, the result goes back as it came.
 */
#include "delegation/sub_agent_messages.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "util/file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::delegation::sub_agent_messages {
namespace {

constexpr std::string_view kLogTarget = "corvane::pipeline::sub_agent_messages";
constexpr std::size_t kMaxSaved = 10;
constexpr std::string_view kDirPrefix = "corvane-delegate-";

// Raised only once there is a directory, so a failed directory lookup uses up no number, while a
// failed write does.
std::atomic<std::uint64_t> counter{0};

// The process's salvage directory under one temporary root, made when first
// needed and again when the old one is no longer ours.
class SalvageDir {
 public:
  // The temporary root is read again on each call, so a changed TMPDIR leads to a new directory.
  // The path is returned by value because another thread may replace dir_ once the lock is
  // released.
  std::expected<std::filesystem::path, util::FileError> get() {
    const std::filesystem::path root = temp_root();
    std::lock_guard lock(mu_);
    if (dir_ && dir_->parent_path() == root && util::is_private_dir(*dir_)) return *dir_;
    auto made = util::create_private_dir(root, kDirPrefix);
    // A failure leaves dir_ as it was, and the next call tries again.
    if (!made) return made;
    dir_ = *made;
    return *made;
  }

 private:
  std::mutex mu_;
  std::optional<std::filesystem::path> dir_;  // guarded by mu_
};

SalvageDir& salvage_dir() {
  static SalvageDir dir;
  return dir;
}

// Each assistant message's text items joined, the blank ones left out.
std::vector<std::string> assistant_texts(std::span<const llm::Message> messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) {
    const auto* assistant = message.as_assistant();
    if (assistant == nullptr) continue;
    std::string joined;
    // A flag rather than a look at `joined`, since an empty first item still gets its line feed:
    // "" and "a" give "\na".
    bool first = true;
    for (const auto& part : assistant->content) {
      const auto* text = std::get_if<llm::Text>(&part);
      if (text == nullptr) continue;
      if (!first) joined += '\n';
      joined += text->text;
      first = false;
    }
    // Trimming serves only this test; the text is kept with its own leading and trailing spaces.
    if (!util::trim_whitespace(joined).empty()) out.push_back(std::move(joined));
  }
  return out;
}

}  // namespace

std::string file_name(std::string_view role, pid_t pid, std::uint64_t n) {
  std::string safe;
  for (std::size_t i = 0; i < role.size();) {
    const char c = role[i];
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    safe += keep ? c : '_';
    // One underscore per character, however many bytes it takes.
    std::size_t bad = 1;
    const std::size_t len = util::sequence_length(role, i, &bad);
    i += len != 0 ? len : bad;
  }
  return fmt::format("delegate_{}_{}_{}.txt", safe, pid, n);
}

std::filesystem::path temp_root() {
  const char* env = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, as an empty path would put the directory under the working
  // directory.
  if (env != nullptr && *env != '\0') return env;
  return "/tmp";
}

std::string attach_note(std::string result, std::string_view role, std::span<const llm::Message> messages) {
  const std::vector<std::string> texts = assistant_texts(messages);
  if (texts.empty()) return result;
  const std::size_t shown = std::min(texts.size(), kMaxSaved);
  const std::string phrase =
      texts.size() <= kMaxSaved ? fmt::format("all {}", shown) : fmt::format("last {} of {}", shown, texts.size());

  std::string content = fmt::format(
      "[delegate:{}] The sub-agent's own messages, oldest first — {}. Its final reply is NOT here (that is the "
      "delegate result you already have).\n",
      role, phrase);
  // Counts from the first text kept: with 12 texts and 10 shown, i = 0 takes texts[2] and i = 9
  // takes texts[11].
  for (std::size_t i = 0; i < shown; ++i) {
    content += fmt::format("\n===== message {}/{} =====\n{}\n", i + 1, shown, texts[texts.size() - shown + i]);
  }

  auto dir = salvage_dir().get();
  std::expected<void, util::FileError> written;
  std::filesystem::path path;
  if (dir) {
    path = *dir / file_name(role, ::getpid(), counter.fetch_add(1));
    // Small, and worth nothing after a power cut: written on the spot, never
    // waiting for the disk.
    written = util::write_new_file(path, content, {.mode = 0600, .sync = false});
  } else {
    written = std::unexpected(dir.error());
  }
  // Both failures, of the directory and of the file, end up here.
  if (!written) {
    log::warn(kLogTarget, "Failed to save sub-agent salvage file; returning delegate result unchanged role={} error={}",
              role, written.error().message());
    return result;
  }
  return fmt::format(
      "{}\n\n[delegate:{}] Its {} {} {} saved to {} — if the result above is not the full report (e.g. just \"done\" "
      "or a one-liner), `file_read` that path to recover it.",
      result, role, shown, shown == 1 ? "earlier message" : "earlier messages", shown == 1 ? "was" : "were",
      util::display_path(path));
}

}  // namespace corvane::delegation::sub_agent_messages
