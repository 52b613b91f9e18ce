/*
 * Drives channels by hand on a TestLoop: a test spawns coroutines that wait in send or receive,
 * polls so they get as far as that wait, changes the channel from plain code, then polls again to
 * see who woke. The poll before each change matters, because without it a task might not be parked
 * yet. try_send and try_receive act at once and need no poll.
 */
#include "runtime/mpsc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/oneshot.h"
#include "runtime/test_loop.h"

namespace corvane::runtime {
namespace {

namespace asio = boost::asio;
using test::TestLoop;

asio::awaitable<std::optional<int>> receive_one(Receiver<int>& rx) { co_return co_await rx.receive(); }

// Finishes only at nullopt, so with an open channel and a live sender it stays parked. Holds rx by
// reference, so the receiver must outlive the task.
asio::awaitable<std::vector<int>> drain(Receiver<int>& rx) {
  std::vector<int> got;
  while (auto v = co_await rx.receive()) got.push_back(*v);
  co_return got;
}

// The task owns its own Sender copy, which counts as a live sender; false means the send was
// refused.
asio::awaitable<bool> send_one(Sender<int> tx, int v) { co_return (co_await tx.send(v)).has_value(); }

TEST(RuntimeBounded, FullChannelRefusesThenTakesAfterReceive) {
  TestLoop loop;
  auto [tx, rx] = bounded_channel<std::string>(2);
  ASSERT_TRUE(tx.try_send("a"));
  ASSERT_TRUE(tx.try_send("b"));

  auto full = tx.try_send("c");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, TrySendCode::Full);
  EXPECT_EQ(full.error().value, "c");

  EXPECT_EQ(rx.try_receive(), "a");
  EXPECT_TRUE(tx.try_send("c"));
  EXPECT_EQ(rx.try_receive(), "b");
  EXPECT_EQ(rx.try_receive(), "c");
  // Empty rather than Closed, because tx is still alive.
  EXPECT_EQ(rx.try_receive().error(), TryReceiveError::Empty);
}

TEST(RuntimeBounded, SendWaitsForRoomInOrder) {
  TestLoop loop;
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  auto second = loop.spawn(send_one(tx, 2));
  auto third = loop.spawn(send_one(tx, 3));
  loop.poll();
  EXPECT_FALSE(second.is_finished());
  EXPECT_FALSE(third.is_finished());

  // Taking 1 makes room for one value: the first waiter puts 2 in, the buffer is full again, and
  // the third send stays parked.
  EXPECT_EQ(rx.try_receive(), 1);
  loop.poll();
  EXPECT_TRUE(second.is_finished());
  EXPECT_FALSE(third.is_finished());
  EXPECT_EQ(rx.try_receive(), 2);
  loop.poll();
  EXPECT_EQ(rx.try_receive(), 3);
  EXPECT_EQ(loop.join(second), true);
  EXPECT_EQ(loop.join(third), true);
}

TEST(RuntimeBounded, RoomGoesToTheNextSenderWhenTheWokenOneIsAborted) {
  TestLoop loop;
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  auto aborted = loop.spawn(send_one(tx, 2));
  auto patient = loop.spawn(send_one(tx, 3));
  loop.poll();
  aborted.abort();
  EXPECT_EQ(rx.try_receive(), 1);  // wakes the first waiter, which is going away
  loop.poll();
  EXPECT_EQ(loop.join(aborted).error().code, JoinError::Code::Aborted);
  // Holds only if the aborted waiter's wake-up passes on; otherwise this send would stay parked
  // although there is room.
  EXPECT_EQ(loop.join(patient), true);
  EXPECT_EQ(rx.try_receive(), 3);
}

TEST(RuntimeBounded, CloseFailsSendsButKeepsBufferedValues) {
  TestLoop loop;
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  auto waiting = loop.spawn(send_one(tx, 2));
  loop.poll();
  ASSERT_FALSE(waiting.is_finished());

  rx.close();
  loop.poll();
  EXPECT_EQ(loop.join(waiting), false);  // the parked send woke up refused
  EXPECT_TRUE(tx.is_closed());
  auto refused = tx.try_send(3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, TrySendCode::Closed);
  EXPECT_EQ(refused.error().value, 3);

  // Ends although tx is alive: the channel is closed, and the refused 2 never entered the buffer.
  EXPECT_EQ(loop.run(drain(rx)), std::vector<int>{1});
}

TEST(RuntimeBounded, ReceiveEndsOnlyWhenTheLastSenderIsGone) {
  TestLoop loop;
  auto [tx, rx] = bounded_channel<int>(4);
  // Held in an optional so that reset() can end this sender at a chosen point.
  auto copy = std::make_optional(tx);
  ASSERT_TRUE(copy->try_send(7));
  auto reader = loop.spawn(drain(rx));
  loop.poll();

  { auto gone = std::move(tx); }
  loop.poll();
  EXPECT_FALSE(reader.is_finished());  // one copy is still alive

  ASSERT_TRUE(copy->try_send(8));
  // The 8 may still be buffered when the sender count reaches zero; receive looks at the queue
  // before the count, so it is delivered first.
  copy.reset();
  loop.poll();
  EXPECT_EQ(loop.join(reader), std::vector<int>({7, 8}));
}

TEST(RuntimeBounded, AbortedReceiveTakesNothing) {
  TestLoop loop;
  auto [tx, rx] = bounded_channel<int>(1);
  auto reader = loop.spawn(receive_one(rx));
  loop.poll();
  reader.abort();
  // Sending only queues the value and notifies; the receive would take it after resuming, so an
  // aborted one leaves 5 behind.
  ASSERT_TRUE(tx.try_send(5));  // lands while the abort is on its way
  loop.poll();
  auto r = loop.join(reader);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, JoinError::Code::Aborted);
  EXPECT_EQ(rx.try_receive(), 5);
}

