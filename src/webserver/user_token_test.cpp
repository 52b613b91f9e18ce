/*
 * Runs both functions on real files in a temporary folder and compares the returned value with
 * what lies on disk: the bytes through slurp, the permission bits through mode_of. Each test has a
 * folder of its own.
 */
#include "webserver/user_token.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "testing/temp_dir.h"

namespace corvane::webserver {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, which fails the comparisons below.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat looks at a link itself, not its target, so a link left in place is not mistaken for the
// private file behind it. A missing file gives 0, which no test expects.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(UserToken, MadeOnceKeptPrivatelyAndReused) {
  test::TempDir dir;
  // Two missing levels, so making the parent folders is covered too.
  const fs::path data = dir / "data" / "corvane";
  auto first = user_token(data);
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(first->size(), 43u);
  EXPECT_EQ(mode_of(data / kUserTokenFile), 0600u);
  EXPECT_EQ(slurp(data / kUserTokenFile), *first + "\n");
  auto again = user_token(data);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  // Another folder, another token.
  auto other = user_token(dir / "elsewhere");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
}

// A kept file others may have read, or one that is not ours to read, is
// not trusted: a new token replaces it, and nothing is written through.
TEST(UserToken, AFileThatIsNotPrivateIsReplaced) {
  test::TempDir dir;
  const fs::path file = dir / kUserTokenFile;
  const fs::path outside = dir / "outside";
  // Well formed as a token, so only the file's mode or the link can be the reason to refuse it.
  const std::string planted = std::string(43, 'A');
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"readable by others",
       [&] {
         std::ofstream(file) << planted << "\n";
         fs::permissions(file, fs::perms(0644));
       }},
      {"a link to another file",
       [&] {
         std::ofstream(outside) << planted << "\n";
         // The target would pass every check if the link were followed.
         fs::permissions(outside, fs::perms(0600));
         fs::create_symlink(outside, file);
       }},
      {"no token in it",
       [&] {
         std::ofstream(file) << "short\n";
         fs::permissions(file, fs::perms(0600));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a link, not its target, and accepts a missing file. Without this, create_symlink
    // would throw on the file left by the case before.
    fs::remove(file);
    fs::remove(outside);
    c.arrange();
    auto token = user_token(dir.path());
    ASSERT_TRUE(token) << token.error().full();
    EXPECT_NE(*token, planted);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(slurp(file), *token + "\n");
    // Only the link case makes this file; unchanged content shows that the link was replaced, not
    // written through.
    if (fs::exists(outside)) {
      EXPECT_EQ(slurp(outside), planted + "\n");
    }
  }
}

TEST(UserToken, TheOpenPageIsPrivateAndEscaped) {
  test::TempDir dir;
  auto page = write_open_page(dir.path(), "http://127.0.0.1:1/?token=a&b=\"<x>\"");
  ASSERT_TRUE(page) << page.error().full();
  EXPECT_EQ(*page, dir / kOpenPageFile);
  EXPECT_EQ(mode_of(*page), 0600u);
  const std::string text = slurp(*page);
  // The match runs to the attribute's closing quote, so an unescaped quote in the url would fail
  // it.
  EXPECT_NE(text.find("content=\"0;url=http://127.0.0.1:1/?token=a&amp;b=&quot;&lt;x&gt;&quot;\""), std::string::npos)
      << text;
}

}  // namespace
}  // namespace corvane::webserver
