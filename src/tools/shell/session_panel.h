// The bash tool's panel in a session: the session state's shell panel and
// its input channel, reached through the session's state. Any thread.
#pragma once

#include <memory>

#include "tools/shell/shell_panel_sink.h"

namespace corvane::state {
class ShellPanelAccess;  // state/tool_access.h
}

namespace corvane::tools::shell {

class SessionShellPanel final : public ShellPanelSink {
 public:
  explicit SessionShellPanel(std::shared_ptr<state::ShellPanelAccess> state) : state_(std::move(state)) {}

  void start_bash_panel(std::string command, std::uint32_t pid) override;
  void update_bash_panel_tail(std::vector<std::string> tail) override;
  void finish_bash_panel(std::int32_t exit_code, std::vector<std::string> tail) override;
  void set_bash_stdin_tx(runtime::UnboundedSender<std::string> tx) override;
  void clear_bash_stdin_tx() override;

 private:
  std::shared_ptr<state::ShellPanelAccess> state_;
};

}  // namespace corvane::tools::shell
