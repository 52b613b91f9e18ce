/*
 * Checks that cancellation travels down a tree of tokens and never up, and that it ends waits
 * begun before it as well as after it.
 */
#include "runtime/cancellation_token.h"

#include <gtest/gtest.h>

#include "runtime/test_loop.h"

namespace corvane::runtime {
namespace {

namespace asio = boost::asio;
using test::TestLoop;

asio::awaitable<void> wait_for(CancellationToken token) { co_await token.cancelled(); }

TEST(RuntimeCancellationToken, ChildrenFollowTheirParentNeverTheOtherWay) {
  CancellationToken root;
  auto child = root.child_token();
  auto grandchild = child.child_token();
  auto sibling = root.child_token();

  // Cancelled from the middle of the tree: only the grandchild below may follow.
  child.cancel();
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());

  root.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_TRUE(root.child_token().is_cancelled());  // born cancelled
}

TEST(RuntimeCancellationToken, CancelWakesEveryWaiterAndLaterWaitsEndAtOnce) {
  TestLoop loop;
  CancellationToken root;
  auto child = root.child_token();
  auto a = loop.spawn(wait_for(root));
  auto b = loop.spawn(wait_for(child));
  auto c = loop.spawn(wait_for(child));
  loop.poll();
  // All three must still be waiting here, or the check after the cancel would prove nothing.
  EXPECT_FALSE(a.is_finished() || b.is_finished() || c.is_finished());

  root.cancel();
  loop.poll();
  EXPECT_TRUE(a.is_finished() && b.is_finished() && c.is_finished());
  EXPECT_TRUE(loop.join(b));
  // This wait starts after the cancel, so it finds the flag set and never parks.
  EXPECT_TRUE(loop.run(child.cancelled()));
}

}  // namespace
}  // namespace corvane::runtime
