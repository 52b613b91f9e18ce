/*
 * Checks timeout and race against channels, tokens and sleeps: which side wins, and what the loser
 * leaves behind. Tests with a ManualClock move time themselves: a poll parks the sleep before
 * advance(), and another lets the woken task run. sleepers() then shows whether a losing sleep was
 * cancelled. The real-clock test instead runs a plain io_context until its work is done.
 */
#include "runtime/timeout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "runtime/cancellation_token.h"
#include "runtime/manual_clock.h"
#include "runtime/mpsc.h"
#include "runtime/race.h"
#include "runtime/test_loop.h"

namespace corvane::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::TestLoop;

// Two levels of outcome: TimedOut when the time ran out, an empty optional when the channel closed
// first.
asio::awaitable<std::expected<std::optional<int>, TimedOut>> receive_within(ManualClock& clock, Clock::Duration d,
                                                                            Receiver<int>& rx) {
  co_return co_await timeout(clock, d, rx.receive());
}

asio::awaitable<int> throw_now() {
  throw std::runtime_error("broken");
  // Never reached; it makes this a coroutine, so the exception starts inside the race, not while
  // timeout's arguments are evaluated.
  co_return 0;
}

asio::awaitable<std::string> throw_within(ManualClock& clock) {
  try {
    (void)co_await timeout(clock, 1h, throw_now());
  } catch (const std::runtime_error& e) {
    co_return e.what();
  }
  co_return "no exception";
}

TEST(RuntimeClock, ManualSleepEndsExactlyAtItsDeadline) {
  TestLoop loop;
  ManualClock clock;
  const auto start = clock.system_now();
  auto task = loop.spawn(sleep(clock, 1s));
  loop.poll();
  // 1 ms short of the deadline, so an early wake shows here; the next 1 ms reaches exactly 1 s.
  clock.advance(999ms);
  loop.poll();
  EXPECT_FALSE(task.is_finished());
  EXPECT_EQ(clock.sleepers(), 1u);
  clock.advance(1ms);
  loop.poll();
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(clock.system_now() - start, 1s);
}

// A task waiting up to 5 s for a value on rx(), parked in its first poll.
class RuntimeTimeoutReceive : public ::testing::Test {
 protected:
  using Result = std::expected<std::optional<int>, TimedOut>;

  void SetUp() override {
    task_.emplace(loop_.spawn(receive_within(clock_, 5s, rx())));
    // Starts the 5 s sleep before a test moves the clock. Without this poll, advance(5s) would
    // come first and the deadline would land at 10 s.
    loop_.poll();
  }

  Sender<int>& tx() { return channel_.first; }
  Receiver<int>& rx() { return channel_.second; }
  // The outer level says how the task ended, the inner one whether time ran out. Joining uses up
  // the handle, so call it once per test.
  std::expected<Result, JoinError> result() { return loop_.join(*task_); }

  TestLoop loop_;
  ManualClock clock_;
  std::pair<Sender<int>, Receiver<int>> channel_ = bounded_channel<int>(1);
  // Optional because a JoinHandle has no default constructor and the task starts only in SetUp.
  std::optional<JoinHandle<Result>> task_;
};

TEST_F(RuntimeTimeoutReceive, FiresAndLeavesTheChannelUntouched) {
  clock_.advance(5s);
  loop_.poll();
  auto r = result();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);  // TimedOut

  // The cancelled receive took nothing: a later value is still there.
  ASSERT_TRUE(tx().try_send(8));
  EXPECT_EQ(rx().try_receive(), 8);
}

TEST_F(RuntimeTimeoutReceive, ValueInTimeWinsAndStopsTheTimer) {
  ASSERT_TRUE(tx().try_send(3));
  loop_.poll();
  EXPECT_EQ(clock_.sleepers(), 0u);  // the losing sleep was cancelled
  auto r = result();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, 3);
}

TEST_F(RuntimeTimeoutReceive, ValueArrivingAsTimeRunsOutIsNotLost) {
  // Both wake in the same poll: whichever wins, the value is either returned
  // or still in the channel.
  clock_.advance(5s);
  ASSERT_TRUE(tx().try_send(4));
  loop_.poll();
  auto r = result();
  ASSERT_TRUE(r);
  if (*r) {
    EXPECT_EQ(**r, 4);
  } else {
    EXPECT_EQ(rx().try_receive(), 4);
  }
}

TEST_F(RuntimeTimeoutReceive, AbortCancelsTheOperationAndTheTimer) {
  ASSERT_EQ(clock_.sleepers(), 1u);
  task_->abort();
  loop_.poll();
  EXPECT_EQ(clock_.sleepers(), 0u);
  auto r = result();
  ASSERT_FALSE(r);
  // An abort from outside surfaces as Aborted, not as a TimedOut result.
  EXPECT_EQ(r.error().code, JoinError::Code::Aborted);
  ASSERT_TRUE(tx().try_send(1));  // nothing was taken
  EXPECT_EQ(rx().try_receive(), 1);
}

TEST(RuntimeTimeout, ExceptionIsRethrownWithoutWaitingForTheTime) {
  TestLoop loop;
  ManualClock clock;
  // The clock never moves and run() polls once, so a timeout that held the exception back until
  // the hour was up would fail here.
  EXPECT_EQ(loop.run(throw_within(clock)), "broken");
  EXPECT_EQ(clock.sleepers(), 0u);
}

asio::awaitable<void> wait_never_for_1ms(std::optional<bool>& timed_out) {
  CancellationToken never;
  timed_out = !(co_await timeout(1ms, never.cancelled()));
}

TEST(RuntimeTimeout, RealClockTimesOut) {
  // Only that it ends, never how fast: cannot flake.
  asio::io_context ctx;
  // Unset means the task never got past its wait, false that the token won.
  std::optional<bool> timed_out;
  auto handle = spawn(ctx.get_executor(), wait_never_for_1ms(timed_out));
  ctx.run();
  EXPECT_EQ(timed_out, true);
}

asio::awaitable<std::size_t> race_receives(Receiver<int>& a, Receiver<int>& b) {
  auto r = co_await race(a.receive(), b.receive());
  co_return r.index();
}

TEST(RuntimeRace, OnlyTheFirstOfTwoReadyReceivesTakesAValue) {
  TestLoop loop;
  auto [tx_a, rx_a] = bounded_channel<int>(1);
  auto [tx_b, rx_b] = bounded_channel<int>(1);
  ASSERT_TRUE(tx_a.try_send(1));
  ASSERT_TRUE(tx_b.try_send(2));
  EXPECT_EQ(loop.run(race_receives(rx_a, rx_b)), 0u);
  // The winner's 1 was taken from its channel; the loser's 2 was not.
  EXPECT_EQ(rx_a.try_receive().error(), TryReceiveError::Empty);
  EXPECT_EQ(rx_b.try_receive(), 2);
}

asio::awaitable<std::optional<int>> receive_unless_cancelled(Receiver<int>& rx, CancellationToken token) {
  auto r = co_await race(rx.receive(), token.cancelled());
  // A closed channel also gives none, through the receive's own optional, so callers cannot tell
  // the two apart.
  if (r.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(r));
}

TEST(RuntimeRace, CancellationTokenEndsAWaitingReceive) {
  TestLoop loop;
  auto [tx, rx] = bounded_channel<int>(1);
  CancellationToken token;
  auto task = loop.spawn(receive_unless_cancelled(rx, token));
  loop.poll();
  EXPECT_FALSE(task.is_finished());
  token.cancel();
  loop.poll();
  auto r = loop.join(task);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);
}

}  // namespace
}  // namespace corvane::runtime
