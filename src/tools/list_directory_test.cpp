/*
 * Runs the directory listing tool against real entries in a scratch workspace and compares its
 * whole answer text. Each test first builds the entries it needs, then calls the tool with JSON
 * arguments as a model would; failures come back as text starting with "error: ".
 */
#include "tools/list_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/tools_test_support.h"

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class ListDirectoryTest : public test::ToolTest {
 protected:
  ListDirectoryTool tool_{workspace()};
};

// The expected order is by byte value, so `.hidden` and `README` come before the lower-case names,
// whatever order they were created in.
TEST_F(ListDirectoryTest, EntriesInNameOrderWithTheirKinds) {
  fs::create_directory(path("src"));
  write_file(path("src/main.cpp"), "int main() {}\n");
  write_file(path("README"), "hi");
  write_file(path(".hidden"), "");
  fs::create_symlink("README", path("link"));
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  // 0xE9 alone is not valid UTF-8, so the listing must show U+FFFD in its place.
  write_file(path("caf\xE9"), "x");

  EXPECT_EQ(call(tool_, "{}"),
            ".hidden (0 bytes)\nREADME (2 bytes)\ncaf\xEF\xBF\xBD (1 byte)\nlink -> README\npipe (FIFO)\nsrc/");
  EXPECT_EQ(call(tool_, R"({"path":"src"})"), "main.cpp (14 bytes)");
  EXPECT_EQ(call(tool_, R"({"path":")" + dir_.path().string() + R"(/src"})"), "main.cpp (14 bytes)");
}

TEST_F(ListDirectoryTest, FailuresAndEdges) {
  fs::create_directory(path("empty"));
  write_file(path("file"), "x");
  EXPECT_EQ(call(tool_, R"({"path":"empty"})"), "(empty directory)");
  EXPECT_EQ(call(tool_, R"({"path":"file"})"),
            "error: " + shown("file") + " is not a directory — read a file with file_read");
  EXPECT_EQ(call(tool_, R"({"path":"gone"})"), "error: " + shown("gone") + " does not exist");
  EXPECT_EQ(call(tool_, R"({"path":7})"),
            "error: invalid arguments: invalid type: integer `7`, expected a string at line 1 column 9");

  fs::create_directory(path("locked"));
  fs::permissions(path("locked"), fs::perms::none);
  // Mode bits do not stop root, so the refusal can only be checked as another user.
  if (::geteuid() != 0) {  // root reads any folder
    EXPECT_TRUE(call(tool_, R"({"path":"locked"})").starts_with("error: cannot list " + shown("locked") + ": "));
  }
  // Cleanup that walks the tree has to be able to read the folder again.
  fs::permissions(path("locked"), fs::perms::owner_all);
}

TEST_F(ListDirectoryTest, LongListingsAreCounted) {
  fs::create_directory(path("many"));
  // Starting at 10000 keeps every name five digits long, so name order equals number order. The
  // names run to 11004; 1000 are listed, up to 10999, and 5 are counted.
  for (int i = 0; i < 1005; ++i) write_file(path("many/" + std::to_string(10000 + i)), "");
  const std::string out = call(tool_, R"({"path":"many"})");
  EXPECT_TRUE(out.starts_with("10000 (0 bytes)\n10001 (0 bytes)\n")) << out.substr(0, 60);
  EXPECT_TRUE(out.ends_with("10999 (0 bytes)\n… and 5 more entries")) << out.substr(out.size() - 60);
}

}  // namespace
}  // namespace corvane::tools
