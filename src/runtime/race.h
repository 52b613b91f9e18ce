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
// until it ends, and its result is dropped.
//
// Await race from a task (spawn) or another single-threaded context: its
// branches share the caller's executor and must not run concurrently.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::runtime {

namespace detail {

template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The index of the branch that finished first; rethrows its exception.
boost::asio::awaitable<std::size_t> race_first(std::vector<boost::asio::awaitable<void>> branches);

template <class T>
boost::asio::awaitable<void> race_branch(boost::asio::awaitable<T> op, std::optional<RaceValue<T>>& out) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    out.emplace();
  } else {
    out.emplace(co_await std::move(op));
  }
}

template <class Slots, std::size_t... I, class... Ts>
std::vector<boost::asio::awaitable<void>> race_branches(Slots& slots, std::index_sequence<I...>,
                                                        boost::asio::awaitable<Ts>&... ops) {
  std::vector<boost::asio::awaitable<void>> branches;
  branches.reserve(sizeof...(Ts));
  (branches.push_back(race_branch(std::move(ops), std::get<I>(slots))), ...);
  return branches;
}

template <class Variant, std::size_t I = 0, class Slots>
Variant race_take(Slots& slots, std::size_t winner) {
  if constexpr (I + 1 < std::tuple_size_v<Slots>) {
    if (winner != I) return race_take<Variant, I + 1>(slots, winner);
  }
  return Variant(std::in_place_index<I>, std::move(*std::get<I>(slots)));
}

}  // namespace detail

template <class... Ts>
boost::asio::awaitable<std::variant<detail::RaceValue<Ts>...>> race(boost::asio::awaitable<Ts>... ops) {
  static_assert(sizeof...(Ts) >= 2, "race needs at least two awaitables");
  using Variant = std::variant<detail::RaceValue<Ts>...>;
  std::tuple<std::optional<detail::RaceValue<Ts>>...> slots;
  auto branches = detail::race_branches(slots, std::index_sequence_for<Ts...>{}, ops...);
  const std::size_t winner = co_await detail::race_first(std::move(branches));
  co_return detail::race_take<Variant>(slots, winner);
}

}  // namespace corvane::runtime
