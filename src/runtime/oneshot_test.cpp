/*
 * Checks how a oneshot channel ends: value delivered, sender dropped unsent, or receiver gone
 * before the send. Waiting receives are parked by a poll first, so that the send or drop has
 * someone to wake.
 */
#include "runtime/oneshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/test_loop.h"

namespace corvane::runtime {
namespace {

namespace asio = boost::asio;
using test::TestLoop;

// Borrows the receiver, so a test can receive from it again afterwards.
asio::awaitable<std::expected<std::string, ChannelClosed>> receive(OneshotReceiver<std::string>& rx) {
  co_return co_await rx.receive();
}

TEST(RuntimeOneshot, DeliversOnceToAWaitingReceiver) {
  TestLoop loop;
  auto [tx, rx] = oneshot_channel<std::string>();
  auto waiting = loop.spawn(receive(rx));
  loop.poll();
  ASSERT_FALSE(waiting.is_finished());

  EXPECT_FALSE(tx.is_closed());
  ASSERT_TRUE(tx.send("reply"));
  loop.poll();
  auto r = loop.join(waiting);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "reply");
  // The value was taken: a second receive reports the end.
  EXPECT_FALSE(loop.run(receive(rx)).value());
}

TEST(RuntimeOneshot, SenderDroppedUnsentWakesReceiverWithClosed) {
  TestLoop loop;
  auto [tx, rx] = oneshot_channel<std::string>();
  auto waiting = loop.spawn(receive(rx));
  loop.poll();
  { auto gone = std::move(tx); }
  loop.poll();
  auto r = loop.join(waiting);
  // The task itself ended normally; the ChannelClosed is in the inner result.
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST(RuntimeOneshot, SendFailsWhenReceiverIsGone) {
  auto [tx, rx] = oneshot_channel<std::unique_ptr<int>>();
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  // A move-only value shows that a refused send hands back the object itself: the pointer to 4
  // returns inside the error.
  auto r = tx.send(std::make_unique<int>(4));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().value);
  EXPECT_EQ(*r.error().value, 4);
}

}  // namespace
}  // namespace corvane::runtime
