/*
 * Turns path text into a filesystem path by joining alone; the disk is not read, so the result may
 * not exist.
 */
#include "tools/workspace.h"

namespace corvane::tools {

std::expected<std::filesystem::path, llm::ToolError> Workspace::resolve(std::string_view path) const {
  if (path.empty()) return std::unexpected(llm::ToolError{"`path` must not be empty"});
  std::filesystem::path given{std::string(path)};
  if (given.is_absolute()) return given;
  return root_ / given;
}

}  // namespace corvane::tools
