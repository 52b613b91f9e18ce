/*
 * Checks both halves of a replacement: the report or error that comes back and the bytes left in
 * the file. The fixture's replace writes a fresh f.txt before running the tool, so cases in a
 * table don't affect each other. The last test writes the file once and sends two JSON calls, the
 * second working on the result of the first.
 */
#include "tools/file_str_replace.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/tools_test_support.h"

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class FileStrReplaceTest : public test::ToolTest {
 protected:
  // The content goes to f.txt whatever args.path says. The missing file case relies on this: it
  // names another file and can still check that f.txt is unchanged.
  std::string replace(std::string before, const FileStrReplaceArgs& args) {
    write_file(path("f.txt"), before);
    return test::outcome(tool_.run(args));
  }
  FileStrReplaceTool tool_{workspace()};
};

TEST_F(FileStrReplaceTest, MatchesAndTheirResults) {
  const std::string text = "alpha\nbeta\ngamma\nbeta\n";
  struct Case {
    std::string name;
    FileStrReplaceArgs args;
    std::string want;   // {f}: the file's path
    std::string after;  // the file afterwards
  };
  // Errors expect the original text afterwards. An empty new_str gives no '+' line, and a
  // replacement's line number is that of its first line.
  const Case cases[] = {
      {"one match",
       {"f.txt", "gamma", "GAMMA"},
       "Replaced 1 occurrence in {f}\n@@ line 3 @@\n-gamma\n+GAMMA",
       "alpha\nbeta\nGAMMA\nbeta\n"},
      {"several lines for one",
       {"f.txt", "beta\ngamma\n", "b\n"},
       "Replaced 1 occurrence in {f}\n@@ line 2 @@\n-beta\n-gamma\n+b",
       "alpha\nb\nbeta\n"},
      {"deleting",
       {"f.txt", "alpha\n", ""},
       "Replaced 1 occurrence in {f}\n@@ line 1 @@\n-alpha",
       "beta\ngamma\nbeta\n"},
      {"two matches",
       {"f.txt", "beta", "B"},
       "error: old_str occurs 2 times in {f} (at lines 2, 4) — include more surrounding lines to make it unique, or set "
       "replace_all: true to replace every occurrence",
       text},
      {"two matches, all",
       {"f.txt", "beta", "B", true},
       "Replaced 2 occurrences in {f}\n@@ line 2 @@\n-beta\n+B\n@@ line 4 @@\n-beta\n+B",
       "alpha\nB\ngamma\nB\n"},
      {"no match",
       {"f.txt", "delta", "D"},
       "error: old_str was not found in {f} — read the file again with file_read and copy the text exactly, white space "
       "and indentation included",
       text},
      {"indentation differs",
       {"f.txt", "  beta\n    gamma", "x"},
       "error: old_str was not found in {f} — read the file again with file_read and copy the text exactly, white space "
       "and indentation included (from line 2 the file has the same lines with other indentation or trailing blanks)",
       text},
      {"empty old_str",
       {"f.txt", "", "x"},
       "error: old_str must not be empty — use file_insert to add text, or file_create to write a whole file",
       text},
      {"nothing changes",
       {"f.txt", "beta", "beta"},
       "error: old_str and new_str are the same — nothing would change",
       text},
      {"missing file",
       {"nope.txt", "a", "b"},
       "error: {dir}/nope.txt does not exist — use file_create to make a new file",
       text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want = c.want;
    // Paths depend on the temporary folder, so the markers are filled in here. Only the first of
    // each kind is replaced, which is enough as no expected text repeats one; 3 and 5 are the
    // markers' lengths.
    if (auto at = want.find("{f}"); at != std::string::npos) want.replace(at, 3, shown("f.txt"));
    if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir_.path().string());
    EXPECT_EQ(replace(text, c.args), want);
    // Run for errors too, so a refusal that still changed the file would fail.
    EXPECT_EQ(read_file(path("f.txt")), c.after);
  }
}

TEST_F(FileStrReplaceTest, BytesOutsideTheMatchAreKeptAsTheyAre) {
  // Latin-1 text: the model's UTF-8 old_str still matches the ASCII part,
  // and the byte that is not UTF-8 survives the rewrite.
  EXPECT_EQ(replace("caf\xE9 au lait\nend", {"f.txt", "au lait", "noir"}),
            "Replaced 1 occurrence in " + shown("f.txt") + "\n@@ line 1 @@\n-au lait\n+noir");
  // Had the content been decoded and written back, the single byte \xE9 would have become the
  // three bytes of U+FFFD.
  EXPECT_EQ(read_file(path("f.txt")), "caf\xE9 noir\nend");

  // A CRLF file matches an old_str written with line feeds and keeps CRLF.
  EXPECT_TRUE(replace("a\r\nb\r\nc\r\n", {"f.txt", "a\nb\n", "x\ny\n"}).starts_with("Replaced 1 occurrence"));
  // The new lines x and y were given with line feeds and come out with CRLF, like the untouched
  // line c.
  EXPECT_EQ(read_file(path("f.txt")), "x\r\ny\r\nc\r\n");

  // The length 7 keeps the NUL. Without it the content would be just "bin", which matches old_str
  // and would be replaced.
  EXPECT_EQ(replace(std::string("bin\0ary", 7), {"f.txt", "bin", "x"}),
            "error: " + shown("f.txt") + " holds binary data (NUL bytes); file_str_replace edits text files");
}

TEST_F(FileStrReplaceTest, ReplaceAllShowsTheFirstEditsOnly) {
  const std::string result = replace("x\nx\nx\nx\nx\n", {"f.txt", "x", "y", true});
  EXPECT_TRUE(result.starts_with("Replaced 5 occurrences in ")) << result;
  // Three of the five edits are shown, which leaves "2 more"; the check on the file below proves
  // that the unshown ones were made as well.
  EXPECT_TRUE(result.ends_with("@@ line 3 @@\n-x\n+y\n… and 2 more")) << result;
  EXPECT_EQ(read_file(path("f.txt")), "y\ny\ny\ny\ny\n");
}

TEST_F(FileStrReplaceTest, ThroughTheToolInterface) {
  write_file(path("f.txt"), "hello world\n");
  EXPECT_EQ(call(tool_, R"({"path":"f.txt","old_str":"world","new_str":"there"})"),
            "Replaced 1 occurrence in " + shown("f.txt") + "\n@@ line 1 @@\n-world\n+there");
  // A string is not taken for a boolean. Column 67 is the closing quote of "yes".
  EXPECT_EQ(call(tool_, R"({"path":"f.txt","old_str":"there","new_str":"x","replace_all":"yes"})"),
            "error: invalid arguments: invalid type: string \"yes\", expected a boolean at line 1 column 67");
  // The first call's edit is still there and the refused one added nothing.
  EXPECT_EQ(read_file(path("f.txt")), "hello there\n");
}

}  // namespace
}  // namespace corvane::tools
