// The todo list and its panel.
#include "state/todo_panel.h"

#include <algorithm>
#include <utility>

#include "state/chat_records.h"
#include "state/state_clock.h"

namespace corvane::state {

std::string TodoPanel::list_todos() const {
  std::lock_guard lock(todo_mu_);
  return todo_list_.render();
}

std::string TodoPanel::add_todo(std::string_view task) {
  return add_tasks([&](storage::TodoList& list, util::Timestamp now) { return list.add_one(task, now); });
}

std::string TodoPanel::add_todos(std::span<const std::string> tasks) {
  // Returns before add_tasks, which would publish the rows even if nothing was added.
  if (tasks.empty()) return "No tasks provided.";
  return add_tasks([&](storage::TodoList& list, util::Timestamp now) { return list.add_batch(tasks, now); });
}

std::string TodoPanel::add_tasks(const std::function<std::string(storage::TodoList&, util::Timestamp)>& add) {
  bool was_empty = false;
  {
    std::lock_guard lock(todo_mu_);
    was_empty = todo_list_.tasks.empty();
  }
  std::string text;
  bool grew = false;
  {
    std::lock_guard lock(todo_mu_);
    const std::size_t before = todo_list_.tasks.size();
    text = add(todo_list_, utc_now(clock_));
    // If the operation leaves the list no longer than before, the panel is not opened.
    grew = todo_list_.tasks.size() > before;
  }
  sync_todo_to_ui();
  // The panel opens for the first tasks of a list; later ones never reopen
  // a panel the user closed.
  if (was_empty && grew) show_todo_panel();
  return text;
}

bool TodoPanel::todo_has(std::uint64_t id) const {
  return std::ranges::any_of(todo_list_.tasks, [id](const auto& task) { return task.id == id; });
}

std::string TodoPanel::remove_todo(std::uint64_t id) {
  std::string text;
  bool found = false;
  {
    std::lock_guard lock(todo_mu_);
    // Looked up before the removal, because afterwards the id is gone either way. An unknown id
    // returns the list's text and publishes nothing.
    found = todo_has(id);
    text = todo_list_.remove_one(id);
  }
  if (found) sync_todo_to_ui();
  return text;
}

std::string TodoPanel::update_todo_status(std::uint64_t id, storage::TodoStatus status) {
  std::string text;
  bool found = false;
  {
    std::lock_guard lock(todo_mu_);
    found = todo_has(id);
    text = todo_list_.update_one(id, status, utc_now(clock_));
  }
  // The text alone does not tell whether the id existed, so the lookup made under the lock decides
  // whether to publish.
  if (found) sync_todo_to_ui();
  return text;
}

std::string TodoPanel::clear_completed_todos() {
  std::string text;
  {
    std::lock_guard lock(todo_mu_);
    text = todo_list_.clear_finished();
  }
  // Unlike the calls that take an id, this publishes even when nothing was cleared.
  sync_todo_to_ui();
  return text;
}

void TodoPanel::clear_all_todos() {
  {
    std::lock_guard lock(todo_mu_);
    todo_list_ = storage::TodoList::new_list();
  }
  sync_todo_to_ui();
}

storage::TodoList TodoPanel::get_todo_list() const {
  std::lock_guard lock(todo_mu_);
  return todo_list_;
}

void TodoPanel::sync_todo_to_ui() {
  std::vector<ui::TodoItem> items;
  {
    std::lock_guard lock(todo_mu_);
    items = todo_rows(todo_list_);
  }
  session_.mutate([&](ui::AppState& s) { s.todo.items = std::move(items); });
}

void TodoPanel::show_todo_panel() {
  session_.mutate([](ui::AppState& s) { s.todo.visible = true; });
}

void TodoPanel::toggle_todo_panel() {
  // Reads and flips the flag within one mutate, so two toggles at once cannot both start from the
  // same value.
  session_.mutate([](ui::AppState& s) { s.todo.visible = !s.todo.visible; });
}

bool TodoPanel::is_todo_panel_visible() const {
  return session_.read([](const ui::AppState& s) { return s.todo.visible; });
}

// May run inside the session state's lock, so it must not call sync_todo_to_ui or anything else
// that uses session_; the caller places the returned rows.
std::vector<ui::TodoItem> TodoPanel::restore(storage::TodoList list) {
  std::lock_guard lock(todo_mu_);
  todo_list_ = std::move(list);
  return todo_rows(todo_list_);
}

}  // namespace corvane::state
