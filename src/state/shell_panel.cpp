// The shell panel of the session.
#include "state/shell_panel.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "state/state_clock.h"

namespace corvane::state {

using Panel = ui::BashPanelState;
using ui::BashPanelVisibility;

void ShellPanel::start_bash_panel(std::string command, std::uint32_t pid) {
  const ui::LocalTime now = local_now(clock_);
  session_.mutate([&](ui::AppState& s) {
    s.bash_panel.value = Panel::Running{std::move(command), pid, now, {}};
    s.bash_panel_visibility = BashPanelVisibility::Auto;
  });
}

void ShellPanel::update_bash_panel_tail(std::vector<std::string> tail) {
  session_.mutate_if([&](ui::AppState& s) {
    auto* running = std::get_if<Panel::Running>(&s.bash_panel.value);
    if (running == nullptr) return false;  // a late update after a reset
    running->tail = std::move(tail);
    return true;
  });
}

void ShellPanel::finish_bash_panel(std::int32_t exit_code, std::vector<std::string> tail) {
  const util::Timestamp now = utc_now(clock_);
  session_.mutate_if([&](ui::AppState& s) {
    auto* running = std::get_if<Panel::Running>(&s.bash_panel.value);
    if (running == nullptr) return false;
    const util::Timestamp started = running->started_at.instant;
    // Whole seconds; a clock set back gives 0.
    std::int64_t secs = now.seconds() - started.seconds();
    if (now.nanos() < started.nanos()) --secs;
    Panel::Finished finished{std::move(running->command), exit_code,
                             static_cast<std::uint64_t>(std::max<std::int64_t>(secs, 0)), std::move(tail)};
    s.bash_panel.value = std::move(finished);
    return true;
  });
}

void ShellPanel::reset_bash_panel() {
  session_.mutate_if([](ui::AppState& s) {
    if (s.bash_panel.is_idle() && s.bash_panel_visibility == BashPanelVisibility::Auto) return false;
    s.bash_panel.value = Panel::Idle{};
    s.bash_panel_visibility = BashPanelVisibility::Auto;
    return true;
  });
}

void ShellPanel::toggle_bash_panel_visibility() {
  session_.mutate([](ui::AppState& s) {
    switch (s.bash_panel_visibility) {
      case BashPanelVisibility::Auto:
        s.bash_panel_visibility =
            s.bash_panel.is_idle() ? BashPanelVisibility::OpenedByUser : BashPanelVisibility::ClosedByUser;
        break;
      case BashPanelVisibility::OpenedByUser: s.bash_panel_visibility = BashPanelVisibility::ClosedByUser; break;
      case BashPanelVisibility::ClosedByUser: s.bash_panel_visibility = BashPanelVisibility::OpenedByUser; break;
    }
  });
}

void ShellPanel::set_bash_stdin_tx(runtime::UnboundedSender<std::string> tx) {
  std::optional<runtime::UnboundedSender<std::string>> old;  // released outside the lock
  std::unique_lock lock(bash_stdin_mu_);
  old = std::exchange(bash_stdin_tx_, std::move(tx));
}

void ShellPanel::clear_bash_stdin_tx() {
  std::optional<runtime::UnboundedSender<std::string>> old;
  std::unique_lock lock(bash_stdin_mu_);
  old = std::exchange(bash_stdin_tx_, std::nullopt);
}

bool ShellPanel::try_forward_bash_stdin(std::string line) {
  std::optional<runtime::UnboundedSender<std::string>> tx;
  {
    std::shared_lock lock(bash_stdin_mu_);
    tx = bash_stdin_tx_;
  }
  if (!tx) return true;
  return !tx->send(std::move(line)).has_value();
}

bool ShellPanel::is_command_running() const {
  return session_.read(
      [](const ui::AppState& s) { return std::holds_alternative<ui::BashPanelState::Running>(s.bash_panel.value); });
}

}  // namespace corvane::state
