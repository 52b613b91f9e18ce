/*
 * Keeps a time that moves only in advance(). A sleeper queues itself with its deadline, and
 * advance() notifies those now due, which then check the time again; one mutex guards both times
 * and the queue.
 */
#include "runtime/manual_clock.h"

namespace corvane::runtime {

namespace {

struct Sleeper : Waiter {
  Sleeper(std::mutex& mu, WaitList& list, Clock::TimePoint d) : Waiter(mu, list), deadline(d) {}
  Clock::TimePoint deadline;
};

}  // namespace

ManualClock::ManualClock(SystemTimePoint system_start)
    : now_(TimePoint{} + std::chrono::hours(24)), system_now_(system_start) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

Clock::SystemTimePoint ManualClock::system_now() const {
  std::lock_guard lock(mu_);
  return system_now_;
}

boost::asio::awaitable<void> ManualClock::sleep_until(TimePoint deadline) {
  Sleeper w(mu_, sleepers_, deadline);
  for (;;) {
    {
      std::lock_guard lock(mu_);
      w.disarm();
      // The check and the arming share one hold of the lock, so advance() cannot move the time
      // between them and miss this sleeper.
      if (now_ >= deadline) co_return;
      w.arm();
    }
    if (!co_await park(w)) co_return;
  }
}

void ManualClock::advance(Duration d) {
  // Keeps now() from going backwards.
  if (d < Duration::zero()) d = Duration::zero();
  std::lock_guard lock(mu_);
  now_ += d;
  system_now_ += std::chrono::duration_cast<SystemTimePoint::duration>(d);
  // Only Sleepers ever wait on sleepers_.
  sleepers_.notify_if([this](Waiter& w) { return static_cast<Sleeper&>(w).deadline <= now_; });
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_.size();
}

}  // namespace corvane::runtime
