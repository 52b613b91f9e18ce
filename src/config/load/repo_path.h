// Where a repository's configuration file really is. The file comes with
// whatever is checked out, so it may be a link only within the repository:
// a committed link can then neither reach a private file, whose text a
// problem would echo, nor an endless one. Reads the file system only; any
// thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace corvane::config {

// `path` with every link resolved, when it stays inside `root`; else
// "a symbolic link that resolves outside the repository", or the system's
// message when either cannot be resolved.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_in_repo(const std::filesystem::path& path,
                                                                                const std::filesystem::path& root);

}  // namespace corvane::config
