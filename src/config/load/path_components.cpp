/*
 * Splits a path's text at each slash and compares two paths by the resulting lists, leaving ".."
 * as an ordinary component.
 */
#include "config/load/path_components.h"

#include <string_view>

namespace corvane::config {

std::vector<std::string> path_components(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> out;
  if (text.starts_with('/')) out.emplace_back("/");
  std::size_t start = 0;
  // The bound includes the end of the text: for "/a/" the last pass starts at 3, finds an empty
  // part and drops it.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + start, end - start);
    // Only a relative path's first component may be ".".
    const bool leading_dot = part == "." && start == 0;
    if (!part.empty() && (part != "." || leading_dot)) out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

}  // namespace corvane::config
