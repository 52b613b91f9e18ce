// Path comparison by components, as the configuration compares directory
// and database paths: repeated separators, a trailing separator and inner
// "." components do not count; a leading "." of a relative path does, and
// nothing is resolved against the disk. Pure; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::config {

// "/" for the root, then every component except empty and inner "." ones:
// "/a//./b/" gives {"/", "a", "b"}, "./a" gives {".", "a"}.
[[nodiscard]] std::vector<std::string> path_components(const std::filesystem::path& path);

[[nodiscard]] bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace corvane::config
