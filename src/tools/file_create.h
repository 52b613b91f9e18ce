// file_create: writes a whole file, new or existing, from the model's text.
// Calls may run from any task; the writing runs on the blocking pool.
#pragma once

#include <string>

#include "llm/tool.h"
#include "tools/tool_args.h"
#include "tools/workspace.h"

namespace corvane::tools {

struct FileCreateArgs {
  std::string path;
  std::string content;
};

// The members the model may give, read by read_args.
inline void declare_fields(util::json::StructReader& s, FileCreateArgs& a) {
  s.required("path", a.path).required("content", a.content);
}

class FileCreateTool final : public llm::Tool {
 public:
  explicit FileCreateTool(Workspace workspace) : workspace_(std::move(workspace)) {}

  [[nodiscard]] std::string name() const override { return "file_create"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  boost::asio::awaitable<ToolResult> call(std::string arguments) override;

  // The call's work, blocking: "Created /p/a.txt (12 bytes, 2 lines)" or
  // "Replaced /p/a.txt (12 bytes, 2 lines; it held 30 bytes)".
  [[nodiscard]] ToolResult run(const FileCreateArgs& args) const;

 private:
  Workspace workspace_;
};

}  // namespace corvane::tools
