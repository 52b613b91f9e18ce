/*
 * Exercises an outbound channel that has two lanes: a queue with room for 32 messages, and a slot
 * that keeps just the newest state snapshot. Senders feed either lane, and one receiver drains
 * both through next(), which gives queued messages ahead of the state and an empty optional once
 * both lanes have ended. The fixture's helpers run the receiver on a threaded runtime and turn
 * each outcome into a short string, so that whole sequences can be compared. One test polls a loop
 * by hand instead, to fix the order of an abort and two sends.
 */
#include "ui/outbound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/test_loop.h"
#include "runtime/timeout.h"
#include "ui/app_state.h"

namespace corvane::ui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Stands in for the wire protocol's message: a text, or a state update.
struct Msg {
  std::variant<std::string, StateUpdate> value;

  [[nodiscard]] bool is_state() const { return std::holds_alternative<StateUpdate>(value); }
  [[nodiscard]] static Msg from_state(StateUpdate update) { return Msg{std::move(update)}; }
  [[nodiscard]] static Msg text(std::string s) { return Msg{std::move(s)}; }
};
static_assert(OutboundMessageType<Msg>);

// What next() gave: the text, "state:<history_epoch>[@from]", or "end".
std::string describe(const std::optional<Msg>& msg) {
  // An empty optional is the end of the channel, so it is handled before msg->value is touched.
  if (!msg) return "end";
  if (const auto* s = std::get_if<std::string>(&msg->value)) return *s;
  const auto& update = std::get<StateUpdate>(msg->value);
  std::string out = "state:" + std::to_string(update.state->history_epoch);
  // Epoch 5 with messages_from 9 gives "state:5@9"; without messages_from the suffix is left off.
  if (update.messages_from) out += "@" + std::to_string(*update.messages_from);
  return out;
}

// Each call allocates a new AppState with the returned pointer as its one owner; the use_count()
// check in SendsFailOnceTheWriterIsGone relies on that.
SharedAppState snapshot(std::uint64_t epoch) {
  AppState state;
  state.history_epoch = epoch;  // tells the snapshots apart
  return std::make_shared<const AppState>(std::move(state));
}

using Tx = OutboundTx<Msg>;
using Rx = OutboundRx<Msg>;

// next(), or "waiting" when nothing came within a short while.
asio::awaitable<std::string> next_or_waiting(Rx& rx) {
  // Two layers come back: the outer one is empty when the 20 ms ran out, the inner optional when
  // the channel ended. The timer gives up the pending next(), so later reads rely on an abandoned
  // call taking nothing.
  auto r = co_await runtime::timeout(20ms, rx.next());
  co_return r ? describe(*r) : "waiting";
}

asio::awaitable<std::vector<std::string>> take(Rx& rx, std::size_t count) {
  std::vector<std::string> out;
  // "waiting" and "end" do not stop the loop, so the result has count entries, and each "waiting"
  // costs about 20 ms.
  for (std::size_t i = 0; i < count; ++i) out.push_back(co_await next_or_waiting(rx));
  co_return out;
}

class UiOutboundTest : public testing::Test {
 protected:
  std::vector<std::string> take_now(Rx& rx, std::size_t count) { return rt_.block_on(take(rx, count)).value(); }

  // Several workers let a spawned next() run while the test thread goes on publishing.
  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 4}};
};

using Strings = std::vector<std::string>;

TEST_F(UiOutboundTest, ThirtyTwoQueuedThenRefused) {
  auto [tx, rx] = outbound_channel<Msg>();
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(tx.try_send(Msg::text(std::to_string(i)))) << i;
  EXPECT_FALSE(tx.try_send(Msg::text("33rd")));
  Strings want;
  for (int i = 0; i < 32; ++i) want.push_back(std::to_string(i));
  want.push_back("waiting");
  // The 33rd read finds nothing: the refused message was dropped, not held back for later.
  EXPECT_EQ(take_now(rx, 33), want);
  // Each place is free again as soon as next() took its message.
  EXPECT_TRUE(tx.try_send(Msg::text("again")));
  EXPECT_EQ(take_now(rx, 1), Strings{"again"});
}

