/*
 * Raises real signals in the test process and checks what a watch hands to its waits, with the
 * test thread polling the loop by hand. Signals are raised only once a watch exists, because
 * SIGUSR1 and SIGUSR2 end the process by default. Waits run as spawned tasks and are read back
 * through join.
 */
#include "runtime/signal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include "runtime/test_loop.h"

namespace corvane::runtime {
namespace {

// The signal reaches the loop through Asio's self-pipe; a few polls take it in.
template <class T>
void poll_until_done(test::TestLoop& loop, JoinHandle<T>& handle) {
  // The bound turns a signal that never arrives into a failed join instead of a hang.
  for (int i = 0; i < 100 && !handle.is_finished(); ++i) loop.poll();
}

TEST(RuntimeSignal, DeliveriesReachWaitsEvenWhenNobodyWaitedYet) {
  test::TestLoop loop;
  auto watch = SignalWatch::create(loop.executor(), {SIGUSR1, SIGUSR2});
  ASSERT_TRUE(watch);
  // Raised before anyone waits: kept for the first wait.
  ASSERT_EQ(std::raise(SIGUSR2), 0);
  auto first = loop.spawn(watch->wait());
  poll_until_done(loop, first);
  auto got = loop.join(first);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, SIGUSR2);

  auto second = loop.spawn(watch->wait());
  loop.poll();
  // The one SIGUSR2 was used up by the first wait, so this one must park.
  EXPECT_FALSE(second.is_finished());
  ASSERT_EQ(std::raise(SIGUSR1), 0);
  poll_until_done(loop, second);
  auto got2 = loop.join(second);
  ASSERT_TRUE(got2 && *got2);
  EXPECT_EQ(**got2, SIGUSR1);
}

TEST(RuntimeSignal, DroppingTheWatchEndsAWaitWithNone) {
  test::TestLoop loop;
  auto created = SignalWatch::create(loop.executor(), {SIGUSR1});
  ASSERT_TRUE(created);
  // The optional lets reset() destroy the watch while its wait is still parked.
  std::optional<SignalWatch> watch(std::move(*created));
  auto waiting = loop.spawn(watch->wait());
  loop.poll();
  watch.reset();
  poll_until_done(loop, waiting);
  auto got = loop.join(waiting);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
}

TEST(RuntimeSignal, AnInvalidSignalIsRefused) {
  test::TestLoop loop;
  auto watch = SignalWatch::create(loop.executor(), {-3});
  ASSERT_FALSE(watch);
  EXPECT_NE(watch.error().message.find("cannot watch signal -3"), std::string::npos);
}

}  // namespace
}  // namespace corvane::runtime
