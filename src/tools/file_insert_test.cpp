/*
 * Checks where inserted text lands and how the result describes it. The table calls the blocking
 * part directly and compares both the message and the file's bytes; the second test goes through
 * the JSON interface for argument errors and one full round trip.
 */
#include "tools/file_insert.h"

#include <gtest/gtest.h>

#include "tools/tools_test_support.h"

namespace corvane::tools {
namespace {

using test::read_file;
using test::write_file;

class FileInsertTest : public test::ToolTest {
 protected:
  FileInsertTool tool_{workspace()};
};

TEST_F(FileInsertTest, WhereTheTextGoes) {
  struct Case {
    std::string before;
    FileInsertArgs args;
    std::string want;  // {f}: the file's path
    std::string after;
  };
  // The cases cover top, middle and end, a last line without a line feed, an empty file and CRLF.
  // In the CRLF case the text is given with a bare line feed and must come out with CRLF,
  // including the added final ending.
  const Case cases[] = {
      {"a\nb\n", {"f.txt", 0, "top"}, "Inserted 1 line at the top of {f} (now line 1)", "top\na\nb\n"},
      {"a\nb\n", {"f.txt", 1, "x\ny\n"}, "Inserted 2 lines after line 1 of {f} (now lines 2-3)", "a\nx\ny\nb\n"},
      {"a\nb\n", {"f.txt", 2, "end"}, "Inserted 1 line after line 2 of {f} (now line 3)", "a\nb\nend\n"},
      // the last line had no line feed: the text does not run on from it
      {"a\nb", {"f.txt", 2, "end"}, "Inserted 1 line after line 2 of {f} (now line 3)", "a\nb\nend\n"},
      {"", {"f.txt", 0, "first"}, "Inserted 1 line at the top of {f} (now line 1)", "first\n"},
      {"a\r\nb\r\n",
       {"f.txt", 1, "x\ny"},
       "Inserted 2 lines after line 1 of {f} (now lines 2-3)",
       "a\r\nx\r\ny\r\nb\r\n"},
      {"a\nb\n",
       {"f.txt", 3, "x"},
       "error: line 3 is past the end of {f}, which has 2 lines — use 2 to add at the end",
       "a\nb\n"},
      {"a\n", {"f.txt", 1, ""}, "error: content must not be empty — there is nothing to insert", "a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // The file is written anew for each case, so the cases do not depend on their order.
    write_file(path("f.txt"), c.before);
    std::string want = c.want;
    if (auto at = want.find("{f}"); at != std::string::npos) want.replace(at, 3, shown("f.txt"));
    EXPECT_EQ(test::outcome(tool_.run(c.args)), want);
    // Also checked for the refused calls, where after equals before: an error must leave the file
    // as it was.
    EXPECT_EQ(read_file(path("f.txt")), c.after);
  }
}

TEST_F(FileInsertTest, ThroughTheToolInterface) {
  EXPECT_EQ(call(tool_, R"({"path":"none.txt","line":0,"content":"x"})"),
            "error: " + shown("none.txt") + " does not exist — use file_create to make a new file");
  write_file(path("f.txt"), "a\n");
  // The line member is unsigned, so -1 is refused while the arguments are parsed and the file is
  // not opened.
  EXPECT_EQ(call(tool_, R"({"path":"f.txt","line":-1,"content":"x"})"),
            "error: invalid arguments: invalid value: integer `-1`, expected u64 at line 1 column 25");
  EXPECT_EQ(call(tool_, R"({"path":"f.txt","line":1,"content":"b"})"),
            "Inserted 1 line after line 1 of " + shown("f.txt") + " (now line 2)");
  EXPECT_EQ(read_file(path("f.txt")), "a\nb\n");
}

}  // namespace
}  // namespace corvane::tools
