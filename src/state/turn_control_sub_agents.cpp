// Sub-agent runs: which run the UI shows, pausing and resuming it through
// the session's pause gate, and the watcher that tells "pausing" from
// "paused".
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <utility>

#include "state/turn_control.h"

namespace corvane::state {

namespace {

using ui::PauseState;

// Follows the gate's parked flag for one run. Holds the turn control
// weakly: a closed session is not kept alive by its watcher.
boost::asio::awaitable<void> watch_pause(runtime::WatchReceiver<bool> parked, std::weak_ptr<TurnControl> manager) {
  while (co_await parked.changed()) {
    const bool now_parked = parked.borrow_and_update();
    auto alive = manager.lock();
    if (!alive) co_return;
    alive->set_sub_agent_pause(now_parked);
  }
}

}  // namespace

SubAgentRunGuard::SubAgentRunGuard(std::weak_ptr<TurnControl> manager, std::uint64_t run,
                                   std::optional<runtime::JoinHandle<void>> watcher)
    : manager_(std::move(manager)), run_(run), watcher_(std::move(watcher)) {}

SubAgentRunGuard::SubAgentRunGuard(SubAgentRunGuard&& other) noexcept
    : manager_(std::move(other.manager_)), run_(std::exchange(other.run_, 0)), watcher_(std::move(other.watcher_)) {
  other.watcher_.reset();
}

SubAgentRunGuard& SubAgentRunGuard::operator=(SubAgentRunGuard&& other) noexcept {
  if (this != &other) {
    end();
    manager_ = std::move(other.manager_);
    run_ = std::exchange(other.run_, 0);
    watcher_ = std::move(other.watcher_);
    other.watcher_.reset();
  }
  return *this;
}

SubAgentRunGuard::~SubAgentRunGuard() { end(); }

void SubAgentRunGuard::end() {
  if (watcher_) watcher_->abort();
  watcher_.reset();
  if (run_ == 0) return;
  if (auto manager = manager_.lock()) manager->end_sub_agent_run(run_);
  run_ = 0;
}

SubAgentRunGuard TurnControl::begin_sub_agent(std::string role, bool pausable) {
  pause_gate_->reset();
  std::uint64_t run = 0;
  parts_.session.mutate([&](ui::AppState& s) {
    std::lock_guard lock(turn_mu_);
    run = ++sub_agent_run_count_;
    s.sub_agent = ui::SubAgentRun{role, pausable, PauseState::Running};
    sub_agent_runs_.push_back(SubAgentEntry{run, std::move(role), pausable});
  });
  std::weak_ptr<TurnControl> self = self_;
  std::optional<runtime::JoinHandle<void>> watcher;
  if (executor_ && !self.expired()) {
    // Subscribed here, not when the task first runs: a park that comes
    // before then is still seen.
    watcher.emplace(runtime::spawn(*executor_, watch_pause(pause_gate_->watch_parked(), self)));
  }
  return SubAgentRunGuard(std::move(self), run, std::move(watcher));
}

void TurnControl::end_sub_agent_run(std::uint64_t run) {
  const bool shown = parts_.session.mutate_if([&](ui::AppState& s) {
    std::lock_guard lock(turn_mu_);
    const auto it = std::ranges::find(sub_agent_runs_, run, &SubAgentEntry::run);
    if (it == sub_agent_runs_.end()) return false;
    const bool newest = std::next(it) == sub_agent_runs_.end();
    sub_agent_runs_.erase(it);
    // A run that ends behind a newer one leaves the newer one alone, its
    // pause included.
    if (!newest) return false;
    if (sub_agent_runs_.empty()) {
      s.sub_agent.reset();
    } else {
      const SubAgentEntry& next = sub_agent_runs_.back();
      s.sub_agent = ui::SubAgentRun{next.role, next.pausable, PauseState::Running};
    }
    return true;
  });
  if (!shown) return;
  // The gate is shared by the session's sub-agents: the next run starts,
  // and the one shown again goes on, unpaused.
  pause_gate_->reset();
}

void TurnControl::request_pause() {
  const bool asked = parts_.session.mutate_if([](ui::AppState& s) {
    auto& run = s.sub_agent;
    if (!run || !run->pausable || run->pause != PauseState::Running) return false;
    run->pause = PauseState::Pausing;
    return true;
  });
  if (!asked) return;
  // Shown before the gate is told, so no frontend sees "paused" first.
  pause_gate_->set_pause_requested(true);
}

void TurnControl::resume() {
  const bool resumed = parts_.session.mutate_if([](ui::AppState& s) {
    auto& run = s.sub_agent;
    if (!run || run->pause == PauseState::Running) return false;
    run->pause = PauseState::Running;
    return true;
  });
  if (!resumed) return;
  if (pause_gate_->pause_requested()) pause_gate_->set_pause_requested(false);
}

void TurnControl::set_sub_agent_pause(bool parked) {
  parts_.session.mutate_if([&](ui::AppState& s) {
    auto& run = s.sub_agent;
    if (!run) return false;
    if (parked && run->pause == PauseState::Pausing) {
      run->pause = PauseState::Paused;
    } else if (!parked && run->pause == PauseState::Paused) {
      run->pause = PauseState::Running;
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace corvane::state
