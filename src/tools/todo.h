// todo: the tool through which the model plans and tracks its work on a
// todo list. Two forms, fixed when the tool is made:
//  - panel: bound to the session's state manager, which keeps the
//    conversation's list, shows it in the todo panel and stores it with the
//    conversation (the orchestrator's form);
//  - standalone: a private list of its own, new and empty, that reaches
//    neither the panel nor the conversation (every sub-agent's form).
// Both take the same arguments and return the same texts.
//
// Threads: any task may call it; each operation runs under the list's lock
// (the state manager's, or the tool's own), never across a wait.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "llm/tool.h"
#include "storage/todo_list.h"
#include "tools/tool_result.h"

namespace corvane::state {
class TodoListAccess;  // state/tool_access.h
}

namespace corvane::tools {

struct TodoArgs {
  std::string action;
  std::optional<std::vector<std::string>> tasks;
  std::optional<std::string> status;
  std::optional<std::uint64_t> task_id;
};

class TodoTool final : public llm::Tool {
 public:
  // The list operations of one form.
  class Lists;

  [[nodiscard]] static std::shared_ptr<TodoTool> panel(std::shared_ptr<state::TodoListAccess> state);
  [[nodiscard]] static std::shared_ptr<TodoTool> standalone();

  [[nodiscard]] std::string name() const override { return "todo"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  // The list operation's text; "Invalid action: …" for arguments an action
  // cannot use.
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

  // The id and status of an "update", or why they are unusable.
  [[nodiscard]] static std::expected<std::pair<std::uint64_t, storage::TodoStatus>, llm::ToolError> parse_update(
      const TodoArgs& args);

  explicit TodoTool(std::shared_ptr<Lists> lists) : lists_(std::move(lists)) {}

 private:
  [[nodiscard]] ToolResult run(const TodoArgs& args) const;

  std::shared_ptr<Lists> lists_;
};

}  // namespace corvane::tools
