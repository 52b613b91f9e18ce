#include "runtime/race.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace corvane::runtime::detail {

namespace asio = boost::asio;

namespace {

// Yielding first lets every branch be launched, and so be cancellable,
// before any of them acts: the first to finish then cancels the others
// before their first step.
asio::awaitable<void> after_yield(asio::awaitable<void> branch) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  // Cancelled before its start: it has nothing to end, and no result.
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return;
  co_await std::move(branch);
}

}  // namespace

void throw_race_cancelled() { throw boost::system::system_error(asio::error::operation_aborted); }

asio::awaitable<std::size_t> race_first(std::vector<asio::awaitable<void>> branches) {
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, after_yield(asio::awaitable<void>{}), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(branches.size());
  for (auto& b : branches) ops.push_back(asio::co_spawn(ex, after_yield(std::move(b)), asio::deferred));
  auto [order, failures] = co_await asio::experimental::make_parallel_group(std::move(ops))
                               .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  const std::size_t first = order.front();
  if (failures[first]) std::rethrow_exception(failures[first]);
  co_return first;
}

}  // namespace corvane::runtime::detail
