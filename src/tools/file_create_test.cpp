/*
 * Checks the whole-file writer both through its JSON interface and by calling its blocking part
 * directly. The table test covers argument errors and the wording of results, while the other
 * tests look at the disk afterwards for content, permission bits and symbolic links. Each test
 * works in the temporary workspace that the fixture's base supplies.
 */
#include "tools/file_create.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/file_edit.h"
#include "tools/tools_test_support.h"

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class FileCreateTest : public test::ToolTest {
 protected:
  FileCreateTool tool_{workspace()};
};

TEST_F(FileCreateTest, CallsAndTheirResults) {
  fs::create_directory(path("folder"));
  struct Case {
    std::string arguments;
    std::string want;  // with {dir} for the workspace
  };
  // The cases share one directory and their order matters. The first creates a.txt with 8 bytes,
  // which the third then reports as the old size. c.txt is still "Created" in the last case
  // because the two earlier calls naming it fail while the arguments are parsed.
  const Case cases[] = {
      {R"({"path":"a.txt","content":"one\ntwo\n"})", "Created {dir}/a.txt (8 bytes, 2 lines)"},
      {R"({"path":"deep/er/b.txt","content":"x"})", "Created {dir}/deep/er/b.txt (1 byte, 1 line)"},
      {R"({"path":"a.txt","content":""})", "Replaced {dir}/a.txt (0 bytes, 0 lines; it held 8 bytes)"},
      {R"({"path":"folder","content":"x"})", "error: {dir}/folder is a directory — give the path of a file inside it"},
      {R"({"path":"","content":"x"})", "error: `path` must not be empty"},
      {R"({"content":"x"})", "error: invalid arguments: missing field `path` at line 1 column 15"},
      {R"({"path":"c.txt","content":3})",
       "error: invalid arguments: invalid type: integer `3`, expected a string at line 1 column 27"},
      {R"(["c.txt"])",
       "error: invalid arguments: invalid length 1, expected the arguments object with 2 elements at line 1 column 9"},
      {R"({"path":"c.txt","content":"x","purpose":"stray members are ignored"})",
       "Created {dir}/c.txt (1 byte, 1 line)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string want = c.want;
    if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir_.path().string());
    EXPECT_EQ(call(tool_, c.arguments), want);
  }
  // The third case replaced the content with an empty string, so the file must exist and hold
  // nothing.
  EXPECT_EQ(read_file(path("a.txt")), "");
  EXPECT_EQ(read_file(path("deep/er/b.txt")), "x");
}

TEST_F(FileCreateTest, ReplacingKeepsModeAndWritesThroughSymbolicLinks) {
  write_file(path("run.sh"), "old");
  // 0750 differs from the 0644 of a new file, so finding it afterwards shows that the mode was
  // carried over.
  fs::permissions(path("run.sh"), fs::perms(0750));
  fs::create_symlink("run.sh", path("link.sh"));

  // Calls run directly, without JSON or the pool. The link is relative and is given as the path,
  // yet the new content must land in run.sh while link.sh stays a link.
  EXPECT_TRUE(tool_.run({"link.sh", "#!/bin/sh\n"}));
  EXPECT_TRUE(fs::is_symlink(path("link.sh")));
  EXPECT_EQ(read_file(path("run.sh")), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(path("run.sh")).permissions(), fs::perms(0750));

  EXPECT_TRUE(tool_.run({"new.txt", "n"}));
  EXPECT_EQ(fs::status(path("new.txt")).permissions(), fs::perms(0644));

  // The link itself exists but its target does not. This must be an error, not a "Created", since
  // the path is neither free nor leads to a file.
  fs::create_symlink("nowhere/x", path("dangling"));
  auto dangling = tool_.run({"dangling", "x"});
  ASSERT_FALSE(dangling);
  EXPECT_TRUE(dangling.error().message.starts_with(shown("dangling") + " is a symbolic link that leads nowhere"))
      << dangling.error().message;
}

TEST_F(FileCreateTest, AbsolutePathsLeaveTheWorkspaceAndNamesNeedNotBeUtf8) {
  test::TempDir elsewhere;
  const fs::path target = elsewhere / "out.txt";
  EXPECT_EQ(test::outcome(tool_.run({target.string(), "x"})), "Created " + target.string() + " (1 byte, 1 line)");
  EXPECT_EQ(read_file(target), "x");

  // A name that is not UTF-8 is written as given and shown lossily.
  auto r = tool_.run({"caf\xE9.txt", "x"});
  // 0xE9 opens a multi-byte sequence in UTF-8 that "." cannot continue, so that one byte is shown
  // as one U+FFFD (EF BF BD). The name on disk keeps the raw byte.
  EXPECT_EQ(test::outcome(r), "Created " + shown("caf") + "\xEF\xBF\xBD.txt (1 byte, 1 line)");
  EXPECT_EQ(read_file(path("caf\xE9.txt")), "x");
}

TEST_F(FileCreateTest, ContentOverTheCapIsRefusedAndNothingIsWritten) {
  // One byte over the cap: 32 * 1048576 = 33554432, plus 1.
  const std::string huge(kMaxEditFileBytes + 1, 'x');
  EXPECT_EQ(test::outcome(tool_.run({"big.txt", huge})),
            "error: the content is 33554433 bytes, over the limit of 33554432 bytes");
  EXPECT_FALSE(fs::exists(path("big.txt")));
}

}  // namespace
}  // namespace corvane::tools
