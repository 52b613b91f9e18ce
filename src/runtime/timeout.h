// Bounds how long an operation may take:
//
//   auto r = co_await runtime::timeout(5s, rx.receive());
//   if (!r) ...                                   // TimedOut
//
// When the time runs out first, the operation is cancelled (and awaited) and
// the result is TimedOut; an exception from the operation is rethrown. A
// cancelled channel receive takes nothing, so a value that arrives as the
// time runs out stays in the channel. The clock overloads take a Clock that
// outlives the call (a ManualClock in tests). Await timeout from a task, as
// for race().
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/clock.h"
#include "runtime/race.h"

namespace corvane::runtime {

struct TimedOut {};

template <class T>
boost::asio::awaitable<std::expected<T, TimedOut>> timeout(Clock& clock, Clock::Duration d,
                                                           boost::asio::awaitable<T> op) {
  auto r = co_await race(std::move(op), clock.sleep_for(d));
  if (r.index() == 1) co_return std::unexpected(TimedOut{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, TimedOut>{};
  } else {
    co_return std::expected<T, TimedOut>(std::get<0>(std::move(r)));
  }
}

template <class T>
boost::asio::awaitable<std::expected<T, TimedOut>> timeout(Clock::Duration d, boost::asio::awaitable<T> op) {
  return timeout(real_clock(), d, std::move(op));
}

}  // namespace corvane::runtime
