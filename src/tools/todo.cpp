#include "tools/todo.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <span>

#include "llm/tool_definition.h"
#include "state/tool_access.h"
#include "tools/tool_args.h"

namespace corvane::tools {

// Operations return plain text and have no error channel, so an answer such as "Task #9 not found"
// reaches the model as a successful result. Errors come from the argument checks made before a
// list is called.
class TodoTool::Lists {
 public:
  virtual ~Lists() = default;
  virtual std::string add(std::span<const std::string> tasks) = 0;
  virtual std::string update(std::uint64_t id, storage::TodoStatus status) = 0;
  virtual std::string remove(std::uint64_t id) = 0;
  virtual std::string list() = 0;
  virtual std::string clear() = 0;
};

namespace {

// Parsing insists on the action alone. Which of the other members is needed depends on the action,
// so run() and parse_update() check for them.
constexpr auto kArgs = util::json::fields("struct TodoArgs", util::json::field("action", &TodoArgs::action),
                                          util::json::optional_field("tasks", &TodoArgs::tasks),
                                          util::json::optional_field("status", &TodoArgs::status),
                                          util::json::optional_field("task_id", &TodoArgs::task_id));

// The bare std::unexpected converts both to ToolResult and to parse_update()'s return type, so
// either can return it directly.
std::unexpected<llm::ToolError> invalid_action(std::string what) { return tool_error("Invalid action: " + what); }

// The session's list, through its state (which publishes and saves).
class PanelLists final : public TodoTool::Lists {
 public:
  explicit PanelLists(std::shared_ptr<state::TodoListAccess> state) : state_(std::move(state)) {}
  std::string add(std::span<const std::string> tasks) override {
    // The single path words its answer differently: "Added task #1: a" against "Added 3 task(s):
    // #1: a, #2: b, #3: c". An empty span would go to the batch call, but run() refuses it
    // earlier.
    return tasks.size() == 1 ? state_->add_todo(tasks.front()) : state_->add_todos(tasks);
  }
  std::string update(std::uint64_t id, storage::TodoStatus status) override {
    return state_->update_todo_status(id, status);
  }
  std::string remove(std::uint64_t id) override { return state_->remove_todo(id); }
  std::string list() override { return state_->list_todos(); }
  std::string clear() override { return state_->clear_completed_todos(); }

 private:
  std::shared_ptr<state::TodoListAccess> state_;
};

// A sub-agent's own list, held for one operation at a time.
class OwnLists final : public TodoTool::Lists {
 public:
  std::string add(std::span<const std::string> tasks) override {
    // The returned text is built before the guard is released, so it describes the list exactly as
    // this operation left it.
    std::lock_guard lock(mu_);
    return tasks.size() == 1 ? list_.add_one(tasks.front()) : list_.add_batch(tasks);
  }
  std::string update(std::uint64_t id, storage::TodoStatus status) override {
    std::lock_guard lock(mu_);
    return list_.update_one(id, status);
  }
  std::string remove(std::uint64_t id) override {
    std::lock_guard lock(mu_);
    return list_.remove_one(id);
  }
  std::string list() override {
    std::lock_guard lock(mu_);
    return list_.render();
  }
  std::string clear() override {
    std::lock_guard lock(mu_);
    return list_.clear_finished();
  }

 private:
  // Not recursive: an operation here must not call another one of this class while it holds the
  // lock.
  std::mutex mu_;
  storage::TodoList list_ = storage::TodoList::new_list();  // guarded by mu_
};

std::unexpected<llm::ToolError> task_id_required(std::string_view action) {
  return invalid_action("task_id required for '" + std::string(action) + "' action");
}

}  // namespace

// The tool shares ownership of the state, so the state lives at least as long as the tool does.
std::shared_ptr<TodoTool> TodoTool::panel(std::shared_ptr<state::TodoListAccess> state) {
  return std::make_shared<TodoTool>(std::make_shared<PanelLists>(std::move(state)));
}

// Each call makes a separate list, so two standalone tools never see each other's tasks.
std::shared_ptr<TodoTool> TodoTool::standalone() { return std::make_shared<TodoTool>(std::make_shared<OwnLists>()); }

llm::ToolDefinition TodoTool::definition() const {
  using llm::Json;
  // The words in the two enums must stay in step with the comparisons in run() and with
  // storage::kTodoStatuses, or the model is offered values that are then refused.
  return {
      name(),
      "Manage a todo list to track progress on multi-step tasks. Use this to plan your approach, track progress, and "
      "keep the user informed about your work. For the 'add' action, always use the 'tasks' array parameter (even "
      "for a single task, use an array with one element).",
      Json{
          {"properties",
           {
               {"action",
                {{"description", "The action to perform on the todo list"},
                 {"enum", {"add", "update", "remove", "list", "clear"}},
                 {"type", "string"}}},
               {"status",
                {{"description", "Task status (for update action)"},
                 {"enum", {"pending", "in_progress", "completed", "cancelled"}},
                 {"type", "string"}}},
               {"task_id", {{"description", "Task ID (required for update and remove actions)"}, {"type", "integer"}}},
               {"tasks",
                {{"description",
                  "Array of task descriptions (required for 'add' action, use array even for single task)"},
                 {"items", {{"type", "string"}}},
                 {"type", "array"}}},
           }},
          {"required", {"action"}},
          {"type", "object"},
      },
  };
}

// The id is checked before the status, so when both are absent the error names task_id.
std::expected<std::pair<std::uint64_t, storage::TodoStatus>, llm::ToolError> TodoTool::parse_update(
    const TodoArgs& args) {
  if (!args.task_id) return task_id_required("update");
  if (!args.status) return invalid_action("status required for 'update' action");
  const auto it = std::find(storage::kTodoStatuses.begin(), storage::kTodoStatuses.end(), *args.status);
  if (it == storage::kTodoStatuses.end()) return invalid_action("Invalid status: " + *args.status);
  // The position in the table becomes the enum value: a word found at index 2 yields the
  // enumerator whose value is 2. The table must therefore list its words in enumerator order,
  // counting from 0.
  return std::pair{*args.task_id, static_cast<storage::TodoStatus>(it - storage::kTodoStatuses.begin())};
}

ToolResult TodoTool::run(const TodoArgs& args) const {
  const std::string& action = args.action;
  if (action == "add") {
    // An absent array and an empty one get different messages, so the model can tell which mistake
    // it made.
    if (!args.tasks) return invalid_action("Tasks array required for 'add' action");
    if (args.tasks->empty()) return invalid_action("Tasks array is empty for 'add' action");
    return lists_->add(*args.tasks);
  }
  if (action == "update") {
    const auto update = parse_update(args);
    if (!update) return std::unexpected(update.error());
    return lists_->update(update->first, update->second);
  }
  if (action == "remove") {
    // A status sent along with "remove" is not looked at, so even an unknown word there does no
    // harm.
    if (!args.task_id) return task_id_required("remove");
    return lists_->remove(*args.task_id);
  }
  if (action == "list") return lists_->list();
  if (action == "clear") return lists_->clear();
  // Action words are compared exactly, so "List" ends up here; the message repeats the valid words
  // for the next attempt.
  return invalid_action("Unknown action: " + action + ". Valid actions: add, update, remove, list, clear");
}

// The text is taken by value so that it lives in the coroutine's frame until the body runs. The
// body awaits nothing, so a list's lock is never held across a suspension.
boost::asio::awaitable<ToolResult> TodoTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(std::move(args).error());
  co_return run(*args);
}

}  // namespace corvane::tools
