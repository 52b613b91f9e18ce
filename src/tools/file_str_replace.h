// file_str_replace: replaces a piece of a file's text. Exactly one match is
// required unless every match is to be replaced; otherwise the count is
// said, so the model can widen old_str. Calls may run from any task; the
// file work runs on the blocking pool.
#pragma once

#include <string>

#include "llm/tool.h"
#include "tools/tool_result.h"
#include "tools/workspace.h"

namespace corvane::tools {

struct FileStrReplaceArgs {
  std::string path;
  std::string old_str;
  std::string new_str;
  bool replace_all = false;
};

class FileStrReplaceTool final : public llm::Tool {
 public:
  explicit FileStrReplaceTool(Workspace workspace) : workspace_(std::move(workspace)) {}

  [[nodiscard]] std::string name() const override { return "file_str_replace"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

  // The call's work, blocking: "Replaced 1 occurrence in /p/a.txt" followed
  // by the changed lines.
  [[nodiscard]] ToolResult run(const FileStrReplaceArgs& args) const;

 private:
  Workspace workspace_;
};

}  // namespace corvane::tools
