// The session's todo list and its panel: the list the todo tool works on
// (saved with the conversation) and the panel's rows and visibility in the
// UI state.
//
// Threads: any thread. todo_mu_ guards the list; it is taken alone, or
// inside the session state's lock and the current record's lock when a
// conversation is saved or opened (chat_log.h), never the other way round.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "state/session_state.h"
#include "state/tool_access.h"
#include "storage/todo_list.h"
#include "ui/app_state.h"

namespace corvane::state {

class TodoPanel final : public TodoListAccess {
 public:
  TodoPanel(SessionState& session, const runtime::Clock& clock) : session_(session), clock_(clock) {}
  TodoPanel(const TodoPanel&) = delete;
  TodoPanel& operator=(const TodoPanel&) = delete;

  // The texts returned are the list's own, handed to the model.
  [[nodiscard]] std::string list_todos() const override;
  // The panel opens for the first tasks of an empty list only.
  std::string add_todo(std::string_view task) override;
  std::string add_todos(std::span<const std::string> tasks) override;
  std::string remove_todo(std::uint64_t id) override;
  std::string update_todo_status(std::uint64_t id, storage::TodoStatus status) override;
  std::string clear_completed_todos() override;
  // Empty, numbering from 1 again.
  void clear_all_todos();
  [[nodiscard]] storage::TodoList get_todo_list() const;
  void sync_todo_to_ui();
  void show_todo_panel();  // publishes even when already shown
  void toggle_todo_panel();
  [[nodiscard]] bool is_todo_panel_visible() const;

  // Replaces the list with an opened conversation's and returns its rows
  // for the caller to show in the same change; publishes nothing.
  [[nodiscard]] std::vector<ui::TodoItem> restore(storage::TodoList list);

 private:
  // Runs one adding operation on the list and shows the result.
  std::string add_tasks(const std::function<std::string(storage::TodoList&, util::Timestamp)>& add);
  // REQUIRES: todo_mu_ held.
  [[nodiscard]] bool todo_has(std::uint64_t id) const;

  SessionState& session_;
  const runtime::Clock& clock_;
  mutable std::mutex todo_mu_;
  storage::TodoList todo_list_ = storage::TodoList::new_list();  // guarded by todo_mu_
};

}  // namespace corvane::state
