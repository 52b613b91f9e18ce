// The result every tool of this folder returns: its text, or the error
// whose text the model is shown in its place. Plain values; any thread.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "llm/tool.h"

namespace corvane::tools {

using ToolResult = std::expected<std::string, llm::ToolError>;

[[nodiscard]] inline std::unexpected<llm::ToolError> tool_error(std::string message) {
  return std::unexpected(llm::ToolError{std::move(message)});
}

}  // namespace corvane::tools
