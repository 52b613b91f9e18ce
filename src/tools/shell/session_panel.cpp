#include "tools/shell/session_panel.h"

#include "state/tool_access.h"

namespace corvane::tools::shell {

void SessionShellPanel::start_bash_panel(std::string command, std::uint32_t pid) {
  state_->start_bash_panel(std::move(command), pid);
}

void SessionShellPanel::update_bash_panel_tail(std::vector<std::string> tail) {
  state_->update_bash_panel_tail(std::move(tail));
}

void SessionShellPanel::finish_bash_panel(std::int32_t exit_code, std::vector<std::string> tail) {
  state_->finish_bash_panel(exit_code, std::move(tail));
}

void SessionShellPanel::set_bash_stdin_tx(runtime::UnboundedSender<std::string> tx) {
  state_->set_bash_stdin_tx(std::move(tx));
}

void SessionShellPanel::clear_bash_stdin_tx() { state_->clear_bash_stdin_tx(); }

}  // namespace corvane::tools::shell
