// The program's asynchronous runtime: one io_context run by a pool of worker
// threads, plus the blocking pool that spawn_blocking uses.
//
//   runtime::Runtime rt;                         // hardware_concurrency workers
//   auto r = rt.block_on(run(options));          // from main(); T or JoinError
//
// Tasks are started with spawn(rt.executor(), ...) or rt.spawn(...). The
// destructor (or shutdown()) stops the workers, waits for running blocking
// jobs, and destroys every task that has not finished; their handles then
// report Aborted.
//
// Threads: executor(), spawn() and block_on() may be called from any thread,
// block_on() and shutdown() not from a worker (they would wait on
// themselves).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/task.h"

namespace corvane::runtime {

struct RuntimeOptions {
  std::size_t worker_threads = 0;    // 0: one per hardware thread
  std::size_t blocking_threads = 0;  // 0: max(8, hardware threads)
};

namespace detail {

// Runs `body` on `ex` and blocks the calling thread until it ends.
void block_on(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> body);

template <class T>
boost::asio::awaitable<void> join_into(JoinHandle<T> handle, std::optional<std::expected<T, JoinError>>& out) {
  out.emplace(co_await handle.join());
}

}  // namespace detail

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  [[nodiscard]] boost::asio::any_io_executor executor() const;
  [[nodiscard]] std::size_t worker_threads() const;

  template <class T>
  JoinHandle<T> spawn(boost::asio::awaitable<T> task) {
    return runtime::spawn(executor(), std::move(task));
  }

  // Runs `task` as a task and waits for its result on the calling thread.
  template <class T>
  std::expected<T, JoinError> block_on(boost::asio::awaitable<T> task) {
    std::optional<std::expected<T, JoinError>> out;
    detail::block_on(executor(), detail::join_into(spawn(std::move(task)), out));
    if (!out) return std::unexpected(JoinError{JoinError::Code::Aborted, {}});
    return std::move(*out);
  }

  // Stops the workers and destroys unfinished tasks. Idempotent, and
  // several threads may call it at once: each returns once it is done.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::runtime
