/*
 * Delivers operating system signals to coroutines through an asio signal_set, held in shared state
 * so that a wait in progress can outlast its watch.
 */
#include "runtime/signal.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

namespace corvane::runtime {

struct SignalWatch::Impl {
  explicit Impl(const boost::asio::any_io_executor& ex) : set(ex) {}
  boost::asio::signal_set set;
};

SignalWatch::SignalWatch(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
SignalWatch::SignalWatch(SignalWatch&&) noexcept = default;
SignalWatch& SignalWatch::operator=(SignalWatch&&) noexcept = default;

// Cancelling ends a pending wait with an error, which wait() turns into nullopt; after a move
// impl_ is null and there is nothing to cancel.
SignalWatch::~SignalWatch() {
  if (impl_) {
    boost::system::error_code ignored;
    impl_->set.cancel(ignored);
  }
}

std::expected<SignalWatch, SignalError> SignalWatch::create(const boost::asio::any_io_executor& ex,
                                                            std::initializer_list<int> signals) {
  auto impl = std::make_shared<Impl>(ex);
  for (int signo : signals) {
    boost::system::error_code ec;
    impl->set.add(signo, ec);
    // Returning here destroys the set, which also drops the signals added before the failing one.
    if (ec) return std::unexpected(SignalError{fmt::format("cannot watch signal {}: {}", signo, ec.message())});
  }
  return SignalWatch(std::move(impl));
}

// The body first runs when awaited, so the watch must still exist at that point.
boost::asio::awaitable<std::optional<int>> SignalWatch::wait() {
  if (!impl_) co_return std::nullopt;
  auto keep = impl_;  // the set outlives this wait even if the watch is dropped meanwhile
  auto [ec, signo] = co_await keep->set.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return signo;
}

}  // namespace corvane::runtime
