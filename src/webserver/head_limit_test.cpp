#include "webserver/head_limit.h"

#include <gtest/gtest.h>

namespace corvane::webserver {
namespace {

using Ids = std::vector<std::uint64_t>;

TEST(HeadLimit, PastTheCapsTheLongestWaitingClose) {
  HeadLimit heads(HeadCaps{4, 2});
  EXPECT_EQ(heads.enter(1, "10.0.0.1"), Ids{});
  EXPECT_EQ(heads.enter(2, "10.0.0.2"), Ids{});
  EXPECT_EQ(heads.enter(3, "10.0.0.1"), Ids{});
  // A third from one address: that address's oldest goes, not the other's.
  EXPECT_EQ(heads.enter(4, "10.0.0.1"), Ids{1});
  EXPECT_EQ(heads.enter(5, "10.0.0.3"), Ids{});
  // Four wait in all: the oldest of any address goes.
  EXPECT_EQ(heads.enter(6, "10.0.0.4"), Ids{2});
  EXPECT_EQ(heads.all(), (Ids{3, 4, 5, 6}));
  EXPECT_FALSE(heads.waiting(1));

  // One that has its head makes room; when it waits again (a kept-alive
  // connection's next request) it is the newest.
  heads.leave(3);
  EXPECT_EQ(heads.enter(7, "10.0.0.1"), Ids{});
  EXPECT_EQ(heads.enter(3, "10.0.0.1"), Ids{4});
  EXPECT_EQ(heads.enter(3, "10.0.0.1"), Ids{}) << "already waiting";
  EXPECT_EQ(heads.all(), (Ids{5, 6, 7, 3}));
  heads.leave(42);  // never waited: nothing changes
  EXPECT_EQ(heads.all().size(), 4u);
}

}  // namespace
}  // namespace corvane::webserver
