// The blocking thread pool of an execution context, kept as an Asio service
// so that spawn_blocking finds it from any coroutine's executor. Internal to
// runtime/ (.cpp files only).
#pragma once

#include <boost/asio/execution_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane::runtime::detail {

class BlockingPool final : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline boost::asio::execution_context::id id;

  // The default size, for contexts that did not choose one.
  explicit BlockingPool(boost::asio::execution_context& ctx);
  BlockingPool(boost::asio::execution_context& ctx, std::size_t threads);

  // Queues `job` (moving it out); false, leaving it, once the pool stopped.
  bool post(std::move_only_function<void()>& job);
  // Waits for running jobs and destroys queued ones. Idempotent.
  void stop();

 private:
  void shutdown() override { stop(); }

  const std::size_t threads_;
  std::mutex mu_;
  std::unique_ptr<boost::asio::thread_pool> pool_;  // guarded by mu_; made by the first post
  bool stopped_ = false;                            // guarded by mu_
};

}  // namespace corvane::runtime::detail
