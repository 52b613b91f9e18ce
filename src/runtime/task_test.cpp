/*
 * Checks how a spawned task ends: with its value, with an escaped exception, by abort, or because
 * its loop is destroyed. The small coroutines at the top are the task bodies, and the tests drive
 * them from one thread. Spawning and aborting at most queue work, so a poll has to follow before
 * the task moves. A manual clock stands in where a test needs time to pass.
 */
#include "runtime/task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "runtime/cancellation_token.h"
#include "runtime/manual_clock.h"
#include "runtime/mpsc.h"
#include "runtime/test_loop.h"

namespace corvane::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::TestLoop;

asio::awaitable<int> answer() { co_return 42; }

asio::awaitable<int> fail_with(std::string what) {
  throw std::runtime_error(what);
  // Never reached, but it makes this a coroutine: the exception then escapes inside the task, not
  // at the call to fail_with.
  co_return 0;
}

asio::awaitable<int> sleep_then(ManualClock& clock, Clock::Duration d, int value) {
  co_await clock.sleep_for(d);
  co_return value;
}

asio::awaitable<void> sleep_real(Clock::Duration d) { co_await sleep(d); }

asio::awaitable<int> receive_int(Receiver<int>& rx) { co_return (co_await rx.receive()).value_or(-1); }

asio::awaitable<void> wait_token(CancellationToken token) { co_await token.cancelled(); }

// `out` is held by value, so the end of the loop destroys the sender and closes the output
// channel.
asio::awaitable<void> forward(Receiver<int>& in, UnboundedSender<int> out) {
  while (auto v = co_await in.receive()) (void)out.send(*v);
}

template <class T>
std::optional<JoinError::Code> failure_of(const std::expected<T, JoinError>& r) {
  if (r) return std::nullopt;
  return r.error().code;
}

TEST(RuntimeTask, JoinReturnsResultOrPanicMessage) {
  TestLoop loop;
  auto ok = loop.spawn(answer());
  auto bad = loop.spawn(fail_with("queue item crashed"));
  loop.poll();
  EXPECT_TRUE(ok.is_finished());
  EXPECT_EQ(loop.join(ok), 42);

  auto r = loop.join(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, JoinError::Code::Panicked);
  EXPECT_EQ(r.error().message, "queue item crashed");
}

TEST(RuntimeTask, AbortEndsATaskWhereverItWaits) {
  // Each task is parked in a different kind of wait when the abort comes.
  TestLoop loop;
  ManualClock clock;
  // tx lives to the end of the test; a closed channel would end the receive before the abort.
  auto [tx, rx] = bounded_channel<int>(1);
  CancellationToken token;
  auto on_manual_clock = loop.spawn(sleep_then(clock, 1h, 1));
  auto on_real_clock = loop.spawn(sleep_real(24h));
  auto on_channel = loop.spawn(receive_int(rx));
  auto on_token = loop.spawn(wait_token(token));
  loop.poll();
  // Shows that the manual sleep was reached; the 24 h one runs on the real clock and is not
  // counted.
  ASSERT_EQ(clock.sleepers(), 1u);

  on_manual_clock.abort();
  on_real_clock.abort();
  on_channel.abort();
  on_token.abort();
  loop.poll();

  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(failure_of(loop.join(on_manual_clock)), JoinError::Code::Aborted);
  EXPECT_EQ(failure_of(loop.join(on_real_clock)), JoinError::Code::Aborted);
  EXPECT_EQ(failure_of(loop.join(on_channel)), JoinError::Code::Aborted);
  EXPECT_EQ(failure_of(loop.join(on_token)), JoinError::Code::Aborted);
}

TEST(RuntimeTask, AbortBeforeTheFirstStepStillAborts) {
  TestLoop loop;
  ManualClock clock;
  auto task = loop.spawn(sleep_then(clock, 1s, 1));
  task.abort();
  loop.poll();
  // The sleep's full 1 s: had it survived the abort, the task would now return 1.
  clock.advance(1s);
  loop.poll();
  auto r = loop.join(task);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, JoinError::Code::Aborted);
}

TEST(RuntimeTask, FinishedTaskKeepsItsResultDespiteLateAbort) {
  TestLoop loop;
  auto task = loop.spawn(answer());
  loop.poll();
  // `finished` is already set, so abort_task returns without emitting and the stored 42 stays.
  task.abort();
  loop.poll();
  EXPECT_EQ(loop.join(task), 42);
}

TEST(RuntimeTask, DroppedHandleDetachesTheTask) {
  TestLoop loop;
  auto [in_tx, in_rx] = bounded_channel<int>(4);
  auto [out_tx, out_rx] = unbounded_channel<int>();
  { auto detached = loop.spawn(forward(in_rx, std::move(out_tx))); }
  loop.poll();
  ASSERT_TRUE(in_tx.try_send(3));
  loop.poll();
  EXPECT_EQ(out_rx.try_receive(), 3);
  { auto gone = std::move(in_tx); }
  loop.poll();
  EXPECT_EQ(out_rx.try_receive().error(), TryReceiveError::Closed);  // the task ended
}

TEST(RuntimeTask, UnfinishedTaskReportsAbortedWhenItsLoopIsDestroyed) {
  TestLoop joiner;
  auto [tx, rx] = bounded_channel<int>(1);
  std::optional<JoinHandle<int>> handle;
  {
    TestLoop doomed;
    handle.emplace(doomed.spawn(receive_int(rx)));
    doomed.poll();
  }
  // Destroying the loop destroyed the task's frame and its oneshot sender, so join_task receives
  // none and reports Aborted. A second loop has to drive the join.
  auto r = joiner.join(*handle);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, JoinError::Code::Aborted);
  EXPECT_TRUE(tx.try_send(1));  // the channel is still usable
}

}  // namespace
}  // namespace corvane::runtime
