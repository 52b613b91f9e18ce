// The todo list and the shell panel of the session.
#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include "state/chat_records.h"
#include "state/state_manager.h"

namespace corvane::state {

// ---- Todo list ---------------------------------------------------------------

std::string StateManager::list_todos() const {
  std::lock_guard lock(todo_mu_);
  return todo_list_.render();
}

std::string StateManager::add_todo(std::string_view task) {
  return add_tasks([&](storage::TodoList& list, util::Timestamp now) { return list.add_one(task, now); });
}

std::string StateManager::add_todos(std::span<const std::string> tasks) {
  // Returns before add_tasks, so an empty batch neither updates the UI nor opens the panel.
  if (tasks.empty()) return "No tasks provided.";
  return add_tasks([&](storage::TodoList& list, util::Timestamp now) { return list.add_batch(tasks, now); });
}

std::string StateManager::add_tasks(const std::function<std::string(storage::TodoList&, util::Timestamp)>& add) {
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
    text = add(todo_list_, utc_now());
    // Judged by size rather than by the returned text, so an add that leaves the list as it was
    // does not open the panel.
    grew = todo_list_.tasks.size() > before;
  }
  sync_todo_to_ui();
  // The panel opens for the first tasks of a list; later ones never reopen
  // a panel the user closed.
  if (was_empty && grew) show_todo_panel();
  return text;
}

bool StateManager::todo_has(std::uint64_t id) const {
  return std::ranges::any_of(todo_list_.tasks, [id](const auto& task) { return task.id == id; });
}

std::string StateManager::remove_todo(std::uint64_t id) {
  std::string text;
  bool found = false;
  {
    std::lock_guard lock(todo_mu_);
    // Asked before the removal, because afterwards the id would be gone in either case.
    found = todo_has(id);
    text = todo_list_.remove_one(id);
  }
  // An unknown id changes nothing to show, so only the text goes back to the caller.
  if (found) sync_todo_to_ui();
  return text;
}

std::string StateManager::update_todo_status(std::uint64_t id, storage::TodoStatus status) {
  std::string text;
  bool found = false;
  {
    std::lock_guard lock(todo_mu_);
    found = todo_has(id);
    text = todo_list_.update_one(id, status, utc_now());
  }
  if (found) sync_todo_to_ui();
  return text;
}

std::string StateManager::clear_completed_todos() {
  std::string text;
  {
    std::lock_guard lock(todo_mu_);
    text = todo_list_.clear_finished();
  }
  sync_todo_to_ui();
  return text;
}

void StateManager::clear_all_todos() {
  {
    std::lock_guard lock(todo_mu_);
    // Replaces the list but leaves the panel's visibility alone, so an open panel stays open and
    // empty.
    todo_list_ = storage::TodoList::new_list();
  }
  sync_todo_to_ui();
}

storage::TodoList StateManager::get_todo_list() const {
  std::lock_guard lock(todo_mu_);
  return todo_list_;
}

void StateManager::sync_todo_to_ui() {
  std::vector<ui::TodoItem> items;
  {
    std::lock_guard lock(todo_mu_);
    items = todo_rows(todo_list_);
  }
  mutate([&](ui::AppState& s) { s.todo.items = std::move(items); });
}

void StateManager::show_todo_panel() {
  mutate([](ui::AppState& s) { s.todo.visible = true; });
}

void StateManager::toggle_todo_panel() {
  mutate([](ui::AppState& s) { s.todo.visible = !s.todo.visible; });
}

bool StateManager::is_todo_panel_visible() const {
  std::shared_lock lock(state_mu_);
  return state_.todo.visible;
}

// ---- Shell panel -------------------------------------------------------------

using Panel = ui::BashPanelState;
using ui::BashPanelVisibility;

void StateManager::start_bash_panel(std::string command, std::uint32_t pid) {
  const ui::LocalTime now = local_now();
  mutate([&](ui::AppState& s) {
    s.bash_panel.value = Panel::Running{std::move(command), pid, now, {}};
    // Drops the user's choice for the previous command, so a panel closed then does not stay
    // closed for this one.
    s.bash_panel_visibility = BashPanelVisibility::Auto;
  });
}

