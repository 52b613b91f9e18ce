// Runs blocking work (file and database calls, anything that would stall the
// event loop) on a blocking thread pool and hands the result back to the
// awaiting coroutine:
//
//   auto rows = co_await runtime::spawn_blocking([db] { return db->query(); });
//
// The pool belongs to the execution context of the awaiting coroutine's
// executor: a Runtime sets it up with its configured size; any other
// io_context gets a small default pool on first use. The coroutine resumes on
// its own executor. An exception thrown by fn is rethrown in the coroutine.
//
// The work cannot be cancelled: an aborted task still waits for fn to return
// and ends at its next suspension point. fn is moved to the pool; whatever it
// references must outlive the call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvane::runtime {

namespace detail {

// Runs `job` on the blocking pool of the calling coroutine's context.
boost::asio::awaitable<void> run_blocking(std::move_only_function<void()> job);

template <class R>
struct BlockingOutcome {
  std::optional<R> value;
  std::exception_ptr failure;
  R take() {
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
  }
};

template <>
struct BlockingOutcome<void> {
  std::exception_ptr failure;
  void take() {
    if (failure) std::rethrow_exception(failure);
  }
};

}  // namespace detail

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  detail::BlockingOutcome<R> outcome;
  // The frame stays suspended until the job has run, so the job may point
  // into it.
  std::move_only_function<void()> job = [&fn, &outcome] {
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(fn);
      } else {
        outcome.value.emplace(std::invoke(fn));
      }
    } catch (...) {
      outcome.failure = std::current_exception();  // rethrown by take()
    }
  };
  co_await detail::run_blocking(std::move(job));
  co_return outcome.take();
}

}  // namespace corvane::runtime
