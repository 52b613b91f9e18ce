#include "runtime/blocking.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <thread>

#include "runtime/blocking_pool.h"

namespace corvane::runtime::detail {

namespace asio = boost::asio;

BlockingPool::BlockingPool(asio::execution_context& ctx)
    : BlockingPool(ctx, std::max(4u, std::thread::hardware_concurrency())) {}

BlockingPool::BlockingPool(asio::execution_context& ctx, std::size_t threads)
    : asio::execution_context::service(ctx), threads_(std::max<std::size_t>(threads, 1)) {}

bool BlockingPool::post(std::move_only_function<void()>& job) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  queue_.push_back(std::move(job));
  // Every queued job has a waiting worker to take it, or a new one; a
  // session that never blocks (a one-shot start and end) starts none.
  if (queue_.size() > idle_ && workers_.size() < threads_) {
    workers_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
  return true;
}

void BlockingPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    --idle_;
    if (stopped_) return;
    std::move_only_function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job held goes before the lock is taken again
    lock.lock();
  }
}

void BlockingPool::stop() {
  // Joins the workers once their running jobs end, then destroys the jobs
  // that never ran; with them go the suspended coroutines waiting for them.
  std::deque<std::move_only_function<void()>> unrun;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    unrun.swap(queue_);
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (std::thread& worker : workers) worker.join();
}

asio::awaitable<void> run_blocking(std::move_only_function<void()> job) {
  auto ex = co_await asio::this_coro::executor;
  auto& pool = asio::use_service<BlockingPool>(asio::query(ex, asio::execution::context));
  auto start = [&pool, &job](auto handler) {
    // Keeps the caller's io_context running while the job is away.
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    std::move_only_function<void()> run = [job = std::move(job), handler = std::move(handler),
                                           work = std::move(work)]() mutable {
      job();
      asio::post(std::move(handler));
    };
    // The pool stops only while its context shuts down; the job then runs
    // here rather than being lost.
    if (!pool.post(run)) run();
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(start, asio::use_awaitable);
}

}  // namespace corvane::runtime::detail
