#include "runtime/runtime.h"

#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <exception>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "runtime/blocking_pool.h"

namespace corvane::runtime {

namespace asio = boost::asio;

namespace {

std::size_t hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

struct Runtime::Impl {
  explicit Impl(const RuntimeOptions& o)
      : workers(o.worker_threads != 0 ? o.worker_threads : hardware_threads()), ctx(static_cast<int>(workers)),
        work(asio::make_work_guard(ctx)) {
    asio::make_service<detail::BlockingPool>(
        ctx, o.blocking_threads != 0 ? o.blocking_threads : std::max<std::size_t>(8, hardware_threads()));
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back([this, i] { run_worker(i); });
  }

  void run_worker(std::size_t index) {
    const std::string name = "corvane-rt-" + std::to_string(index);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    for (;;) {
      try {
        ctx.run();
        return;
      } catch (const std::exception& e) {
        // A completion handler threw: a bug, but one handler must not take
        // the whole loop down with it.
        spdlog::error("runtime: a completion handler threw: {}", e.what());
      }
    }
  }

  void stop() {
    // Held to the end, so a second caller returns only once the workers
    // are gone, as it would after the first call.
    const std::lock_guard lock(stop_mutex);
    if (stopped) return;
    stopped = true;
    work.reset();
    ctx.stop();
    for (auto& t : threads) t.join();
    threads.clear();
    // Before the io_context goes: finished blocking jobs post into it.
    asio::use_service<detail::BlockingPool>(ctx).stop();
  }

  const std::size_t workers;
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
  std::mutex stop_mutex;  // guards stopped and threads once running
  bool stopped = false;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() const { return impl_->ctx.get_executor(); }

std::size_t Runtime::worker_threads() const { return impl_->workers; }

void Runtime::shutdown() { impl_->stop(); }

namespace detail {

void block_on(const asio::any_io_executor& ex, asio::awaitable<void> body) {
  std::promise<void> done;
  auto finished = done.get_future();
  // The handler owns the promise: if the runtime destroys it unrun, the
  // future reports a broken promise instead of waiting forever.
  asio::co_spawn(ex, std::move(body), [done = std::move(done)](std::exception_ptr e) mutable {
    if (e) {
      done.set_exception(e);
    } else {
      done.set_value();
    }
  });
  try {
    finished.get();
  } catch (const std::future_error&) {
    // The runtime shut down and destroyed the body unfinished: the caller
    // sees an empty result.
  }
}

}  // namespace detail

}  // namespace corvane::runtime
