/*
 * Runs the pause gate and the pause-aware time-out on a manual clock, so that minutes of budget
 * pass without waiting. Tasks are started on a test loop and move only when it is polled, which
 * lets each test fix the order of request, park, resume and deadline. A poll must therefore follow
 * every change before its effect is checked.
 */
#include "state/pause_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "runtime/manual_clock.h"
#include "runtime/test_loop.h"

namespace corvane::state {
namespace {

using namespace std::chrono_literals;

class StatePauseGateTest : public ::testing::Test {
 protected:
  // Stands for a sub-agent's work: done after `d` of clock time.
  boost::asio::awaitable<int> work(runtime::Clock::Duration d) {
    co_await clock_.sleep_for(d);
    co_return 7;
  }
  void advance(runtime::Clock::Duration d) {
    clock_.advance(d);
    // Moving the clock makes sleeps due, but the coroutines go on only when the loop runs.
    loop_.poll();
  }

  runtime::ManualClock clock_;
  test::TestLoop loop_;
  // Declared after clock_, to which the gate keeps a reference for its whole life.
  std::shared_ptr<PauseGate> gate_ = std::make_shared<PauseGate>(clock_);
};

TEST_F(StatePauseGateTest, ABudgetLeavesPausedTimeOut) {
  // 60 s of budget, with a 50 s pause from 10 s to 60 s: no time-out before 110 s.
  auto timed = loop_.spawn(pause_aware_timeout(gate_, 60s, work(1h)));
  // The coroutine reads its start time when it first runs, so it has to run before the clock
  // moves.
  loop_.poll();
  advance(10s);
  gate_->set_pause_requested(true);
  auto parked = loop_.spawn(gate_->checkpoint());
  loop_.poll();
  EXPECT_TRUE(gate_->is_parked());
  advance(20s);
  EXPECT_EQ(gate_->paused_total(), 20s);  // grows while parked
  advance(30s);                           // 60 s: the first deadline passes while parked
  EXPECT_FALSE(timed.is_finished());
  gate_->set_pause_requested(false);
  loop_.poll();
  EXPECT_TRUE(parked.is_finished());
  EXPECT_FALSE(gate_->is_parked());
  advance(5s);
  EXPECT_EQ(gate_->paused_total(), 50s);  // constant after the resume
  // The deadline is 60 s of budget plus 50 s paused, so at 109 s one second is left.
  advance(44s);                           // 109 s
  EXPECT_FALSE(timed.is_finished());
  advance(1s);  // 110 s
  ASSERT_TRUE(timed.is_finished());
  auto result = loop_.run(timed.join());
  ASSERT_TRUE(result && *result);
  EXPECT_FALSE(**result);  // TimedOut
}

TEST_F(StatePauseGateTest, WorkThatEndsInTimeKeepsItsResult) {
  auto timed = loop_.spawn(pause_aware_timeout(gate_, 60s, work(59s)));
  loop_.poll();
  advance(59s);
  ASSERT_TRUE(timed.is_finished());
  auto result = loop_.run(timed.join());
  ASSERT_TRUE(result && *result && **result);
  EXPECT_EQ(***result, 7);
}

TEST_F(StatePauseGateTest, APauseBetweenDeadlineChecksStillCounts) {
  // Parked and resumed while the deadline sleep runs: the deadline moves on.
  auto timed = loop_.spawn(pause_aware_timeout(gate_, 60s, work(1h)));
  loop_.poll();
  gate_->set_pause_requested(true);
  auto parked = loop_.spawn(gate_->checkpoint());
  loop_.poll();
  advance(30s);
  gate_->set_pause_requested(false);
  loop_.poll();
  advance(59s);  // 89 s
  EXPECT_FALSE(timed.is_finished());
  // The sleep set for 60 s woke, found 30 s of paused time and slept on until 90 s.
  advance(1s);  // 90 s
  EXPECT_TRUE(timed.is_finished());
}

TEST_F(StatePauseGateTest, OverlappingWaitsCountOnce) {
  gate_->set_pause_requested(true);
  auto first = loop_.spawn(gate_->checkpoint());
  loop_.poll();
  advance(5s);
  auto second = loop_.spawn(gate_->checkpoint());
  loop_.poll();
  advance(10s);
  gate_->set_pause_requested(false);
  loop_.poll();
  EXPECT_TRUE(first.is_finished());
  EXPECT_TRUE(second.is_finished());
  // The waits last 15 s and 10 s; added up they would give 25 s, but the second falls inside the
  // first.
  EXPECT_EQ(gate_->paused_total(), 15s);
}

TEST_F(StatePauseGateTest, WithoutARequestACheckpointPassesAtOnce) {
  auto receiver = gate_->watch_parked();
  auto passed = loop_.spawn(gate_->checkpoint());
  loop_.poll();
  EXPECT_TRUE(passed.is_finished());
  EXPECT_FALSE(gate_->is_parked());
  // The checkpoint returns before it touches the parked flag, so watchers are not woken for
  // nothing.
  EXPECT_FALSE(receiver.has_changed());
}

TEST_F(StatePauseGateTest, ResetReleasesAWaitAndForgetsPausedTime) {
  auto parked_flag = gate_->watch_parked();
  gate_->set_pause_requested(true);
  auto parked = loop_.spawn(gate_->checkpoint());
  loop_.poll();
  EXPECT_TRUE(parked_flag.borrow_and_update());
  advance(8s);
  gate_->reset();
  loop_.poll();
  EXPECT_TRUE(parked.is_finished());
  EXPECT_FALSE(gate_->pause_requested());
  EXPECT_FALSE(parked_flag.borrow());
  // The released checkpoint still runs its guard afterwards, but finds no park start and adds
  // nothing; otherwise the 8 s would come back.
  EXPECT_EQ(gate_->paused_total(), 0s);
}

TEST_F(StatePauseGateTest, ACancelledWaitEndsThePark) {
  gate_->set_pause_requested(true);
  auto parked = loop_.spawn(gate_->checkpoint());
  loop_.poll();
  advance(4s);
  // Destroys the waiting frame, whose guard closes the park although the pause is still requested.
  parked.abort();
  loop_.poll();
  EXPECT_FALSE(gate_->is_parked());
  EXPECT_EQ(gate_->paused_total(), 4s);
  // Whoever waited for the park to end is let go.
  auto waiter = loop_.spawn(gate_->wait_while_parked());
  loop_.poll();
  EXPECT_TRUE(waiter.is_finished());
}

}  // namespace
}  // namespace corvane::state