TEST_F(UiOutboundTest, SendTellsFullFromClosed) {
  auto [tx, rx] = outbound_channel<Msg>();
  auto queue = tx.queue_sender();
  for (int i = 0; i < 32; ++i) ASSERT_EQ(queue.send(Msg::text("x")), QueueOutcome::Queued);
  EXPECT_EQ(queue.send(Msg::text("full")), QueueOutcome::Full);
  // The queue is full at this point, yet a state gives Closed and not Full, because this lane does
  // not take states however much room it has.
  EXPECT_EQ(queue.send(Msg::from_state({snapshot(1), {}})), QueueOutcome::Closed);
  EXPECT_EQ(take_now(rx, 1), Strings{"x"});
  EXPECT_EQ(queue.send(Msg::text("room again")), QueueOutcome::Queued);
  { Rx gone = std::move(rx); }
  // The queue holds 32 again (31 left plus "room again"), so Closed here also shows that a
  // receiver that is gone outranks a lack of room.
  EXPECT_EQ(queue.send(Msg::text("late")), QueueOutcome::Closed);
}

TEST_F(UiOutboundTest, StateMessagesAreNeverQueued) {
  auto [tx, rx] = outbound_channel<Msg>();
  // All 32 places are free, so the refusal is about the kind of message; the read below shows that
  // it was not passed on to the slot either.
  EXPECT_FALSE(tx.try_send(Msg::from_state(StateUpdate{snapshot(1), std::nullopt})));
  EXPECT_EQ(take_now(rx, 1), Strings{"waiting"});
}

TEST_F(UiOutboundTest, QueuedMessagesComeBeforeTheLatestState) {
  auto [tx, rx] = outbound_channel<Msg>();
  // The state goes in first on purpose: it still comes out last, so the lane decides and not the
  // time of arrival.
  ASSERT_TRUE(tx.publish_state(snapshot(1)));
  ASSERT_TRUE(tx.try_send(Msg::text("a")));
  ASSERT_TRUE(tx.try_send(Msg::text("b")));
  EXPECT_EQ(take_now(rx, 4), (Strings{"a", "b", "state:1", "waiting"}));
}

TEST_F(UiOutboundTest, RepeatedStatesCollapseToTheNewest) {
  auto [tx, rx] = outbound_channel<Msg>();
  ASSERT_TRUE(tx.publish_state(snapshot(1)));
  ASSERT_TRUE(tx.publish_state(snapshot(2)));
  EXPECT_EQ(take_now(rx, 2), (Strings{"state:2", "waiting"}));

  auto slot = tx.state_sender();
  // Both handles write the same slot. The last update replaces the earlier ones whole: its own 9
  // comes through, not a merge with the 4 and 7 before it.
  ASSERT_TRUE(slot.publish(StateUpdate{snapshot(3), 4}));
  ASSERT_TRUE(tx.publish(StateUpdate{snapshot(4), 7}));
  ASSERT_TRUE(slot.publish(StateUpdate{snapshot(5), 9}));
  EXPECT_EQ(take_now(rx, 2), (Strings{"state:5@9", "waiting"}));
}

TEST_F(UiOutboundTest, ANullSnapshotEmptiesTheSlot) {
  auto [tx, rx] = outbound_channel<Msg>();
  auto copy = tx;
  ASSERT_TRUE(tx.publish_state(snapshot(1)));
  ASSERT_TRUE(tx.publish_state(nullptr));
  EXPECT_EQ(take_now(rx, 1), Strings{"waiting"});
  ASSERT_TRUE(copy.publish_state(snapshot(2)));
  ASSERT_TRUE(copy.publish_state(nullptr));
  { auto gone = std::move(tx); }
  { auto gone = std::move(copy); }
  EXPECT_EQ(take_now(rx, 1), Strings{"end"});  // the emptied slot is not waited on
}

TEST_F(UiOutboundTest, SharesTheSnapshotWithoutCopying) {
  auto [tx, rx] = outbound_channel<Msg>();
  const SharedAppState published = snapshot(1);
  ASSERT_TRUE(tx.publish_state(published));
  auto msg = rt_.block_on(rx.next()).value();
  ASSERT_TRUE(msg && msg->is_state());
  // Equal addresses show that the reader holds the published object itself; comparing contents
  // would pass for a copy as well.
  EXPECT_EQ(std::get<StateUpdate>(msg->value).state.get(), published.get());
}

TEST_F(UiOutboundTest, AWaitingNextIsWokenByAPublish) {
  auto [tx, rx] = outbound_channel<Msg>();
  // The receiver is a parameter because a coroutine's frame keeps its parameters, while captures
  // live in the lambda object. It is a reference, so rx must outlive the task.
  auto once = [](Rx& r) -> asio::awaitable<std::string> { co_return describe(co_await r.next()); };
  auto writer = rt_.spawn(once(rx));
  std::this_thread::sleep_for(5ms);  // most likely parked by now; it finds the state either way
  EXPECT_FALSE(writer.is_finished());
  ASSERT_TRUE(tx.publish_state(snapshot(8)));
  EXPECT_EQ(rt_.block_on(writer.join()).value().value(), "state:8");
}

