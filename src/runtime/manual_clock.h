// A clock that moves only when told to, for tests: sleeps on it complete when
// advance() moves its time past their deadline, so no test waits for real
// time. Steady time starts at an arbitrary fixed point, system time at the
// given instant (by default 2024-01-01T00:00:00Z); both move together.
//
// Threads: every member may be called from any thread. advance() wakes the
// sleepers that became due; they resume on their own executors, so a test
// that runs its io_context itself polls it after advancing. The clock
// outlives every sleep on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

#include "runtime/clock.h"
#include "runtime/wait_list.h"

namespace corvane::runtime {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(SystemTimePoint system_start = std::chrono::sys_days{std::chrono::year{2024} /
                                                                            std::chrono::January / 1});

  [[nodiscard]] TimePoint now() const override;
  [[nodiscard]] SystemTimePoint system_now() const override;
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override;

  // Moves both clocks forward by `d` (negative counts as zero) and wakes the
  // sleeps now due.
  void advance(Duration d);
  // How many coroutines are asleep on this clock: lets a test wait until a
  // task has reached its sleep.
  [[nodiscard]] std::size_t sleepers() const;

 private:
  mutable std::mutex mu_;
  TimePoint now_;               // guarded by mu_
  SystemTimePoint system_now_;  // guarded by mu_
  WaitList sleepers_;           // guarded by mu_
};

}  // namespace corvane::runtime
