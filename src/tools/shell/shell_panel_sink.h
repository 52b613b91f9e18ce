// Where the bash tool shows its running command: the session's shell panel
// with the command, its newest output lines and its exit, and the channel
// through which the user's typed lines reach the command. The session's
// state owner implements it; tests use a recording double.
// Implementations take calls from the tool's task (any thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/mpsc.h"

namespace corvane::tools::shell {

class ShellPanelSink {
 public:
  virtual ~ShellPanelSink() = default;

  virtual void start_bash_panel(std::string command, std::uint32_t pid) = 0;
  // The newest output lines (at most 500, escape sequences removed, oldest
  // first); the last one may be a line not ended yet, such as a prompt.
  virtual void update_bash_panel_tail(std::vector<std::string> tail) = 0;
  virtual void finish_bash_panel(std::int32_t exit_code, std::vector<std::string> tail) = 0;
  // Typed lines (without their line end) arrive through `tx`'s channel
  // until clear_bash_stdin_tx().
  virtual void set_bash_stdin_tx(runtime::UnboundedSender<std::string> tx) = 0;
  virtual void clear_bash_stdin_tx() = 0;
};

}  // namespace corvane::tools::shell