TEST_F(UiOutboundTest, EndsOnlyWhenBothLanesHaveEnded) {
  {
    // The last sender goes with two messages and an unseen state still in.
    auto [tx, rx] = outbound_channel<Msg>();
    ASSERT_TRUE(tx.try_send(Msg::text("a")));
    ASSERT_TRUE(tx.publish_state(snapshot(1)));
    ASSERT_TRUE(tx.try_send(Msg::text("b")));
    { auto gone = std::move(tx); }
    // The state was published between the two texts and still follows both. Calling next() past
    // the end is allowed and gives the end again.
    EXPECT_EQ(take_now(rx, 5), (Strings{"a", "b", "state:1", "end", "end"}));
  }
  {
    // Only the slot's side remains: states keep coming after the queue ended.
    auto [tx, rx] = outbound_channel<Msg>();
    auto slot = std::make_optional(tx.state_sender());
    ASSERT_TRUE(tx.try_send(Msg::text("a")));
    { auto gone = std::move(tx); }
    // The queue lane has ended by now, so "waiting" instead of "end" shows that the slot's sender
    // alone keeps next() pending.
    EXPECT_EQ(take_now(rx, 2), (Strings{"a", "waiting"}));
    ASSERT_TRUE(slot->publish_state(snapshot(2)));
    EXPECT_EQ(take_now(rx, 2), (Strings{"state:2", "waiting"}));
    ASSERT_TRUE(slot->publish_state(snapshot(3)));
    slot.reset();
    EXPECT_EQ(take_now(rx, 2), (Strings{"state:3", "end"}));
  }
  {
    // Only the queue's side remains: messages keep coming after the slot ended.
    auto [tx, rx] = outbound_channel<Msg>();
    auto queue = std::make_optional(tx.queue_sender());
    ASSERT_TRUE(tx.publish_state(snapshot(1)));
    { auto gone = std::move(tx); }
    EXPECT_EQ(take_now(rx, 2), (Strings{"state:1", "waiting"}));
    ASSERT_TRUE(queue->try_send(Msg::text("late")));
    EXPECT_EQ(take_now(rx, 2), (Strings{"late", "waiting"}));
    queue.reset();
    EXPECT_EQ(take_now(rx, 1), Strings{"end"});
  }
  {
    // Copies keep both lanes open until the last one goes.
    auto [tx, rx] = outbound_channel<Msg>();
    auto copy = std::make_optional(tx);
    { auto gone = std::move(tx); }
    EXPECT_EQ(take_now(rx, 1), Strings{"waiting"});
    ASSERT_TRUE(copy->try_send(Msg::text("x")));
    copy.reset();
    EXPECT_EQ(take_now(rx, 2), (Strings{"x", "end"}));
  }
}

TEST_F(UiOutboundTest, SendsFailOnceTheWriterIsGone) {
  auto [tx, rx] = outbound_channel<Msg>();
  ASSERT_TRUE(tx.try_send(Msg::text("queued")));
  { auto gone = std::move(rx); }
  // Only one of the 32 places is taken, so this fails because the receiver is gone and not for
  // lack of room.
  EXPECT_FALSE(tx.try_send(Msg::text("a")));
  const SharedAppState state = snapshot(1);
  EXPECT_FALSE(tx.publish_state(state));
  EXPECT_EQ(state.use_count(), 1);  // nothing kept a reference
}

TEST_F(UiOutboundTest, AnAbandonedNextLeavesEverythingForTheNext) {
  auto [tx, rx] = outbound_channel<Msg>();
  EXPECT_EQ(take_now(rx, 1), Strings{"waiting"});  // parked, then given up by its timer
  ASSERT_TRUE(tx.publish_state(snapshot(1)));
  ASSERT_TRUE(tx.try_send(Msg::text("a")));
  EXPECT_EQ(take_now(rx, 3), (Strings{"a", "state:1", "waiting"}));
}

