/*
 * Checks the size of memory.md in the session's directory and, when it is over the threshold, has
 * the title model rewrite it and stores the reply in its place. The steps run strictly in turn:
 * read, look up the model, ask it, write. The first two can end the work quietly or with a
 * warning; after them the status line is set, and all outcomes meet at one point that clears it.
 * The blocking reads and writes are awaited, so the coroutine resumes with their results.
 */
#include "agent/memory_compaction.h"

#include <sys/stat.h>

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "agent/transcript.h"
#include "log/log.h"
#include "runtime/blocking.h"
#include "util/file.h"
#include "util/text.h"

namespace corvane::agent {

namespace {

constexpr std::string_view kTarget = "corvane::agent::memory";

// Ends in a colon without a newline, since memory_compaction_prompt() adds the blank line.
// pieces_test.cpp checks the opening words, the last line and the total length, so a change of
// wording has to be made there too.
constexpr std::string_view kInstruction =
    "You are a memory file compactor. Given a memory.md file, rewrite it to be more concise while preserving all "
    "durable knowledge.\n"
    "\n"
    "Rules:\n"
    "1. EPISODIC section: Keep only the 5 most recent entries. For older entries, extract any lasting lessons, "
    "patterns, or rules and move them to PROCEDURAL or SEMANTIC. Reduce old episodic entries to one-line mentions "
    "with dates, or remove entirely if fully absorbed.\n"
    "2. SEMANTIC section: Merge redundant entries. Remove outdated facts. Keep only knowledge still relevant to the "
    "project.\n"
    "3. PROCEDURAL section: Merge related rules. Remove rules that are now second-nature or superseded. Keep "
    "distilled wisdom.\n"
    "4. Preserve the overall structure: # Corvane Memory header, ## Episodic, ## Semantic, ## Procedural sections.\n"
    "5. Update the \"Last compacted\" line to today's date.\n"
    "\n"
    "Output ONLY the rewritten memory.md content, nothing else.\n"
    "\n"
    "Here is the current memory.md file:";

// The file's mode, so the rewrite keeps who may read it.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  // The file may have vanished since it was read; the rewrite then gets an ordinary 0644.
  if (::stat(path.c_str(), &st) != 0) return 0644;
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100640 becomes
  // 0640.
  return st.st_mode & 07777;
}

}  // namespace

std::string memory_compaction_prompt(std::string_view file_text) {
  std::string prompt(kInstruction);
  prompt += "\n\n";
  prompt += file_text;
  return prompt;
}

runtime::Awaitable<void> maybe_compact_memory(std::shared_ptr<state::StateManager> state,
                                              std::uint64_t threshold_bytes) {
  const std::filesystem::path path = state->facts().session_cwd() / kMemoryFileName;
  auto reading = runtime::spawn_blocking([&path, threshold_bytes] { return read_if_oversized(path, threshold_bytes); });
  std::optional<std::string> text = co_await std::move(reading);
  // Empty covers more than a small file: a missing one, bytes that are not text and a file above
  // the reader's cap end here too, without a log line.
  if (!text) co_return;
  const std::uint64_t old_size = text->size();
  const auto model = state->titles().get_title_model();
  // Looked up after the size check, so a session without a model is warned only when there is
  // something to compact.
  if (!model) {
    log::warn(kTarget,
              "memory.md is {} bytes (over the {} byte threshold) but no compaction model is available — skipping "
              "compaction",
              old_size, threshold_bytes);
    co_return;
  }
  // From here each branch runs on to the reset at the end; a co_return added in between would
  // leave this text on the status line.
  state->facts().set_status(std::string("Compacting memory.md..."));
  std::string prompt = memory_compaction_prompt(*text);
  auto summarising = model->summarize(std::move(prompt));
  auto reply = co_await std::move(summarising);
  if (!reply) {
    log::warn(kTarget, "Memory compaction failed: {}", reply.error().to_string());
  } else if (util::trim_whitespace(*reply).empty()) {
    // An empty file would lose everything the old one held.
    log::warn(kTarget, "Memory compaction failed: the model gave an empty reply; memory.md left as it was");
  } else {
    const std::string& body = *reply;
    // The mode is read inside the job because stat() can block as well, and before the rename,
    // because the temporary sibling would not inherit the old file's mode.
    auto writing = runtime::spawn_blocking(
        [&path, &body] { return util::atomic_write(path, body, util::AtomicWriteOptions{.mode = mode_of(path)}); });
    auto written = co_await std::move(writing);
    if (!written) {
      log::warn(kTarget, "Failed to write compacted memory.md: {}", written.error().message());
    } else {
      state->chat().add_system_message(fmt::format("memory.md compacted (was {} bytes)", old_size));
      std::error_code ec;
      // The error_code overload does not throw; if the size can't be read, the log shows 0
      // although the rewrite succeeded.
      const auto new_size = std::filesystem::file_size(path, ec);
      log::info(kTarget, "memory.md compacted: {} -> {} bytes", old_size, ec ? 0 : new_size);
    }
  }
  state->facts().set_status(std::nullopt);
}

}  // namespace corvane::agent
