// Where the program reads the time and waits for it. Code that needs either
// takes a Clock& (real_clock() in production) so that tests can pass a
// ManualClock and never really sleep.
//
// Contract for implementations: now() never goes backwards; sleep_until()
// completes on the awaiting coroutine's executor once now() >= deadline (at
// once for a deadline already passed), and when the awaiting coroutine is
// cancelled it ends early by throwing
// boost::system::system_error(operation_aborted). All members may be called
// from any thread; a clock outlives every sleep on it.
#pragma once

#include <chrono>

#include "runtime/awaitable.h"

namespace corvane::runtime {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;
  using SystemTimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time, for deadlines and intervals.
  [[nodiscard]] virtual TimePoint now() const = 0;
  // Wall-clock time, for timestamps.
  [[nodiscard]] virtual SystemTimePoint system_now() const = 0;
  virtual Awaitable<void> sleep_until(TimePoint deadline) = 0;

  Awaitable<void> sleep_for(Duration d);
};

// The operating system's clocks; lives for the whole program.
Clock& real_clock();

// Suspends the calling coroutine for `d` (on the real clock, or on `clock`).
// Cancellable like Clock::sleep_until.
Awaitable<void> sleep(Clock::Duration d);
Awaitable<void> sleep(Clock& clock, Clock::Duration d);

}  // namespace corvane::runtime
