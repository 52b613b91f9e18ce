// file_read: shows a text file, or a range of its lines, with line numbers.
// Calls may run from any task; the reading runs on the blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "llm/tool.h"
#include "tools/tool_result.h"
#include "tools/workspace.h"

namespace corvane::tools {

struct FileReadArgs {
  std::string path;
  std::optional<std::uint64_t> start_line = {};  // 1-based, inclusive; default 1
  std::optional<std::uint64_t> end_line = {};    // inclusive; default the last line
};

// What one call shows at most; past either limit the text ends with a line
// that says where to go on.
inline constexpr std::size_t kReadMaxLines = 2000;
inline constexpr std::size_t kReadMaxBytes = 256u << 10;
// A longer line is shown cut, with its length.
inline constexpr std::size_t kReadMaxLineBytes = 2000;

class FileReadTool final : public llm::Tool {
 public:
  explicit FileReadTool(Workspace workspace) : workspace_(std::move(workspace)) {}

  [[nodiscard]] std::string name() const override { return "file_read"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

  // The call's work, blocking: one line per file line, "{number}\t{text}",
  // the numbers right-aligned; "(empty file)" for an empty one.
  [[nodiscard]] ToolResult run(const FileReadArgs& args) const;

 private:
  Workspace workspace_;
};

}  // namespace corvane::tools
