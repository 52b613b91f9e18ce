#include "runtime/watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/test_loop.h"

namespace corvane::runtime {
namespace {

namespace asio = boost::asio;
using test::TestLoop;

// Records the value after each change until the sender is gone.
asio::awaitable<std::vector<int>> observe(WatchReceiver<int>& rx) {
  std::vector<int> seen;
  while (co_await rx.changed()) seen.push_back(rx.borrow_and_update());
  co_return seen;
}

TEST(RuntimeWatch, ReceiverSeesOnlyTheNewestValue) {
  TestLoop loop;
  auto [tx, rx] = watch_channel<int>(0);
  EXPECT_FALSE(rx.has_changed());
  auto watcher = loop.spawn(observe(rx));
  loop.poll();
  tx.send(1);
  tx.send(2);
  tx.send(3);
  loop.poll();  // one wake for the three sends
  tx.send(4);
  loop.poll();
  { auto gone = std::move(tx); }
  loop.poll();
  EXPECT_EQ(loop.join(watcher), std::vector<int>({3, 4}));
}

TEST(RuntimeWatch, UnseenValueIsDeliveredBeforeClosed) {
  TestLoop loop;
  auto [tx, rx] = watch_channel<std::string>("idle");
  tx.send("busy");
  { auto gone = std::move(tx); }
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow(), "busy");
  EXPECT_TRUE(rx.has_changed());  // borrow() does not mark it seen
  EXPECT_TRUE(loop.run(rx.changed()).value());
  EXPECT_FALSE(loop.run(rx.changed()).value());  // closed, nothing newer
}

TEST(RuntimeWatch, EachReceiverKeepsItsOwnSeenVersion) {
  TestLoop loop;
  auto [tx, rx] = watch_channel<int>(0);
  tx.send(1);
  auto late = tx.subscribe();  // 1 counts as seen here
  auto copy = rx;              // 1 still unseen, as for rx
  EXPECT_FALSE(late.has_changed());
  EXPECT_EQ(late.borrow(), 1);
  EXPECT_EQ(copy.borrow_and_update(), 1);
  EXPECT_FALSE(copy.has_changed());
  EXPECT_TRUE(rx.has_changed());
}

}  // namespace
}  // namespace corvane::runtime
