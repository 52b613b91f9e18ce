// Turn control: whether a turn runs, its cancellation token, stop requests,
// the turn-end notice, and the sub-agent runs with their pause and resume
// through the session's pause gate ("running" → "pausing" (asked) →
// "paused" (its sub-agent waits at a checkpoint) → "running" (resumed)).
// The UI shows the newest sub-agent run still going; each run's guard takes
// only its own run away.
//
// Threads: any thread. turn_mu_ guards the token, the turn's source, the
// provider kind and the sub-agent runs; it is taken alone or inside the
// session state's lock (set_running, request_stop and the sub-agent runs
// change it together with the UI state). No lock is held while the shell
// panel is reset or the current record is read.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/async_mutex.h"
#include "runtime/broadcast.h"
#include "runtime/cancellation_token.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "state/pause_gate.h"
#include "state/session_state.h"
#include "state/sub_agent_guard.h"
#include "state/turn_end.h"

namespace corvane::config {
enum class ProviderType;  // config/settings/provider_kinds.h
}

namespace corvane::state {

class Conversations;
class ShellPanel;

// What request_stop did.
struct StopOutcome {
  enum class Kind {
    NotRunning,  // no turn runs, or its token is already cancelled: nothing changed
    Deferred,    // stop_pending set: the turn ends after the tool call now running
    Stopped,     // the turn's token was cancelled at once
  };
  Kind kind = Kind::NotRunning;
  bool shell_killed = false;  // Stopped while the shell panel showed a running command
  [[nodiscard]] bool operator==(const StopOutcome&) const = default;
};

class TurnControl {
 public:
  struct Parts {
    SessionState& session;
    ShellPanel& shell;
    Conversations& conversations;
  };
  // No turn_end_tx: notifications are off. No executor: pause watchers
  // never start.
  TurnControl(Parts parts, runtime::Clock& clock, std::optional<runtime::BroadcastSender<TurnEnd>> turn_end_tx,
              std::optional<boost::asio::any_io_executor> executor);
  TurnControl(const TurnControl&) = delete;
  TurnControl& operator=(const TurnControl&) = delete;

  // ---- Turns and stop requests

  // Remembers the source for the turn-end notice, then set_running(true).
  void begin_turn(TurnSource source);
  // true: a fresh turn token is in place before "running" is published (so
  // a stop that sees the turn running reaches its token), the start time
  // is taken. false: start time and status line cleared. Both clear
  // stop_pending and publish.
  void set_running(bool running);
  // set_running(false), then the TurnEnd notice of the turn begun last, at
  // most once per begin_turn, when notifications are on and a
  // conversation is current.
  void end_turn(TurnOutcome outcome);
  // The first request of a turn is deferred; a second one, one for an
  // Ollama provider, or one while the shown sub-agent is pausing or paused
  // cancels the turn's token at once.
  StopOutcome request_stop();
  [[nodiscard]] bool stop_pending() const;
  [[nodiscard]] bool is_running() const;
  // Shares the running turn's cancellation state.
  [[nodiscard]] runtime::CancellationToken turn_cancel_token() const;
  // Cancels the turn's token, drops the shell input and resets the shell
  // panel; true when the panel showed a running command.
  bool stop_turn_processes();
  // The active model's provider type, which decides how a stop request is
  // carried out (the provider name shown is the user's own label). Not
  // shown, not published.
  void set_provider_kind(std::optional<config::ProviderType> kind);
  [[nodiscard]] std::optional<config::ProviderType> provider_kind() const;

  // ---- Sub-agent runs

  // Resets the gate, shows the run as running and, with an executor,
  // starts a watcher that follows the gate's parked flag.
  [[nodiscard]] SubAgentRunGuard begin_sub_agent(std::string role, bool pausable);
  // "running" → "pausing" for a pausable shown run, then asks the gate.
  void request_pause();
  // "pausing" or "paused" → "running", then lets the gate go.
  void resume();
  // parked: "pausing" → "paused"; not parked: "paused" → "running";
  // publishes only a change.
  void set_sub_agent_pause(bool parked);
  [[nodiscard]] const std::shared_ptr<PauseGate>& pause_gate() const { return pause_gate_; }
  // Held by a delegation from before its run begins until after it ended,
  // so that the session's runs take turns: two at once would share the one
  // pause gate, and a pause or its resume would reach the wrong run.
  [[nodiscard]] const std::shared_ptr<runtime::AsyncMutex>& delegation_lock() const { return delegation_lock_; }

 private:
  friend class StateManager;  // sets self_
  friend class SubAgentRunGuard;
  void end_sub_agent_run(std::uint64_t run);

  const Parts parts_;
  runtime::Clock& clock_;
  const std::optional<runtime::BroadcastSender<TurnEnd>> turn_end_tx_;
  const std::optional<boost::asio::any_io_executor> executor_;
  const std::shared_ptr<PauseGate> pause_gate_;
  const std::shared_ptr<runtime::AsyncMutex> delegation_lock_ = std::make_shared<runtime::AsyncMutex>();
  // This part as its owner shares it; pause watchers and run guards hold it
  // weakly, so a closed session is not kept alive by them.
  std::weak_ptr<TurnControl> self_;

  // Sub-agent runs still going, oldest first; the newest is shown.
  struct SubAgentEntry {
    std::uint64_t run = 0;
    std::string role;
    bool pausable = false;
  };
  mutable std::mutex turn_mu_;
  runtime::CancellationToken turn_token_;              // guarded by turn_mu_
  std::optional<TurnSource> turn_source_;              // guarded by turn_mu_
  std::optional<config::ProviderType> provider_kind_;  // guarded by turn_mu_
  std::vector<SubAgentEntry> sub_agent_runs_;          // guarded by turn_mu_
  std::uint64_t sub_agent_run_count_ = 0;              // guarded by turn_mu_
};

}  // namespace corvane::state
