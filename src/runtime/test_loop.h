// Test helper: a single-threaded io_context that the test thread drives, so
// tests decide exactly when coroutines run and never wait for real time.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <utility>

#include "runtime/task.h"

namespace corvane::test {

class TestLoop {
 public:
  boost::asio::any_io_executor executor() { return ctx_.get_executor(); }

  template <class T>
  runtime::JoinHandle<T> spawn(boost::asio::awaitable<T> task) {
    return runtime::spawn(executor(), std::move(task));
  }

  // Runs every coroutine step that is ready, until none is.
  void poll() {
    ctx_.restart();
    ctx_.poll();
  }

  // Runs `op` as far as it can go; its result, or nullopt (and a test
  // failure) when it is still waiting for something.
  template <class T>
  std::optional<T> run(boost::asio::awaitable<T> op) {
    std::optional<T> out;
    std::exception_ptr failure;
    boost::asio::co_spawn(ctx_, store(std::move(op), out), [&failure](std::exception_ptr e) { failure = e; });
    poll();
    if (failure) std::rethrow_exception(failure);
    if (!out) ADD_FAILURE() << "the coroutine is still waiting";
    return out;
  }

  // The same for a coroutine without result: whether it finished.
  bool run(boost::asio::awaitable<void> op) {
    std::optional<int> out = run(finish(std::move(op)));
    return out.has_value();
  }

  // Waits for a spawned task that is expected to have ended.
  template <class T>
  std::expected<T, runtime::JoinError> join(runtime::JoinHandle<T>& handle) {
    auto r = run(handle.join());
    if (!r) return std::unexpected(runtime::JoinError{runtime::JoinError::Code::Panicked, "still running"});
    return std::move(*r);
  }

 private:
  template <class T>
  static boost::asio::awaitable<void> store(boost::asio::awaitable<T> op, std::optional<T>& out) {
    out.emplace(co_await std::move(op));
  }

  static boost::asio::awaitable<int> finish(boost::asio::awaitable<void> op) {
    co_await std::move(op);
    co_return 0;
  }

  boost::asio::io_context ctx_;
};

}  // namespace corvane::test
