// Reading a file for an edit and writing the edit back, shared by the
// tools that change files. Writes are atomic (temporary sibling, fsync,
// rename), keep the file's permission bits and go to the file a symbolic
// link points at, so the link stays a link. Blocking; any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "llm/tool.h"

namespace corvane::tools {

// The most a file tool reads or writes in one call.
inline constexpr std::size_t kMaxEditFileBytes = 32u << 20;

// A file as read for an edit.
struct FileSnapshot {
  std::filesystem::path path;  // the file itself, symbolic links resolved
  std::string bytes;
  mode_t mode = 0644;  // permission bits, kept by commit_edit
};

// The whole of an existing regular file. A missing one is refused with
// "{path} does not exist — use file_create to make a new file".
[[nodiscard]] std::expected<FileSnapshot, llm::ToolError> read_for_edit(const std::filesystem::path& path);

// Replaces the file read into `before` with `bytes`, unless its content
// changed since (another program or another tool call wrote it), which is
// refused so that its change is not silently lost. The check and the
// rename are not one step: a writer in between still loses.
[[nodiscard]] std::expected<void, llm::ToolError> commit_edit(const FileSnapshot& before, std::string_view bytes);

// What write_whole_file did: whether the file existed, and its old size.
struct WriteOutcome {
  bool replaced = false;
  std::size_t old_size = 0;
};

// Writes `bytes` as the whole file at `path`, making missing parent folders.
// An existing file keeps its mode; a new one gets 0644.
[[nodiscard]] std::expected<WriteOutcome, llm::ToolError> write_whole_file(const std::filesystem::path& path,
                                                                           std::string_view bytes);

}  // namespace corvane::tools
