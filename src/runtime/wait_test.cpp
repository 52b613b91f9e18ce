// Cancelled waits as values: park() with throwing off, each runtime Wait
// losing a race, and a race cancelled as a whole.
#include "runtime/wait.h"

#include <dlfcn.h>
#include <unwind.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/broadcast.h"
#include "runtime/cancellation_token.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"
#include "runtime/race.h"
#include "runtime/test_loop.h"
#include "runtime/wait_list.h"
#include "runtime/watch.h"

// Every throw, rethrow and rethrow_exception starts its unwinding here; this
// program's definition comes first, so it counts them all.
namespace {
std::atomic<int> g_unwinds{0};
}  // namespace

extern "C" _Unwind_Reason_Code _Unwind_RaiseException(_Unwind_Exception* e) {
  using Raise = _Unwind_Reason_Code (*)(_Unwind_Exception*);
  static const auto real = reinterpret_cast<Raise>(dlsym(RTLD_NEXT, "_Unwind_RaiseException"));
  g_unwinds.fetch_add(1);
  return real(e);
}

extern "C" _Unwind_Reason_Code _Unwind_Resume_or_Rethrow(_Unwind_Exception* e) {
  using Rethrow = _Unwind_Reason_Code (*)(_Unwind_Exception*);
  static const auto real = reinterpret_cast<Rethrow>(dlsym(RTLD_NEXT, "_Unwind_Resume_or_Rethrow"));
  g_unwinds.fetch_add(1);
  return real(e);
}