TEST(UiOutbound, AbortArrivingWithTheMessageTakesNothing) {
  test::TestLoop loop;
  auto [tx, rx] = outbound_channel<Msg>();
  auto once = [](Rx& r) -> asio::awaitable<std::string> { co_return describe(co_await r.next()); };
  auto aborted = loop.spawn(once(rx));
  // Runs the task up to its wait in next(). The abort and both sends then happen before the loop
  // is polled again, so the second poll meets them together.
  loop.poll();
  aborted.abort();
  ASSERT_TRUE(tx.try_send(Msg::text("a")));  // both wake the parked next() on their way
  ASSERT_TRUE(tx.publish_state(snapshot(2)));
  loop.poll();
  EXPECT_EQ(loop.join(aborted).error().code, runtime::JoinError::Code::Aborted);
  EXPECT_EQ(loop.run(once(rx)), "a");
  EXPECT_EQ(loop.run(once(rx)), "state:2");
}

TEST_F(UiOutboundTest, ACancelledNextLosesNothing) {
  auto [tx, rx] = outbound_channel<Msg>();
  // A writer whose next() is abandoned again and again by a timer, as the
  // web writer's ping does, while a producer thread feeds both lanes.
  constexpr int kMessages = 300;
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};  // the writer ended: give up instead of retrying forever
  // The thread owns the sender, so the channel ends when its function object is destroyed, and
  // that end is what lets the writer leave its loop. The other captures are references, so join()
  // must come before they go.
  std::thread producer([&, tx = std::move(tx)]() mutable {
    for (int i = 0; i < kMessages; ++i) {
      while (!tx.try_send(Msg::text(std::to_string(i)))) {  // full: try again
        if (stop) return;
        std::this_thread::yield();
      }
      if (i % 7 == 0) (void)tx.publish_state(snapshot(static_cast<std::uint64_t>(i)));
      // The pauses let the writer drain the queue and wait on an empty channel, so that its timer
      // really cuts calls off.
      if (i % 50 == 0) std::this_thread::sleep_for(2ms);
    }
    (void)tx.publish_state(snapshot(kMessages));
    done = true;
  });
  auto writer = [&]() -> asio::awaitable<Strings> {
    Strings got;
    for (;;) {
      auto r = co_await runtime::timeout(100us, rx.next());
      if (!r) continue;  // abandoned while waiting
      if (!*r) break;
      got.push_back(describe(*r));
    }
    co_return got;
  };
  const Strings got = rt_.block_on(writer()).value();
  // Set before join(): if the writer ended early, a producer retrying against a full queue would
  // otherwise never return.
  stop = true;
  producer.join();
  ASSERT_TRUE(done);

  std::vector<int> texts;
  std::vector<std::uint64_t> states;
  for (const auto& g : got) {
    if (g.starts_with("state:")) {
      // Skips the six characters of "state:", so "state:294" gives 294.
      states.push_back(std::stoull(g.substr(6)));
    } else {
      texts.push_back(std::stoi(g));
    }
  }
  std::vector<int> want(kMessages);
  for (int i = 0; i < kMessages; ++i) want[i] = i;
  EXPECT_EQ(texts, want);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), static_cast<std::uint64_t>(kMessages));  // the newest is never lost
  // States may be skipped but not reordered, so the check is for rising epochs rather than an
  // exact list.
  EXPECT_TRUE(std::is_sorted(states.begin(), states.end()));
  EXPECT_EQ(std::adjacent_find(states.begin(), states.end()), states.end());  // each at most once
}

TEST_F(UiOutboundTest, CopiesFromManyThreadsKeepTheirOwnOrder) {
  auto [tx, rx] = outbound_channel<Msg>();
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([t, &stop, copy = tx]() mutable {
      for (int i = 0; i < kEach; ++i) {
        while (!copy.try_send(Msg::text(std::to_string(t) + ":" + std::to_string(i)))) {
          if (stop) return;
          std::this_thread::yield();
        }
      }
    });
  }
  { auto gone = std::move(tx); }
  // No timer guards this loop. It ends when next() gives an empty optional, which needs the
  // original sender gone as well as the four copies.
  auto drain = [&]() -> asio::awaitable<Strings> {
    Strings got;
    while (auto msg = co_await rx.next()) got.push_back(describe(msg));
    co_return got;
  };
  const Strings got = rt_.block_on(drain()).value();
  stop = true;
  for (auto& p : producers) p.join();

  // Holds the index expected next from each thread. "2:17" must arrive when next[2] is 17; how the
  // threads interleave does not matter.
  std::vector<int> next(kThreads, 0);
  for (const auto& g : got) {
    const int t = std::stoi(g.substr(0, g.find(':')));
    EXPECT_EQ(std::stoi(g.substr(g.find(':') + 1)), next[t]++) << g;
  }
  // Catches messages missing from a thread's tail, which the running comparison cannot see.
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

}  // namespace
}  // namespace corvane::ui
