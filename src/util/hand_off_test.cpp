#include "util/hand_off.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "testing/busy_hand_off.h"

namespace corvane::util {
namespace {

TEST(UtilHandOff, WorkRunsOnAKeptThreadAndJoinWaitsForIt) {
  // As many as there are threads, each begun before any is joined (join
  // takes back what no thread has begun yet).
  std::latch began(static_cast<std::ptrdiff_t>(kHandOffThreads));
  std::atomic<int> done{0};
  std::vector<std::thread::id> ran_on(kHandOffThreads);
  std::vector<HandedOff> handed;
  for (std::size_t i = 0; i < kHandOffThreads; ++i) {
    handed.push_back(hand_off([&, i] {
      began.count_down();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ran_on[i] = std::this_thread::get_id();
      done.fetch_add(1);
    }));
  }
  began.wait();
  for (HandedOff& h : handed) h.join();
  EXPECT_EQ(done.load(), static_cast<int>(kHandOffThreads));
  for (const auto id : ran_on) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(UtilHandOff, WorkNoThreadHasBegunIsTakenBackAndNeverRuns) {
  std::atomic<bool> ran{false};
  {
    const test::BusyHandOff busy;
    HandedOff handed = hand_off([&] { ran.store(true); });
    EXPECT_TRUE(handed.take_back());
    EXPECT_FALSE(handed.take_back());  // already the caller's
    handed.join();                     // nothing to wait for
    // A handle dropped unjoined takes its work back too.
    {
      const HandedOff dropped = hand_off([&] { ran.store(true); });
    }
  }
  // Every thread free again: anything still queued would have run by now.
  std::vector<HandedOff> after;
  for (std::size_t i = 0; i < kHandOffThreads; ++i) after.push_back(hand_off([] {}));
  after.clear();
  EXPECT_FALSE(ran.load());
}

TEST(UtilHandOff, WorkBegunCannotBeTakenBack) {
  std::latch began(1);
  std::latch release(1);
  std::atomic<bool> ended{false};
  HandedOff handed = hand_off([&] {
    began.count_down();
    release.wait();
    ended.store(true);
  });
  began.wait();
  EXPECT_FALSE(handed.take_back());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.count_down();
  });
  handed.join();
  EXPECT_TRUE(ended.load());
  releaser.join();
}

// A child forked from a process whose threads it has not got: nothing is
// ever begun there, so everything comes back to the caller, at once and
// without the pool's lock (which a parent's thread may have held).
TEST(UtilHandOff, InAForkedChildEverythingIsTheCallers) {
  hand_off([] {}).join();  // the parent's threads exist
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ran = false;
    HandedOff handed = hand_off([&] { ran = true; });
    ::_exit(handed.take_back() && !ran ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace corvane::util