namespace corvane::runtime {
namespace {

namespace asio = boost::asio;
using test::TestLoop;

TEST(RuntimeWait, TheCounterSeesAThrow) {
  const int before = g_unwinds.load();
  try {
    throw std::runtime_error("counted");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(g_unwinds.load() - before, 1);
}

// One waiter of `list`, throwing off; records what park() said and whether
// it went on after a false.
asio::awaitable<void> park_once(std::mutex& mu, WaitList& list, std::optional<bool>& parked, bool& went_on,
                                bool yield_first) {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (yield_first) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  Waiter w(mu, list);
  {
    std::lock_guard lock(mu);
    w.arm();
  }
  parked = co_await park(w);
  if (*parked) co_return;
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  went_on = true;
}

TEST(RuntimeWait, CancelledParkReturnsFalseAndHandsOnARacingWake) {
  struct Case {
    const char* name;
    bool cancel_before_park;  // aborted before it parks
    bool wake_with_cancel;    // a wake comes in the same moment as the abort
  };
  const Case cases[] = {
      {"cancelled while parked", false, false},
      {"cancelled before parking", true, false},
      {"woken as it is cancelled", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    WaitList list;  // both outlive the loop, which destroys frames that use them
    TestLoop loop;
    std::optional<bool> a_parked, b_parked;
    bool a_went_on = false, b_went_on = false;
    const int before = g_unwinds.load();
    auto a = loop.spawn(park_once(mu, list, a_parked, a_went_on, c.cancel_before_park));
    if (c.cancel_before_park) a.abort();
    loop.poll();
    auto b = loop.spawn(park_once(mu, list, b_parked, b_went_on, false));
    loop.poll();
    a.abort();
    if (c.wake_with_cancel) {
      std::lock_guard lock(mu);
      list.notify_one();  // a is first in the list
    }
    loop.poll();
    EXPECT_EQ(g_unwinds.load() - before, 0);
    EXPECT_EQ(a_parked, false);
    EXPECT_TRUE(a_went_on);  // a value, not an exception: the caller decides
    // A wake a received but did not act on went to b.
    EXPECT_EQ(b_parked, c.wake_with_cancel ? std::optional<bool>(true) : std::nullopt);
    std::lock_guard lock(mu);
    EXPECT_EQ(list.size(), c.wake_with_cancel ? 0u : 1u);
    list.notify_all();
  }
}

// The primitives' Waits, each with its way to be readied and to show what
// it holds after a lost race.
struct WaitKind {
  const char* name;
  // A race of the wait against another; the winner's index.
  std::function<asio::awaitable<std::size_t>(Wait<void>)> race_against;
  std::function<void()> ready;      // gives the wait something to take
  std::function<bool()> untouched;  // what ready() gave is still there; empty: nothing to take
};

asio::awaitable<std::size_t> index_of(auto racing) {
  auto r = co_await std::move(racing);
  co_return r.index();
}

// Channels whose waits race a token's cancelled(), fresh for each use.
struct WaitKinds {
  std::pair<Sender<int>, Receiver<int>> mpsc_ = bounded_channel<int>(1);
  std::pair<OneshotSender<int>, OneshotReceiver<int>> oneshot_ = oneshot_channel<int>();
  std::pair<WatchSender<int>, WatchReceiver<int>> watch_ = watch_channel<int>(0);
  std::pair<BroadcastSender<int>, BroadcastReceiver<int>> broadcast_ = broadcast_channel<int>(4);
  CancellationToken token_;

  std::vector<WaitKind> kinds() {
    return {
        {"mpsc receive", [this](Wait<void> w) { return index_of(race(mpsc_.second.receive(), std::move(w))); },
         [this] { ASSERT_TRUE(mpsc_.first.try_send(1)); }, [this] { return mpsc_.second.try_receive() == 1; }},
        {"oneshot receive", [this](Wait<void> w) { return index_of(race(oneshot_.second.receive(), std::move(w))); },
         [this] { ASSERT_TRUE(oneshot_.first.send(1)); },
         [this] {
           auto r = TestLoop().run(oneshot_.second.receive());
           return r && *r && **r == 1;
         }},
        {"watch changed", [this](Wait<void> w) { return index_of(race(watch_.second.changed(), std::move(w))); },
         [this] { watch_.first.send(1); }, [this] { return watch_.second.has_changed(); }},
        {"broadcast receive",
         [this](Wait<void> w) { return index_of(race(broadcast_.second.receive(), std::move(w))); },
         [this] { ASSERT_TRUE(broadcast_.first.send(1)); },
         [this] {
           auto r = TestLoop().run(broadcast_.second.receive());
           return r && *r && **r == 1;
         }},
        {"token cancelled", [this](Wait<void> w) { return index_of(race(token_.cancelled(), std::move(w))); },
         [this] { token_.cancel(); }, nullptr},
    };
  }

  // The kind's race against `winner` in a task on `loop`, run until both wait.
  static JoinHandle<void> start(TestLoop& loop, WaitKind& kind, CancellationToken& winner,
                                std::optional<std::size_t>& won) {
    auto task = loop.spawn([](auto racing, std::optional<std::size_t>& out) -> asio::awaitable<void> {
      out = co_await std::move(racing);
    }(kind.race_against(winner.cancelled()), won));
    loop.poll();
    return task;
  }
};

// The wait loses to a token cancelled first, or to one cancelled in the
// same moment as the wait gets something (then either may win, and what
// came is seen once: taken by the winner or left).
TEST(RuntimeWait, ALosingWaitEndsWithoutThrowingAndTakesNothing) {
  for (const bool ready_with_win : {false, true}) {
    WaitKinds waits;
    for (auto& kind : waits.kinds()) {
      SCOPED_TRACE(std::string(kind.name) + (ready_with_win ? ", ready as it loses" : ""));
      TestLoop loop;
      CancellationToken winner;
      std::optional<std::size_t> won;
      auto task = WaitKinds::start(loop, kind, winner, won);
      ASSERT_FALSE(task.is_finished());
      const int before = g_unwinds.load();
      if (ready_with_win) kind.ready();
      winner.cancel();
      loop.poll();
      ASSERT_TRUE(won);
      EXPECT_EQ(g_unwinds.load() - before, 0);
      if (!ready_with_win) {
        EXPECT_EQ(won, 1u);
        kind.ready();  // after the race: it stays for the next wait
        loop.poll();
      }
      if (*won == 1 && kind.untouched) {
        EXPECT_TRUE(kind.untouched());
      }
    }
  }
}

// A race of Waits in a task that is aborted: the race throws, so nothing
// after it runs.
asio::awaitable<void> race_then_mark(Receiver<int>& rx, CancellationToken token, bool& after) {
  (void)co_await race(rx.receive(), token.cancelled());
  after = true;
}

TEST(RuntimeWait, AbortedRaceOfWaitsStopsTheTask) {
  TestLoop loop;
  auto [tx, rx] = bounded_channel<int>(1);
  CancellationToken token;
  bool after = false;
  auto task = loop.spawn(race_then_mark(rx, token, after));
  loop.poll();
  task.abort();
  loop.poll();
  auto r = loop.join(task);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, JoinError::Code::Aborted);
  EXPECT_FALSE(after);
  ASSERT_TRUE(tx.try_send(7));  // the cancelled receive took nothing
  EXPECT_EQ(rx.try_receive(), 7);
}

// Awaited directly, a Wait keeps the default: a cancellation throws.
asio::awaitable<std::string> receive_directly(Receiver<int>& rx, bool throwing) {
  co_await asio::this_coro::throw_if_cancelled(throwing);
  try {
    auto got = co_await rx.receive();
    co_return got ? "value" : "empty";
  } catch (const boost::system::system_error& e) {
    co_return e.code() == asio::error::operation_aborted ? "aborted" : "other error";
  }
}

TEST(RuntimeWait, DirectWaitThrowsUnlessThrowingIsOff) {
  for (const bool throwing : {true, false}) {
    SCOPED_TRACE(throwing);
    TestLoop loop;
    auto [tx, rx] = bounded_channel<int>(1);
    std::optional<std::string> got;
    auto task = loop.spawn([](Receiver<int>& r, bool t, std::optional<std::string>& out) -> asio::awaitable<void> {
      out = co_await receive_directly(r, t);
    }(rx, throwing, got));
    loop.poll();
    task.abort();
    loop.poll();
    EXPECT_EQ(got, throwing ? "aborted" : "empty");
  }
}

}  // namespace
}  // namespace corvane::runtime
