#include "runtime/async_mutex.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/mpsc.h"
#include "runtime/test_loop.h"

namespace corvane::runtime {
namespace {

namespace asio = boost::asio;
using test::TestLoop;

// Takes the lock, notes `name`, and holds it until `release` gets a value.
asio::awaitable<void> hold(AsyncMutex& mutex, std::string name, std::vector<std::string>& order,
                           Receiver<int>& release) {
  auto held = co_await mutex.lock();
  order.push_back(name);
  (void)co_await release.receive();
}

struct Holder {
  explicit Holder(TestLoop& loop, AsyncMutex& mutex, std::string name, std::vector<std::string>& order)
      : channel(unbounded_channel<int>()), task(loop.spawn(hold(mutex, std::move(name), order, channel.second))) {}
  void release() { (void)channel.first.send(1); }
  std::pair<UnboundedSender<int>, Receiver<int>> channel;
  JoinHandle<void> task;
};

TEST(RuntimeAsyncMutex, OneHolderAtATimeInArrivalOrder) {
  TestLoop loop;
  AsyncMutex mutex;
  std::vector<std::string> order;
  Holder a(loop, mutex, "a", order);
  loop.poll();
  Holder b(loop, mutex, "b", order);
  loop.poll();
  Holder c(loop, mutex, "c", order);
  loop.poll();
  EXPECT_EQ(order, (std::vector<std::string>{"a"}));
  EXPECT_FALSE(mutex.try_lock());

  a.release();
  loop.poll();
  // Handed to b, not to a newcomer that asks at the same moment.
  EXPECT_FALSE(mutex.try_lock());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  b.release();
  loop.poll();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  c.release();
  loop.poll();
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock());
}

TEST(RuntimeAsyncMutex, CancelledWaiterPassesItsTurnOn) {
  TestLoop loop;
  AsyncMutex mutex;
  std::vector<std::string> order;
  Holder a(loop, mutex, "a", order);
  loop.poll();
  Holder b(loop, mutex, "b", order);
  Holder c(loop, mutex, "c", order);
  loop.poll();

  // b is handed the lock and aborted before it runs again.
  a.release();
  b.task.abort();
  loop.poll();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c"}));
  c.release();
  loop.poll();
  EXPECT_FALSE(mutex.is_locked());

  // A waiter aborted while it still waits leaves the queue.
  Holder d(loop, mutex, "d", order);
  loop.poll();
  Holder e(loop, mutex, "e", order);
  loop.poll();
  e.task.abort();
  loop.poll();
  d.release();
  loop.poll();
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "d"}));
}

}  // namespace
}  // namespace corvane::runtime
