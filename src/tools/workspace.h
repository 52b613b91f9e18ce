// The folder the file tools resolve paths against: the session's working
// directory when the agent was built. It is a convenience, not a fence: a
// relative path is joined to the root, an absolute path is used as it is.
// Plain value; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "llm/tool.h"

namespace corvane::tools {

class Workspace {
 public:
  explicit Workspace(std::filesystem::path root) : root_(std::move(root)) {}

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // The path a tool works on; an empty text is refused with "`path` must
  // not be empty", naming the argument the model left blank.
  [[nodiscard]] std::expected<std::filesystem::path, llm::ToolError> resolve(std::string_view path) const;

 private:
  std::filesystem::path root_;
};

}  // namespace corvane::tools
