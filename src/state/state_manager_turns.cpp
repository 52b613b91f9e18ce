// Turns, stop requests, the turn-end notice and the session's statistics.
#include <utility>
#include <variant>

#include "config/settings/provider_kinds.h"
#include "state/state_manager.h"

namespace corvane::state {

// Runs the life of a turn and keeps the session's request statistics. begin_turn records the
// source and then marks the session running with a fresh cancellation token; request_stop either
// leaves a pending mark or cancels that token and clears the shell; end_turn clears the running
// state, takes the source back and sends the notice. The statistics live behind a lock of their
// own and are copied into the UI state after a change.
void StateManager::begin_turn(TurnSource source) {
  {
    std::lock_guard lock(turn_source_mu_);
    turn_source_ = source;
  }
  set_running(true);
}

void StateManager::set_running(bool running) {
  std::unique_lock lock(state_mu_);
  if (running) {
    // The new token is in place before anyone can see the turn running: a
    // stop that finds it running cancels this turn's token, not the last.
    std::lock_guard token_lock(turn_token_mu_);
    turn_token_ = runtime::CancellationToken();
  }
  state_.is_running = running;
  // Cleared at the start as well as at the end, so a stop left pending by one turn cannot end the
  // next.
  state_.stop_pending = false;
  if (running) {
    state_.turn_started_at = clock_.now();
  } else {
    state_.turn_started_at.reset();
    state_.status_message.reset();
  }
  publish_locked(state_);
}

void StateManager::end_turn(TurnOutcome outcome) {
  set_running(false);
  std::optional<TurnSource> source;
  {
    std::lock_guard lock(turn_source_mu_);
    // Taking the source out means one notice for one begin_turn: a second end_turn finds none and
    // returns below.
    source = std::exchange(turn_source_, std::nullopt);
  }
  if (!source || !turn_end_tx_) return;
  // A copy keeps the channel open while sending.
  runtime::BroadcastSender<TurnEnd> tx = *turn_end_tx_;
  TurnEnd notice;
  notice.outcome = outcome;
  notice.source = *source;
  {
    std::lock_guard lock(conversation_mu_);
    // Without a current conversation the turn still ends, but no notice is sent.
    if (!conversation_) return;
    notice.convo = conversation_->id;
    notice.title = conversation_->title;
  }
  notice.ts = utc_now().unix_millis();
  (void)tx.send(std::move(notice));  // nobody listening: dropped
}

StopOutcome StateManager::request_stop() {
  bool deferred = false;
  {
    std::unique_lock lock(state_mu_);
    if (!state_.is_running) return {};
    {
      std::shared_lock token_lock(turn_token_mu_);
      // This turn has already been stopped and is only winding down, so a further request has no
      // effect.
      if (turn_token_.is_cancelled()) return {};
    }
    // An Ollama model call cannot finish its tool call early, and a paused
    // sub-agent would never reach the point where a deferred stop is seen.
    const bool sub_agent_holds =
        state_.sub_agent && state_.sub_agent->pause != ui::PauseState::Running;
    // The first request is deferred where that is possible; a second one finds the mark set,
    // clears it and stops at once. A third then returns early on the cancelled token.
    deferred = !state_.stop_pending && provider_kind_ != config::ProviderType::Ollama && !sub_agent_holds;
    state_.stop_pending = deferred;
    publish_locked(state_);
  }
  if (deferred) return StopOutcome{StopOutcome::Kind::Deferred, false};
  // Called after the block above has released state_mu_, which stop_turn_processes locks again.
  return StopOutcome{StopOutcome::Kind::Stopped, stop_turn_processes()};
}

bool StateManager::stop_pending() const {
  std::shared_lock lock(state_mu_);
  return state_.stop_pending;
}

bool StateManager::is_running() const {
  std::shared_lock lock(state_mu_);
  return state_.is_running;
}

runtime::CancellationToken StateManager::turn_cancel_token() const {
  std::shared_lock lock(turn_token_mu_);
  return turn_token_;
}

bool StateManager::stop_turn_processes() {
  bool shell_running = false;
  {
    std::shared_lock lock(state_mu_);
    // Read before the reset below, which turns the panel idle and would make the answer false.
    shell_running = std::holds_alternative<ui::BashPanelState::Running>(state_.bash_panel.value);
  }
  turn_cancel_token().cancel();
  clear_bash_stdin_tx();
  reset_bash_panel();
  return shell_running;
}

void StateManager::reset_turn_state() {
  std::lock_guard lock(slot_mu_);
  // Only the blocks go; current_id stays, as open_loaded relies on it never falling.
  slot_.blocks.clear();
}

void StateManager::add_request(const storage::MessageSource& source, std::uint64_t input_tokens,
                               std::uint64_t output_tokens, std::uint64_t generation, double cost) {
  // Sub-agent requests are counted under their role, others in the orchestrator's lane. The view
  // points into source, which outlives this call.
  const std::string_view lane =
      source.kind == storage::MessageSource::Kind::SubAgent ? std::string_view(source.role) : kOrchestratorLane;
  {
    std::lock_guard lock(stats_->mu);
    stats_->stats.add_request(lane, input_tokens, output_tokens, generation, cost);
  }
  sync_stats_to_ui();
}

void StateManager::sync_stats_to_ui() {
  StatsView view;
  {
    std::lock_guard lock(stats_->mu);
    // Copied first and shown after the release, because open_loaded takes the statistics lock
    // while holding state_mu_.
    view = StatsView::of(stats_->stats);
  }
  mutate([&](ui::AppState& s) { show_stats(s, view); });
}

SessionStats StateManager::get_stats() const {
  std::lock_guard lock(stats_->mu);
  return stats_->stats;
}

void StateManager::reset_stats() {
  {
    std::lock_guard lock(stats_->mu);
    stats_->stats.reset();
  }
  sync_stats_to_ui();
}

}  // namespace corvane::state
