// The session's pause gate: a sub-agent passes a checkpoint before each
// model request and tool call, and waits there while the user has asked
// for a pause. The gate counts the time spent waiting, so that the
// delegate's time budget (pause_aware_timeout) leaves paused time out.
// The main agent never waits here.
//
//   co_await gate->checkpoint();                 // returns at once unless paused
//   auto r = co_await pause_aware_timeout(gate, budget, run_sub_agent());
//
// Threads: every member may be called from any thread. The park record is
// guarded by a plain mutex that is never held across a co_await; the two
// flags are watch channels that any number of tasks may wait on.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/clock.h"
#include "runtime/race.h"
#include "runtime/timeout.h"
#include "runtime/watch.h"

namespace corvane::state {

class PauseGate {
 public:
  using Duration = runtime::Clock::Duration;

  // Not requested, not parked, nothing paused yet. `clock` outlives the gate.
  explicit PauseGate(runtime::Clock& clock = runtime::real_clock());
  PauseGate(const PauseGate&) = delete;
  PauseGate& operator=(const PauseGate&) = delete;

  // Asks checkpoints to wait (true) or lets them go (false); the request
  // and resume of a sub-agent run set it.
  void set_pause_requested(bool requested);
  [[nodiscard]] bool pause_requested() const;

  // Starts a sub-agent run afresh: no request (every waiting checkpoint
  // goes on), not parked, no paused time.
  void reset();

  // Returns at once while no pause is requested; otherwise parks until the
  // request is withdrawn. The wait counts toward paused_total, also when
  // the waiting task is cancelled. Waits that overlap are counted once,
  // from the first to start until the first to end.
  boost::asio::awaitable<void> checkpoint();

  [[nodiscard]] bool is_parked() const;
  // The finished waits since the last reset, plus the current one so far.
  [[nodiscard]] Duration paused_total() const;
  // Completes as soon as nothing is parked (at once when nothing is).
  boost::asio::awaitable<void> wait_while_parked();
  // Follows the parked flag: true while a checkpoint waits.
  [[nodiscard]] runtime::WatchReceiver<bool> watch_parked() const;

  [[nodiscard]] runtime::Clock& clock() const { return clock_; }

 private:
  class ParkGuard;
  void end_park();

  runtime::Clock& clock_;
  runtime::WatchSender<bool> requested_;
  runtime::WatchSender<bool> parked_;  // changed only under park_mu_
  mutable std::mutex park_mu_;
  std::optional<runtime::Clock::TimePoint> parked_since_;  // guarded by park_mu_
  Duration total_paused_{};                                // guarded by park_mu_
};

namespace detail {
// Completes once the time since `start`, less the time parked, reaches `budget`.
boost::asio::awaitable<void> pause_aware_expiry(std::shared_ptr<PauseGate> gate, PauseGate::Duration budget,
                                                runtime::Clock::TimePoint start);
}  // namespace detail

// `op`'s result, or TimedOut once `budget` of unpaused time has passed
// since the call (then `op` is cancelled and awaited). Await from a task,
// as for runtime::race.
template <class T>
boost::asio::awaitable<std::expected<T, runtime::TimedOut>> pause_aware_timeout(std::shared_ptr<PauseGate> gate,
                                                                                PauseGate::Duration budget,
                                                                                boost::asio::awaitable<T> op) {
  const auto start = gate->clock().now();
  auto r = co_await runtime::race(std::move(op), detail::pause_aware_expiry(std::move(gate), budget, start));
  if (r.index() == 1) co_return std::unexpected(runtime::TimedOut{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, runtime::TimedOut>{};
  } else {
    co_return std::expected<T, runtime::TimedOut>(std::get<0>(std::move(r)));
  }
}

}  // namespace corvane::state