void StateManager::update_bash_panel_tail(std::vector<std::string> tail) {
  std::unique_lock lock(state_mu_);
  auto* running = std::get_if<Panel::Running>(&state_.bash_panel.value);
  if (running == nullptr) return;  // a late update after a reset
  running->tail = std::move(tail);
  publish_locked(state_);
}

void StateManager::finish_bash_panel(std::int32_t exit_code, std::vector<std::string> tail) {
  const util::Timestamp now = utc_now();
  std::unique_lock lock(state_mu_);
  auto* running = std::get_if<Panel::Running>(&state_.bash_panel.value);
  // A command that finishes after a reset leaves the panel idle instead of bringing it back.
  if (running == nullptr) return;
  const util::Timestamp started = running->started_at.instant;
  // Whole seconds; a clock set back gives 0.
  std::int64_t secs = now.seconds() - started.seconds();
  // Borrows a second when the nanosecond part is smaller: from 10.9 s to 12.1 s the difference of
  // 2 becomes 1, as only 1.2 s have passed.
  if (now.nanos() < started.nanos()) --secs;
  // Built as a separate value first, because the assignment below destroys the Running state that
  // the pointer refers to and the command is moved from.
  Panel::Finished finished{std::move(running->command), exit_code,
                           static_cast<std::uint64_t>(std::max<std::int64_t>(secs, 0)), std::move(tail)};
  state_.bash_panel.value = std::move(finished);
  publish_locked(state_);
}

void StateManager::reset_bash_panel() {
  std::unique_lock lock(state_mu_);
  // Skips the publish when nothing would change. An idle panel the user has opened or closed still
  // goes back to Auto.
  if (state_.bash_panel.is_idle() && state_.bash_panel_visibility == BashPanelVisibility::Auto) return;
  state_.bash_panel.value = Panel::Idle{};
  state_.bash_panel_visibility = BashPanelVisibility::Auto;
  publish_locked(state_);
}

void StateManager::toggle_bash_panel_visibility() {
  mutate([](ui::AppState& s) {
    switch (s.bash_panel_visibility) {
      case BashPanelVisibility::Auto:
        // Auto counts as hidden while idle and shown otherwise, so the first toggle turns it to
        // the opposite: an idle panel opens, one with a running or finished command closes. After
        // that the toggle alternates between the two user choices.
        s.bash_panel_visibility =
            s.bash_panel.is_idle() ? BashPanelVisibility::OpenedByUser : BashPanelVisibility::ClosedByUser;
        break;
      case BashPanelVisibility::OpenedByUser: s.bash_panel_visibility = BashPanelVisibility::ClosedByUser; break;
      case BashPanelVisibility::ClosedByUser: s.bash_panel_visibility = BashPanelVisibility::OpenedByUser; break;
    }
  });
}

void StateManager::set_bash_stdin_tx(runtime::UnboundedSender<std::string> tx) {
  // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
  // released first and the old sender after it.
  std::optional<runtime::UnboundedSender<std::string>> old;  // released outside the lock
  std::unique_lock lock(bash_stdin_mu_);
  old = std::exchange(bash_stdin_tx_, std::move(tx));
}

void StateManager::clear_bash_stdin_tx() {
  std::optional<runtime::UnboundedSender<std::string>> old;
  std::unique_lock lock(bash_stdin_mu_);
  old = std::exchange(bash_stdin_tx_, std::nullopt);
}

bool StateManager::try_forward_bash_stdin(std::string line) {
  std::optional<runtime::UnboundedSender<std::string>> tx;
  {
    std::shared_lock lock(bash_stdin_mu_);
    // Works on a copy so that the send runs without the lock and does not hold up a change of
    // sender.
    tx = bash_stdin_tx_;
  }
  if (!tx) return true;
  return !tx->send(std::move(line)).has_value();
}

}  // namespace corvane::state
