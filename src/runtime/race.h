// Runs several awaitables at once and completes with the first to finish:
//
//   auto r = co_await runtime::race(rx.receive(), token.cancelled());
//   if (r.index() == 1) co_return;               // cancelled
//   auto msg = std::get<0>(std::move(r));
//
// The result is a variant with one alternative per argument, in order (void
// becomes std::monostate); index() tells which won. If the first to finish
// threw, race rethrows. The others are cancelled and awaited before race
// returns, so nothing outlives it. Each starts only after all have been
// launched, and a winner cancels the rest before they take another step: of
// two channel receives that are both ready, only the first takes a value.
// An operation that cannot be cancelled (spawn_blocking) delays the result
// until it ends, and its result is dropped. A losing runtime Wait (wait.h)
// ends without an exception, as does a branch cancelled before its start;
// any other loser ends as its cancellation makes it. When the race itself
// is cancelled (the task's abort) it throws
// boost::system::system_error(operation_aborted).
//
// Await race from a task (spawn) or another single-threaded context: its
// branches share the caller's executor and must not run concurrently.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/wait.h"

namespace corvane::runtime {

namespace detail {

template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// What race() takes: an awaitable or a runtime Wait, and what it yields.
template <class Op>
struct RaceOp;
template <class T>
struct RaceOp<boost::asio::awaitable<T>> {
  using Value = T;
};
template <class T>
struct RaceOp<Wait<T>> {
  using Value = T;
};

// The index of the branch that finished first; rethrows its exception.
boost::asio::awaitable<std::size_t> race_first(std::vector<boost::asio::awaitable<void>> branches);
// The race was cancelled: its first branch to end has no result.
[[noreturn]] void throw_race_cancelled();

template <class T>
boost::asio::awaitable<void> race_branch(boost::asio::awaitable<T> op, std::optional<RaceValue<T>>& out) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    out.emplace();
  } else {
    out.emplace(co_await std::move(op));
  }
}

// A Wait told of its cancellation ends at once with its empty result, taking
// nothing: that result is no value of the race. Each branch runs as a
// coroutine thread of its own, so turning throwing off stays in the branch.
template <class T>
boost::asio::awaitable<void> race_branch(Wait<T> op, std::optional<RaceValue<T>>& out) {
  namespace this_coro = boost::asio::this_coro;
  co_await this_coro::throw_if_cancelled(false);
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    const auto state = co_await this_coro::cancellation_state;
    if (state.cancelled() == boost::asio::cancellation_type::none) out.emplace();
  } else {
    auto value = co_await std::move(op);
    const auto state = co_await this_coro::cancellation_state;
    if (state.cancelled() == boost::asio::cancellation_type::none) out.emplace(std::move(value));
  }
}

template <class Slots, std::size_t... I, class... Ops>
std::vector<boost::asio::awaitable<void>> race_branches(Slots& slots, std::index_sequence<I...>, Ops&... ops) {
  std::vector<boost::asio::awaitable<void>> branches;
  branches.reserve(sizeof...(Ops));
  (branches.push_back(race_branch(std::move(ops), std::get<I>(slots))), ...);
  return branches;
}

template <class Variant, std::size_t I = 0, class Slots>
Variant race_take(Slots& slots, std::size_t winner) {
  if constexpr (I + 1 < std::tuple_size_v<Slots>) {
    if (winner != I) return race_take<Variant, I + 1>(slots, winner);
  }
  if (!std::get<I>(slots)) throw_race_cancelled();
  return Variant(std::in_place_index<I>, std::move(*std::get<I>(slots)));
}

}  // namespace detail

template <class... Ops>
boost::asio::awaitable<std::variant<detail::RaceValue<typename detail::RaceOp<Ops>::Value>...>> race(Ops... ops) {
  static_assert(sizeof...(Ops) >= 2, "race needs at least two awaitables");
  using Variant = std::variant<detail::RaceValue<typename detail::RaceOp<Ops>::Value>...>;
  std::tuple<std::optional<detail::RaceValue<typename detail::RaceOp<Ops>::Value>>...> slots;
  auto branches = detail::race_branches(slots, std::index_sequence_for<Ops...>{}, ops...);
  const std::size_t winner = co_await detail::race_first(std::move(branches));
  co_return detail::race_take<Variant>(slots, winner);
}

}  // namespace corvane::runtime
