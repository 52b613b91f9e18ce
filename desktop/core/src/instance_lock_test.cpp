#include "instance_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace corvane::desktop {
namespace {

// Held by one open at a time, in this process or another; free again once
// its holder is gone.
TEST(InstanceLock, OneHolderAtATime) {
  testing::TempDir dir;
  const auto path = dir / "run" / "com.corvane.desktop.lock";
  auto first = InstanceLock::take(path);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = InstanceLock::take(path);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second);
  const pid_t child = ::fork();
  if (child == 0) {
    auto there = InstanceLock::take(path);
    ::_exit(there && !*there ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process does not get it";

  first->reset();
  auto again = InstanceLock::take(path);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
  testing::spit(dir / "file", "");
  EXPECT_FALSE(InstanceLock::take(dir / "file" / "lock")) << "a place that cannot hold it is an error";
}

TEST(InstanceLock, ItsPlace) {
  EXPECT_EQ(instance_lock_path("/run/user/1000", "/d"), "/run/user/1000/com.corvane.desktop.lock");
  EXPECT_EQ(instance_lock_path("relative", "/d"), "/d/com.corvane.desktop.lock");
  EXPECT_EQ(instance_lock_path(std::nullopt, "/d"), "/d/com.corvane.desktop.lock");
}

}  // namespace
}  // namespace corvane::desktop
