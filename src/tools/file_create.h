// file_create: writes a whole file, new or existing, from the model's text.
// Calls may run from any task; the writing runs on the blocking pool.
#pragma once

#include <string>

#include "llm/tool.h"
#include "tools/tool_result.h"
#include "tools/workspace.h"

namespace corvane::tools {

struct FileCreateArgs {
  std::string path;
  std::string content;
};

class FileCreateTool final : public llm::Tool {
 public:
  explicit FileCreateTool(Workspace workspace) : workspace_(std::move(workspace)) {}

  [[nodiscard]] std::string name() const override { return "file_create"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

  // The call's work, blocking: "Created /p/a.txt (12 bytes, 2 lines)" or
  // "Replaced /p/a.txt (12 bytes, 2 lines; it held 30 bytes)".
  [[nodiscard]] ToolResult run(const FileCreateArgs& args) const;

 private:
  Workspace workspace_;
};

}  // namespace corvane::tools
