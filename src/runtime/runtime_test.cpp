#include "runtime/runtime.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/blocking.h"
#include "runtime/broadcast.h"
#include "runtime/cancellation_token.h"
#include "runtime/clock.h"
#include "runtime/mpsc.h"
#include "runtime/race.h"
#include "runtime/test_loop.h"
#include "runtime/watch.h"

namespace corvane::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Threads {
  std::thread::id job;
  std::thread::id before;
  std::thread::id after;
  int value = 0;
};

asio::awaitable<Threads> blocking_roundtrip() {
  Threads t;
  t.before = std::this_thread::get_id();
  t.value = co_await spawn_blocking([&t] {
    t.job = std::this_thread::get_id();
    return 6 * 7;
  });
  t.after = std::this_thread::get_id();
  co_return t;
}

asio::awaitable<std::string> blocking_throws() {
  try {
    co_await spawn_blocking([] { throw std::runtime_error("disk gone"); });
  } catch (const std::runtime_error& e) {
    co_return e.what();
  }
  co_return "no exception";
}

TEST(RuntimeRuntime, SpawnBlockingRunsOffTheLoopAndResumesOnIt) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto r = rt.block_on(blocking_roundtrip());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 42);
  EXPECT_NE(r->job, r->before);
  EXPECT_EQ(r->after, r->before);  // the only worker
  EXPECT_EQ(rt.block_on(blocking_throws()), "disk gone");
}

std::size_t threads_of_this_process() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

