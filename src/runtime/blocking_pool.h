// The blocking thread pool of an execution context, kept as an Asio service
// so that spawn_blocking finds it from any coroutine's executor. Internal to
// runtime/ (.cpp files only).
#pragma once

#include <boost/asio/execution_context.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::runtime::detail {

// Threads are started as jobs need them, up to the pool's size, and then
// kept: a session that blocks now and then holds a thread or two, not the
// whole pool's stacks and allocator arenas. A job never waits for a thread
// while fewer than the pool's size are busy.
class BlockingPool final : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline boost::asio::execution_context::id id;

  // The default size, for contexts that did not choose one.
  explicit BlockingPool(boost::asio::execution_context& ctx);
  BlockingPool(boost::asio::execution_context& ctx, std::size_t threads);

  // Queues `job` (moving it out); false, leaving it, once the pool stopped.
  bool post(std::move_only_function<void()>& job);
  // Waits for running jobs and destroys queued ones. Idempotent; never
  // called from one of the pool's own threads.
  void stop();

 private:
  void shutdown() override { stop(); }
  void work();

  const std::size_t threads_;
  std::mutex mu_;
  std::condition_variable wake_;                       // a job was queued, or the pool stopped
  std::deque<std::move_only_function<void()>> queue_;  // guarded by mu_
  std::vector<std::thread> workers_;                   // guarded by mu_
  std::size_t idle_ = 0;                               // workers waiting for a job; guarded by mu_
  bool stopped_ = false;                               // guarded by mu_
};

}  // namespace corvane::runtime::detail
