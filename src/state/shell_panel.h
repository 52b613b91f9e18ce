// The session's shell panel: the command running in it, its newest output
// lines and exit as the UI state shows them, and the channel through which
// the user's typed lines reach the running command.
//
// Threads: any thread. The panel lives in the UI state (the session state's
// lock); bash_stdin_mu_ guards the input channel and is taken alone.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/mpsc.h"
#include "state/session_state.h"
#include "state/tool_access.h"

namespace corvane::state {

class ShellPanel final : public ShellPanelAccess {
 public:
  ShellPanel(SessionState& session, const runtime::Clock& clock) : session_(session), clock_(clock) {}
  ShellPanel(const ShellPanel&) = delete;
  ShellPanel& operator=(const ShellPanel&) = delete;

  // From any state: running, shown automatically.
  void start_bash_panel(std::string command, std::uint32_t pid) override;
  // While running (otherwise ignored, nothing published).
  void update_bash_panel_tail(std::vector<std::string> tail) override;
  void finish_bash_panel(std::int32_t exit_code, std::vector<std::string> tail) override;
  // Idle and automatic; publishes only a change.
  void reset_bash_panel();
  void toggle_bash_panel_visibility();
  void set_bash_stdin_tx(runtime::UnboundedSender<std::string> tx) override;
  void clear_bash_stdin_tx() override;
  // Offers a typed line to the running command; true when it was not
  // delivered (no command takes input, or it stopped taking it).
  [[nodiscard]] bool try_forward_bash_stdin(std::string line);
  // The panel shows a running command.
  [[nodiscard]] bool is_command_running() const;

 private:
  SessionState& session_;
  const runtime::Clock& clock_;
  mutable std::shared_mutex bash_stdin_mu_;
  std::optional<runtime::UnboundedSender<std::string>> bash_stdin_tx_;  // guarded by bash_stdin_mu_
};

}  // namespace corvane::state