// None before the first job; then one per job that finds no idle thread,
// up to the pool's size, so jobs that wait for each other all run.
TEST(RuntimeRuntime, BlockingThreadsStartAsJobsNeedThem) {
  // The thread sanitizer's runtime starts a helper thread of its own with
  // the process's first thread: one started and ended here counts it in.
  // A joined thread can still be listed for a moment (the join returns
  // before the system has reaped it): wait until it is gone.
  pid_t tid = 0;
  std::thread([&tid] { tid = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
  const std::filesystem::path gone = "/proc/self/task/" + std::to_string(tid);
  for (int i = 0; i < 5000 && std::filesystem::exists(gone); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(std::filesystem::exists(gone));
  const std::size_t before = threads_of_this_process();
  Runtime rt({.worker_threads = 2, .blocking_threads = 5});
  EXPECT_EQ(threads_of_this_process(), before + 2);  // the workers only
  auto r = rt.block_on(blocking_roundtrip());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 42);
  EXPECT_EQ(threads_of_this_process(), before + 2 + 1);

  // Each round's jobs end only once `together` of them run at the same time
  // (the rest at once).
  const auto round = [&rt](int jobs, int together) {
    std::latch running(together);
    std::atomic<int> started = 0;
    std::atomic<int> done = 0;
    std::vector<std::thread> callers;
    for (int i = 0; i < jobs; ++i) {
      callers.emplace_back([&] {
        auto one = rt.block_on(spawn_blocking([&] {
          if (started++ < together) running.arrive_and_wait();
          return 1;
        }));
        if (one) done += *one;
      });
    }
    for (auto& caller : callers) caller.join();
    return done.load();
  };
  EXPECT_EQ(round(5, 5), 5);
  EXPECT_EQ(threads_of_this_process(), before + 2 + 5);
  EXPECT_EQ(round(8, 0), 8);
  EXPECT_EQ(threads_of_this_process(), before + 2 + 5);  // never more than the pool's size
  rt.shutdown();
  // Joined threads may still be listed for a moment.
  for (int i = 0; i < 5000 && threads_of_this_process() != before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(threads_of_this_process(), before);
}

TEST(RuntimeRuntime, SpawnBlockingWorksOnAPlainIoContext) {
  test::TestLoop loop;
  auto task = loop.spawn(blocking_roundtrip());
  // The job runs on a pool thread; wait for its result to come back.
  for (int i = 0; i < 10000 && !task.is_finished(); ++i) {
    loop.poll();
    std::this_thread::sleep_for(1ms);
  }
  auto r = loop.join(task);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 42);
}

asio::awaitable<int> fail() {
  throw std::logic_error("bad state");
  co_return 0;
}

TEST(RuntimeRuntime, BlockOnReportsPanics) {
  Runtime rt({.worker_threads = 2});
  EXPECT_EQ(rt.worker_threads(), 2u);
  auto r = rt.block_on(fail());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, JoinError::Code::Panicked);
  EXPECT_EQ(r.error().message, "bad state");
}

asio::awaitable<void> slow_blocking_job(std::promise<void>& started, std::atomic<bool>& finished) {
  co_await spawn_blocking([&] {
    started.set_value();
    std::this_thread::sleep_for(20ms);
    finished = true;
  });
}

TEST(RuntimeRuntime, ShutdownFromTwoThreadsAtOnce) {
  // Neither caller may return before the shutdown is complete, which here
  // means the running blocking job has ended; the TSan build checks the rest.
  Runtime rt({.worker_threads = 2, .blocking_threads = 1});
  std::promise<void> started;
  std::atomic<bool> finished{false};
  auto job = rt.spawn(slow_blocking_job(started, finished));
  started.get_future().wait();

  std::latch go(2);
  bool seen[2] = {false, false};
  std::vector<std::thread> callers;
  for (bool& saw : seen) {
    callers.emplace_back([&] {
      go.arrive_and_wait();
      rt.shutdown();
      saw = finished.load();
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_TRUE(seen[0]);
  EXPECT_TRUE(seen[1]);
  rt.shutdown();  // and once more afterwards
}

// Waits on `rx` while holding `keep`, a sender of another waiting task.
asio::awaitable<void> wait_forever(Receiver<int> rx, [[maybe_unused]] Sender<int> keep, UnboundedSender<int> started) {
  (void)started.send(1);
  (void)co_await rx.receive();
}

asio::awaitable<void> sleep_forever(UnboundedSender<int> started) {
  (void)started.send(1);
  co_await sleep(24h);
}

TEST(RuntimeRuntime, ShutdownDestroysParkedTasks) {
  // Tasks that hold each other's channels form cycles; shutdown must still
  // free them (the sanitizer build checks for leaks) and not hang.
  test::TestLoop joiner;
  std::vector<JoinHandle<void>> handles;
  auto [started_tx, started_rx] = unbounded_channel<int>();
  {
    Runtime rt({.worker_threads = 3});
    for (int i = 0; i < 8; ++i) {
      auto [tx1, rx1] = bounded_channel<int>(1);
      auto [tx2, rx2] = bounded_channel<int>(1);
      handles.push_back(rt.spawn(wait_forever(std::move(rx1), std::move(tx2), started_tx)));
      handles.push_back(rt.spawn(wait_forever(std::move(rx2), std::move(tx1), started_tx)));
      handles.push_back(rt.spawn(sleep_forever(started_tx)));
    }
    for (std::size_t n = 0; n < handles.size(); ++n) {
      ASSERT_TRUE(rt.block_on(started_rx.receive()).value());
    }
  }
  for (auto& h : handles) {
    auto r = joiner.join(h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, JoinError::Code::Aborted);
  }
}

// Producers race each other into a small bounded channel; the consumer
// checks that every value arrives once and in per-producer order.
asio::awaitable<void> produce(Sender<std::pair<int, int>> tx, int id, int count) {
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      if (!co_await tx.send({id, i})) co_return;
    } else {
      auto v = std::make_pair(id, i);
      for (;;) {
        auto r = tx.try_send(v);
        if (r) break;
        if (r.error().code == TrySendCode::Closed) co_return;
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }
    }
  }
}

asio::awaitable<bool> consume(Receiver<std::pair<int, int>> rx, int producers, int count, BroadcastSender<int> progress,
                              WatchSender<int> total) {
  std::vector<int> next(producers, 0);
  int received = 0;
  bool ordered = true;
  while (auto v = co_await rx.receive()) {
    ordered = ordered && v->second == next[v->first];
    next[v->first] = v->second + 1;
    ++received;
    (void)progress.send(received);
    total.send(received);
  }
  co_return ordered&& received == producers* count;
}

asio::awaitable<int> follow_broadcast(BroadcastReceiver<int> rx) {
  int last = 0;
  for (;;) {
    auto r = co_await rx.receive();
    if (r) {
      if (*r <= last) co_return -1;  // out of order
      last = *r;
    } else if (r.error().code == BroadcastError::Code::Closed) {
      co_return last;
    }
  }
}

asio::awaitable<int> follow_watch(WatchReceiver<int> rx) {
  int last = 0;
  while (co_await rx.changed()) {
    const int now = rx.borrow_and_update();
    if (now < last) co_return -1;
    last = now;
  }
  co_return last;
}

asio::awaitable<void> wait_and_abort_target(CancellationToken token) {
  auto [never_tx, never_rx] = bounded_channel<int>(1);
  (void)co_await race(never_rx.receive(), token.cancelled());
}

TEST(RuntimeRuntime, ChannelsUnderManyThreads) {
  constexpr int kProducers = 6;
  constexpr int kCount = 400;
  Runtime rt({.worker_threads = 4, .blocking_threads = 2});
  auto [tx, rx] = bounded_channel<std::pair<int, int>>(3);
  auto [progress, progress_rx] = broadcast_channel<int>(kProducers * kCount);
  auto [total, total_rx] = watch_channel<int>(0);
  auto follower = rt.spawn(follow_broadcast(std::move(progress_rx)));
  auto watcher = rt.spawn(follow_watch(std::move(total_rx)));

  CancellationToken stop;
  std::vector<JoinHandle<void>> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(rt.spawn(wait_and_abort_target(stop.child_token())));

  auto consumer = rt.spawn(consume(std::move(rx), kProducers, kCount, std::move(progress), std::move(total)));
  std::vector<JoinHandle<void>> producers;
  for (int p = 0; p < kProducers; ++p) producers.push_back(rt.spawn(produce(tx, p, kCount)));
  { auto gone = std::move(tx); }

  for (std::size_t i = 0; i < idle.size(); i += 2) idle[i].abort();  // half aborted, half cancelled
  stop.cancel();

  EXPECT_EQ(rt.block_on(consumer.join()).value(), true);
  EXPECT_EQ(rt.block_on(follower.join()).value(), kProducers * kCount);
  EXPECT_EQ(rt.block_on(watcher.join()).value(), kProducers * kCount);
  for (auto& h : idle) {
    auto r = rt.block_on(h.join());
    ASSERT_TRUE(r.has_value());  // the task's own result
    EXPECT_TRUE(r->has_value() || r->error().code == JoinError::Code::Aborted);
  }
}

}  // namespace
}  // namespace corvane::runtime
