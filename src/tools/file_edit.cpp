/*
 * Reads files for editing and writes them back whole, for the tools that change files. An edit is
 * a pair of calls: read_for_edit takes a snapshot of path, bytes and mode, and commit_edit writes
 * only if the disk still holds those bytes. write_whole_file needs no snapshot and also handles
 * files that do not exist yet. Both entry points first resolve symbolic links, so the final atomic
 * write lands on the real file.
 */
#include "tools/file_edit.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "content/file_errors.h"
#include "tools/tool_args.h"
#include "util/file.h"

namespace corvane::tools {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kNewFileMode = 0644;

std::unexpected<llm::ToolError> fail(std::string message) { return tool_error(std::move(message)); }
std::unexpected<llm::ToolError> fail(const util::FileError& error) {
  return tool_error(content::describe_file_error(error));
}

// Where a write to `path` lands: the file itself, or the end of its chain
// of symbolic links. nullopt when nothing is there yet.
std::expected<std::optional<fs::path>, llm::ToolError> existing_target(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself. Following it here would make a dangling link look
  // like a missing file.
  const fs::file_status link = fs::symlink_status(path, ec);
  // A missing file is not a failure: it passes on to the exists check and becomes nullopt. Other
  // errors, such as a folder that may not be searched, end here.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return fail(fmt::format("{}: {}", util::display_path(path), ec.message()));
  }
  if (!fs::exists(link)) return std::optional<fs::path>();
  if (!fs::is_symlink(link)) return std::optional<fs::path>(path);
  // canonical follows the whole chain and fails when its end does not exist, which is how a
  // dangling link is caught. Writing to the unresolved path would rename the new file over the
  // link and turn it into a regular file.
  fs::path target = fs::canonical(path, ec);
  if (ec) {
    return fail(fmt::format("{} is a symbolic link that leads nowhere ({})", util::display_path(path), ec.message()));
  }
  return std::optional<fs::path>(std::move(target));
}

std::expected<mode_t, llm::ToolError> permission_bits(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(util::FileError{util::FileError::Os{"stat", path, errno, {}}});
  // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID and
  // sticky: 0100750 becomes 0750.
  return st.st_mode & 07777;
}

}  // namespace

std::expected<FileSnapshot, llm::ToolError> read_for_edit(const fs::path& path) {
  auto target = existing_target(path);
  if (!target) return std::unexpected(std::move(target).error());
  if (!*target) {
    return fail(fmt::format("{} does not exist — use file_create to make a new file", util::display_path(path)));
  }
  FileSnapshot snap;
  // The outer dereference opens the expected, the inner one the optional; both were checked above.
  snap.path = std::move(**target);
  auto bytes = util::read_file(snap.path, kMaxEditFileBytes);
  if (!bytes) return fail(bytes.error());
  snap.bytes = std::move(*bytes);
  auto mode = permission_bits(snap.path);
  if (!mode) return std::unexpected(std::move(mode).error());
  snap.mode = *mode;
  return snap;
}

std::expected<void, llm::ToolError> commit_edit(const FileSnapshot& before, std::string_view bytes) {
  if (bytes.size() > kMaxEditFileBytes) {
    return fail(fmt::format("the edited {} would be {} bytes, over the limit of {} bytes",
                            util::display_path(before.path), bytes.size(), kMaxEditFileBytes));
  }
  // A failed read counts as a change too, which covers a file that was deleted or has grown past
  // the cap. Content is compared, not time stamps, so a rewrite with the same bytes does not block
  // the edit.
  auto now = util::read_file(before.path, kMaxEditFileBytes);
  if (!now || *now != before.bytes) {
    return fail(
        fmt::format("{} changed on disk while it was being edited — read it again with file_read and redo the edit",
                    util::display_path(before.path)));
  }
  auto written = util::atomic_write(before.path, bytes, {.mode = before.mode});
  if (!written) return fail(written.error());
  return {};
}

std::expected<WriteOutcome, llm::ToolError> write_whole_file(const fs::path& path, std::string_view bytes) {
  // Checked before the file system is touched, so refused content leaves no new folders behind.
  if (bytes.size() > kMaxEditFileBytes) {
    return fail(fmt::format("the content is {} bytes, over the limit of {} bytes", bytes.size(), kMaxEditFileBytes));
  }
  auto target = existing_target(path);
  if (!target) return std::unexpected(std::move(target).error());
  WriteOutcome outcome;
  fs::path destination = path;
  mode_t mode = kNewFileMode;
  if (*target) {
    destination = std::move(**target);
    std::error_code ec;
    // ec is not tested here: on an error the status is not that of a regular file, and the check
    // below refuses it.
    const fs::file_status status = fs::status(destination, ec);
    if (fs::is_directory(status)) {
      return fail(fmt::format("{} is a directory — give the path of a file inside it", util::display_path(path)));
    }
    // Devices, pipes and sockets are refused because the rename would put a regular file in their
    // place.
    if (!fs::is_regular_file(status)) {
      return fail(fmt::format("{} exists and is not a regular file", util::display_path(path)));
    }
    auto old_mode = permission_bits(destination);
    if (!old_mode) return std::unexpected(std::move(old_mode).error());
    mode = *old_mode;
    outcome.replaced = true;
    outcome.old_size = static_cast<std::size_t>(fs::file_size(destination, ec));
  } else if (destination.has_parent_path()) {
    std::error_code ec;
    // Makes each missing level, as for deep/er/b.txt, and reports no error when the folder is
    // already there.
    fs::create_directories(destination.parent_path(), ec);
    if (ec) {
      return fail(
          fmt::format("cannot make the folder {}: {}", util::display_path(destination.parent_path()), ec.message()));
    }
  }
  auto written = util::atomic_write(destination, bytes, {.mode = mode});
  if (!written) return fail(written.error());
  return outcome;
}

}  // namespace corvane::tools
