/*
 * Implements the clock that follows the operating system, with each sleep an asio timer, and the
 * free functions that sleep on it or on a given Clock.
 */
#include "runtime/clock.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::runtime {

namespace {

namespace asio = boost::asio;

class RealClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  SystemTimePoint system_now() const override { return std::chrono::system_clock::now(); }

  asio::awaitable<void> sleep_until(TimePoint deadline) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

// Not a coroutine itself: the deadline is fixed when this is called, so time that passes before
// the result is awaited counts towards the sleep.
boost::asio::awaitable<void> Clock::sleep_for(Duration d) { return sleep_until(now() + d); }

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

boost::asio::awaitable<void> sleep(Clock::Duration d) { return real_clock().sleep_for(d); }

boost::asio::awaitable<void> sleep(Clock& clock, Clock::Duration d) { return clock.sleep_for(d); }

}  // namespace corvane::runtime
