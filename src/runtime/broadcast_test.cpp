/*
 * Checks the broadcast channel through a reader coroutine that turns everything a receiver reports
 * into a list of strings. TestLoop runs the readers, and its poll() calls fix how sends and
 * receives interleave. The reader ends only on Closed, so the tests that use it move the senders
 * into a scope that destroys them before collecting a list.
 */
#include "runtime/broadcast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/test_loop.h"

namespace corvane::runtime {
namespace {

namespace asio = boost::asio;
using test::TestLoop;

// Receives until Closed, writing values as "v" and lags as "lagged N".
asio::awaitable<std::vector<std::string>> log_all(BroadcastReceiver<int>& rx) {
  std::vector<std::string> seen;
  for (;;) {
    // A lag is logged and reading goes on, since the receiver then continues with the oldest kept
    // value; only Closed ends the loop.
    auto r = co_await rx.receive();
    if (r) {
      seen.push_back(std::to_string(*r));
    } else if (r.error().code == BroadcastError::Code::Lagged) {
      seen.push_back("lagged " + std::to_string(r.error().skipped));
    } else {
      co_return seen;
    }
  }
}

TEST(RuntimeBroadcast, EveryReceiverSeesEveryValueFromItsSubscription) {
  TestLoop loop;
  auto [tx, first] = broadcast_channel<int>(8);
  ASSERT_EQ(tx.send(1), 1u);
  // Value 1 is already numbered 0, so this receiver starts at number 1 and its log begins with
  // "2".
  auto second = tx.subscribe();
  auto a = loop.spawn(log_all(first));
  auto b = loop.spawn(log_all(second));
  loop.poll();  // both parked after what they could read

  EXPECT_EQ(tx.send(2), 2u);
  loop.poll();
  EXPECT_EQ(tx.send(3), 2u);
  { auto gone = std::move(tx); }
  loop.poll();
  EXPECT_EQ(loop.join(a), std::vector<std::string>({"1", "2", "3"}));
  EXPECT_EQ(loop.join(b), std::vector<std::string>({"2", "3"}));
}

TEST(RuntimeBroadcast, LaggingReceiverLosesTheOldestAndContinues) {
  TestLoop loop;
  // After five sends the channel holds numbers 3 and 4 (values 4 and 5), while this receiver still
  // wants number 0: 3 - 0 = 3 lost.
  auto [tx, slow] = broadcast_channel<int>(2);
  auto fast = tx.subscribe();
  auto keeping_up = loop.spawn(log_all(fast));
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(tx.send(i));
    loop.poll();  // only the fast receiver runs
  }
  { auto gone = std::move(tx); }
  loop.poll();
  EXPECT_EQ(loop.join(keeping_up), std::vector<std::string>({"1", "2", "3", "4", "5"}));
  // Capacity 2 kept 4 and 5: the slow one lost 1 to 3.
  EXPECT_EQ(loop.run(log_all(slow)), std::vector<std::string>({"lagged 3", "4", "5"}));
}

TEST(RuntimeBroadcast, SendWithoutReceiversFailsAndKeepsNothing) {
  TestLoop loop;
  auto [tx, rx] = broadcast_channel<int>(4);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.receiver_count(), 0u);
  // The refused value is not stored, so the later subscriber starts at number 0 and reads 10
  // first.
  auto r = tx.send(9);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value, 9);

  auto late = tx.subscribe();
  ASSERT_TRUE(tx.send(10));
  { auto gone = std::move(tx); }
  EXPECT_EQ(loop.run(log_all(late)), std::vector<std::string>({"10"}));
}

TEST(RuntimeBroadcast, ClosedOnlyAfterCatchingUpWithEverySender) {
  TestLoop loop;
  auto [tx, rx] = broadcast_channel<int>(4);
  // The copy counts as a second sender, so dropping the original alone does not close the channel.
  auto copy = tx;
  ASSERT_TRUE(tx.send(1));
  { auto gone = std::move(tx); }
  auto reader = loop.spawn(log_all(rx));
  loop.poll();
  EXPECT_FALSE(reader.is_finished());  // a sender copy is alive
  ASSERT_TRUE(copy.send(2));
  { auto gone = std::move(copy); }
  loop.poll();
  EXPECT_EQ(loop.join(reader), std::vector<std::string>({"1", "2"}));
}

}  // namespace
}  // namespace corvane::runtime
