// The session's background processes: the registry, the poke channel that
// wakes the background-output waker, the UI's bg record that follows every
// start, successful stop, clear, drain with output and load, and the
// "[bg output]" turn that carries their output to the model between turns.
//
// Threads: any thread. bg_mu_ guards the registry and bg_notify_mu_ the
// poke channel; each is taken alone, and released before the UI state is
// changed.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "state/bg_output.h"
#include "state/bg_registry.h"
#include "state/session_state.h"
#include "state/tool_access.h"

namespace corvane::state {

class BgProcesses final : public BgProcessAccess {
 public:
  // No registry: none can be started.
  BgProcesses(SessionState& session, const runtime::Clock& clock, std::unique_ptr<BgRegistry> registry)
      : session_(session), clock_(clock), bg_registry_(std::move(registry)) {}
  BgProcesses(const BgProcesses&) = delete;
  BgProcesses& operator=(const BgProcesses&) = delete;

  // Registry errors come back unchanged. Fails with "bg notify channel not
  // attached (agent loop not ready)" until the session task attached its
  // poke sender.
  [[nodiscard]] std::expected<ui::BgListEntry, BgError> start_bg(BgStartParams params) override;
  [[nodiscard]] std::expected<BgStopResult, BgError> stop_bg(std::uint32_t id) override;
  [[nodiscard]] std::vector<ui::BgListEntry> list_bg() const override;
  void clear_bg();
  [[nodiscard]] std::expected<void, BgError> send_bg_line(std::uint32_t id, std::string_view line) override;
  // Shows the running count and the five lowest ids; publishes.
  void update_bg_state();
  // Replaces (and so may close) the poke channel the waker listens on.
  void attach_bg_notify(BgPokeSender tx);
  void detach_bg_notify();
  [[nodiscard]] std::uint64_t bg_running_count() const;
  void reset_bg_cooldowns();
  [[nodiscard]] std::optional<runtime::Clock::TimePoint> next_bg_poke_deadline() const;
  // The output now due as the "[bg output]" user turn; none when nothing is.
  [[nodiscard]] std::optional<SyntheticTurn> drain_bg_output_into_synthetic_turn();

 private:
  // Reads the registry under bg_mu_; an empty registry when there is none.
  template <class F>
  auto with_registry(F&& use) const {
    std::lock_guard lock(bg_mu_);
    return use(bg_registry_.get());
  }

  SessionState& session_;
  const runtime::Clock& clock_;
  mutable std::mutex bg_mu_;
  const std::unique_ptr<BgRegistry> bg_registry_;  // guarded by bg_mu_; may be null
  mutable std::shared_mutex bg_notify_mu_;
  std::optional<BgPokeSender> bg_notify_tx_;  // guarded by bg_notify_mu_
};

}  // namespace corvane::state
