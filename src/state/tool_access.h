// The parts of a session's state that tools work on, each a small interface
// that part implements (todo_panel.h, shell_panel.h, bg_processes.h): a tool
// holds the part it uses and never needs state_manager.h. Any thread, no
// lock held across a wait.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/mpsc.h"
#include "state/bg_registry.h"
#include "storage/todo_list.h"
#include "ui/bg_list_entry.h"

namespace corvane::state {

// The conversation's todo list: shown in the todo panel and saved with the
// conversation. The texts returned are the list's own, handed to the model.
class TodoListAccess {
 public:
  [[nodiscard]] virtual std::string list_todos() const = 0;
  // The panel opens for the first tasks of an empty list only.
  virtual std::string add_todo(std::string_view task) = 0;
  virtual std::string add_todos(std::span<const std::string> tasks) = 0;
  virtual std::string remove_todo(std::uint64_t id) = 0;
  virtual std::string update_todo_status(std::uint64_t id, storage::TodoStatus status) = 0;
  virtual std::string clear_completed_todos() = 0;

 protected:
  ~TodoListAccess() = default;
};

// The shell panel: the command running in it, its newest output lines, its
// exit, and the channel through which the user's typed lines reach it.
class ShellPanelAccess {
 public:
  // From any state: running, shown automatically.
  virtual void start_bash_panel(std::string command, std::uint32_t pid) = 0;
  // While running (otherwise ignored, nothing published).
  virtual void update_bash_panel_tail(std::vector<std::string> tail) = 0;
  virtual void finish_bash_panel(std::int32_t exit_code, std::vector<std::string> tail) = 0;
  virtual void set_bash_stdin_tx(runtime::UnboundedSender<std::string> tx) = 0;
  virtual void clear_bash_stdin_tx() = 0;

 protected:
  ~ShellPanelAccess() = default;
};

// The session's background processes. Registry errors come back unchanged.
class BgProcessAccess {
 public:
  // Fails with "bg notify channel not attached (agent loop not ready)"
  // until the session task attached its poke sender.
  [[nodiscard]] virtual std::expected<ui::BgListEntry, BgError> start_bg(BgStartParams params) = 0;
  [[nodiscard]] virtual std::expected<BgStopResult, BgError> stop_bg(std::uint32_t id) = 0;
  [[nodiscard]] virtual std::vector<ui::BgListEntry> list_bg() const = 0;
  [[nodiscard]] virtual std::expected<void, BgError> send_bg_line(std::uint32_t id, std::string_view line) = 0;

 protected:
  ~BgProcessAccess() = default;
};

}  // namespace corvane::state
