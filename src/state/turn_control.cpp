// Turns, stop requests and the turn-end notice.
#include "state/turn_control.h"

#include <utility>
#include <variant>

#include "config/settings/provider_kinds.h"
#include "state/conversations.h"
#include "state/shell_panel.h"
#include "state/state_clock.h"

namespace corvane::state {

TurnControl::TurnControl(Parts parts, runtime::Clock& clock,
                         std::optional<runtime::BroadcastSender<TurnEnd>> turn_end_tx,
                         std::optional<boost::asio::any_io_executor> executor)
    : parts_(parts), clock_(clock), turn_end_tx_(std::move(turn_end_tx)), executor_(std::move(executor)),
      pause_gate_(std::make_shared<PauseGate>(clock)) {}

void TurnControl::begin_turn(TurnSource source) {
  {
    std::lock_guard lock(turn_mu_);
    turn_source_ = source;
  }
  set_running(true);
}

void TurnControl::set_running(bool running) {
  parts_.session.mutate([&](ui::AppState& s) {
    if (running) {
      // The new token is in place before anyone can see the turn running: a
      // stop that finds it running cancels this turn's token, not the last.
      std::lock_guard token_lock(turn_mu_);
      turn_token_ = runtime::CancellationToken();
    }
    s.is_running = running;
    s.stop_pending = false;
    if (running) {
      s.turn_started_at = clock_.now();
    } else {
      s.turn_started_at.reset();
      s.status_message.reset();
    }
  });
}

void TurnControl::end_turn(TurnOutcome outcome) {
  set_running(false);
  std::optional<TurnSource> source;
  {
    std::lock_guard lock(turn_mu_);
    source = std::exchange(turn_source_, std::nullopt);
  }
  if (!source || !turn_end_tx_) return;
  // A copy keeps the channel open while sending.
  runtime::BroadcastSender<TurnEnd> tx = *turn_end_tx_;
  TurnEnd notice;
  notice.outcome = outcome;
  notice.source = *source;
  const bool current = parts_.conversations.with_record([&](const storage::Conversation* record) {
    if (record == nullptr) return false;
    notice.convo = record->id;
    notice.title = record->title;
    return true;
  });
  if (!current) return;
  notice.ts = utc_now(clock_).unix_millis();
  (void)tx.send(std::move(notice));  // nobody listening: dropped
}

StopOutcome TurnControl::request_stop() {
  bool deferred = false;
  const bool asked = parts_.session.mutate_if([&](ui::AppState& s) {
    if (!s.is_running) return false;
    std::lock_guard token_lock(turn_mu_);
    if (turn_token_.is_cancelled()) return false;
    // An Ollama model call cannot finish its tool call early, and a paused
    // sub-agent would never reach the point where a deferred stop is seen.
    const bool sub_agent_holds = s.sub_agent && s.sub_agent->pause != ui::PauseState::Running;
    deferred = !s.stop_pending && provider_kind_ != config::ProviderType::Ollama && !sub_agent_holds;
    s.stop_pending = deferred;
    return true;
  });
  if (!asked) return {};
  if (deferred) return StopOutcome{StopOutcome::Kind::Deferred, false};
  return StopOutcome{StopOutcome::Kind::Stopped, stop_turn_processes()};
}

bool TurnControl::stop_pending() const {
  return parts_.session.read([](const ui::AppState& s) { return s.stop_pending; });
}

bool TurnControl::is_running() const {
  return parts_.session.read([](const ui::AppState& s) { return s.is_running; });
}

runtime::CancellationToken TurnControl::turn_cancel_token() const {
  std::lock_guard lock(turn_mu_);
  return turn_token_;
}

bool TurnControl::stop_turn_processes() {
  const bool shell_running = parts_.shell.is_command_running();
  turn_cancel_token().cancel();
  parts_.shell.clear_bash_stdin_tx();
  parts_.shell.reset_bash_panel();
  return shell_running;
}

void TurnControl::set_provider_kind(std::optional<config::ProviderType> kind) {
  std::lock_guard lock(turn_mu_);
  provider_kind_ = kind;
}

std::optional<config::ProviderType> TurnControl::provider_kind() const {
  std::lock_guard lock(turn_mu_);
  return provider_kind_;
}

}  // namespace corvane::state
