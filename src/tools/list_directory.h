// list_directory: names the entries of one folder, one per line. Calls may
// run from any task; the listing runs on the blocking pool.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "llm/tool.h"
#include "tools/tool_result.h"
#include "tools/workspace.h"

namespace corvane::tools {

struct ListDirectoryArgs {
  std::optional<std::string> path = {};  // default: the workspace root
};

// Entries listed at most; the rest are counted on a last line.
inline constexpr std::size_t kListMaxEntries = 1000;
// Entries read at most; a bigger folder is said to be one.
inline constexpr std::size_t kListMaxScanned = 100000;

class ListDirectoryTool final : public llm::Tool {
 public:
  explicit ListDirectoryTool(Workspace workspace) : workspace_(std::move(workspace)) {}

  [[nodiscard]] std::string name() const override { return "list_directory"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

  // The call's work, blocking: entries in byte order of their names, a
  // folder as "name/", a file as "name (N bytes)" ("1 byte"), a symbolic link as
  // "name -> target", anything else with its kind in parentheses; names
  // that are not UTF-8 are shown with U+FFFD. "(empty directory)" when
  // there is nothing.
  [[nodiscard]] ToolResult run(const ListDirectoryArgs& args) const;

 private:
  Workspace workspace_;
};

}  // namespace corvane::tools
