// The files of one indexed root as the repository sees them: tracked and
// untracked files without what the ignore rules exclude, asked of git and
// of nobody else (when git is missing or fails, the listing fails; a name
// that is not UTF-8 is left out with a warning). The files of the
// database's own state folder are never listed. The folder walk of a
// database outside any work tree follows symbolic links and remembers the
// canonical folders it entered, so a link back to an ancestor ends instead
// of looping.
//
// Threads: any task. The git runs are children awaited on the event loop;
// the walks read folders on the calling thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/awaitable.h"

namespace corvane::vector {

using FileList = std::vector<std::filesystem::path>;

// The files of `root` (a regular file, or a canonical folder below
// `repo_root`), sorted, without repeats; a root that is not there has
// none. Fails when git cannot list the folder.
runtime::Awaitable<std::expected<FileList, std::string>> discover_files(const std::filesystem::path& repo_root,
                                                                        const std::filesystem::path& root,
                                                                        bool recursive,
                                                                        const std::filesystem::path& db_path);

// The files of `root` in the repository that holds the database; none when
// the database lies in no work tree.
runtime::Awaitable<std::expected<std::optional<FileList>, std::string>> git_discover_files(
    const std::filesystem::path& db_path, const std::filesystem::path& root, bool recursive);

// The regular files directly in `dir`, and with `recursive` those below it
// too, in the order the folders give them; what cannot be read is skipped.
// A walk stops at 100000 files. For a database outside any work tree.
[[nodiscard]] FileList collect_dir(const std::filesystem::path& dir, bool recursive);

// Of the repository-relative `paths`, those git ignores and does not
// track; none when git cannot tell.
runtime::Awaitable<std::optional<std::vector<std::string>>> git_ignored_untracked(
    const std::filesystem::path& repo_root, std::vector<std::string> paths);

}  // namespace corvane::vector
