// file_insert: puts text between two lines of an existing file. Calls may
// run from any task; the file work runs on the blocking pool.
#pragma once

#include <cstdint>
#include <string>

#include "llm/tool.h"
#include "tools/tool_result.h"
#include "tools/workspace.h"

namespace corvane::tools {

struct FileInsertArgs {
  std::string path;
  std::uint64_t line = 0;  // insert after this line (1-based); 0: before the first
  std::string content;
};

class FileInsertTool final : public llm::Tool {
 public:
  explicit FileInsertTool(Workspace workspace) : workspace_(std::move(workspace)) {}

  [[nodiscard]] std::string name() const override { return "file_insert"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

  // The call's work, blocking: "Inserted 2 lines after line 4 of /p/a.txt
  // (now lines 5-6)". The text gets the file's line ending (LF or CRLF)
  // and a final one when it lacks it.
  [[nodiscard]] ToolResult run(const FileInsertArgs& args) const;

 private:
  Workspace workspace_;
};

}  // namespace corvane::tools