TEST(RuntimeUnbounded, SendsNeverWaitAndFailOnlyWithoutReceiver) {
  TestLoop loop;
  auto [tx, rx] = unbounded_channel<int>();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(i));
  auto other = tx;
  { auto gone = std::move(tx); }
  // The moved-from rx holds no state, so reset() below is what closes the channel, dropping the
  // 999 values left.
  auto receiver = std::make_optional(std::move(rx));
  EXPECT_EQ(receiver->try_receive(), 0);
  receiver.reset();

  EXPECT_TRUE(other.is_closed());
  auto r = other.send(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value, 1);
}

asio::awaitable<std::expected<int, ChannelClosed>> await_reply(OneshotReceiver<int> reply) {
  co_return co_await reply.receive();
}

TEST(RuntimeUnbounded, DroppedReceiverReleasesBufferedValues) {
  // A queued request carrying its reply channel: dropping the queue must
  // answer the requester with ChannelClosed instead of leaving it waiting.
  TestLoop loop;
  auto [tx, rx] = unbounded_channel<OneshotSender<int>>();
  auto [reply, answer] = oneshot_channel<int>();
  ASSERT_TRUE(tx.send(std::move(reply)));
  auto requester = loop.spawn(await_reply(std::move(answer)));
  loop.poll();
  ASSERT_FALSE(requester.is_finished());

  { auto gone = std::move(rx); }
  loop.poll();
  // Two layers: r says the task ran to its end, *r is the reply, here ChannelClosed.
  auto r = loop.join(requester);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST(RuntimeUnbounded, ReceiveDrainsThenEnds) {
  TestLoop loop;
  auto [tx, rx] = unbounded_channel<int>();
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  { auto gone = std::move(tx); }
  EXPECT_EQ(loop.run(drain(rx)), std::vector<int>({1, 2}));
  // Closed, not Empty: the queue is drained and no sender is left.
  EXPECT_EQ(rx.try_receive().error(), TryReceiveError::Closed);
}

}  // namespace
}  // namespace corvane::runtime
