/*
 * Pins down the exact text file_read gives back, both numbered lines and error sentences. The
 * fixture's read writes a file and runs the tool on it in one step. Cases about folders, missing
 * names, pipes and sparse files call run directly, because they must not start with that write.
 * The last test passes JSON through the tool's call interface, so it also covers argument parsing.
 */
#include "tools/file_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/tools_test_support.h"

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class FileReadTest : public test::ToolTest {
 protected:
  // The path in args serves both for writing the file and for reading it, so each call replaces
  // whatever an earlier one left under that name.
  std::string read(std::string_view content, FileReadArgs args) {
    write_file(path(args.path), content);
    return test::outcome(tool_.run(args));
  }
  // Member initializers run after the base class is built, so workspace() can be used here.
  FileReadTool tool_{workspace()};
};

TEST_F(FileReadTest, LinesAndRanges) {
  struct Case {
    std::string content;
    std::optional<std::uint64_t> start, end;
    std::string want;
  };
  // Numbers are padded to six columns. A final line feed ends the last line and starts no new one,
  // so "\n\n" is two empty lines, and an end_line past the last line is accepted while such a
  // start_line is an error.
  const Case cases[] = {
      {"a\nb\nc\n", {}, {}, "     1\ta\n     2\tb\n     3\tc"},
      {"a\nb\nc", 2, {}, "     2\tb\n     3\tc"},
      {"a\nb\nc\n", 2, 2, "     2\tb"},
      {"a\nb\nc\n", 1, 99, "     1\ta\n     2\tb\n     3\tc"},
      {"a\r\nb\r\n", {}, {}, "     1\ta\n     2\tb"},
      {"\n\n", {}, {}, "     1\t\n     2\t"},
      {"", {}, {}, "(empty file)"},
      {"a\nb\n", 3, {}, "error: {f} has 2 lines"},
      {"a\nb\n", 0, {}, "error: start_line counts from 1"},
      {"a\nb\n", 2, 1, "error: end_line 1 is before start_line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    std::string want = c.want;
    // The message holds a path known only at run time, so the table carries a marker that is
    // swapped for the full sentence.
    if (want == "error: {f} has 2 lines")
      want = "error: start_line 3 is past the end of " + shown("f.txt") + ", which has 2 lines";
    EXPECT_EQ(read(c.content, {"f.txt", c.start, c.end}), want);
  }
}

TEST_F(FileReadTest, WhatIsNotTextIsRefusedWithTheToolToUse) {
  // The explicit length keeps the NUL bytes, which a plain literal would end at. As this content
  // holds NULs too, the format has to be recognised before the check for binary data.
  EXPECT_EQ(read(std::string("%PDF-1.4\n\0\0", 11), {"doc"}),
            "error: " + shown("doc") + " is a PDF file — read it with pdf_read");
  EXPECT_EQ(read(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), {"pic"}),
            "error: " + shown("pic") + " is an image — look at it with view_image");
  EXPECT_EQ(read(std::string("ELF\0\1", 5), {"bin"}),
            "error: " + shown("bin") + " holds binary data (NUL bytes), not text");

  fs::create_directory(path("sub"));
  EXPECT_EQ(test::outcome(tool_.run({"sub"})),
            "error: " + shown("sub") + " is a directory, not a file — use list_directory to see what it holds");
  EXPECT_EQ(test::outcome(tool_.run({"missing"})), "error: " + shown("missing") + " does not exist");

  // A FIFO would block a plain read until a writer came; it is refused.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  // If the refusal were lost, this test would hang in the read instead of failing.
  EXPECT_EQ(test::outcome(tool_.run({"pipe"})), "error: " + shown("pipe") + " is a FIFO, not a regular file");
}

TEST_F(FileReadTest, HugeFilesAndLongOutputsAreCut) {
  // Sparse: the size is checked before anything is read.
  {
    write_file(path("huge"), "");
    // 40 << 20 is 41943040 bytes, above the limit of 33554432, yet truncate writes no data.
    ASSERT_EQ(::truncate(path("huge").c_str(), 40 << 20), 0);
    EXPECT_EQ(test::outcome(tool_.run({"huge"})),
              "error: " + shown("huge") +
                  " is 41943040 bytes, over the limit of 33554432 bytes — read parts of it with the shell (sed -n "
                  "'100,200p', grep -n, head)");
  }
  {
    std::string many;
    for (int i = 1; i <= 2500; ++i) many += "line " + std::to_string(i) + "\n";
    const std::string out = read(many, {"many"});
    // At about 10 bytes a line the text stays far below kReadMaxBytes, so it is the line limit
    // that stops at 2000.
    EXPECT_TRUE(out.ends_with("  2000\tline 2000\n[showing lines 1-2000 of 2500 — pass start_line 2001 to read on]"))
        << out.substr(out.size() - 200);
    EXPECT_EQ(read(many, {"many", 2400}).substr(0, 15), "  2400\tline 240");
  }
  {
    const std::string wide(1000, 'w');
    std::string content;
    for (int i = 0; i < 400; ++i) content += wide + "\n";
    const std::string out = read(content, {"wide"});
    // 400 lines of 1000 bytes pass the byte limit (262144) well before the line limit. The slack
    // leaves room for the closing note.
    EXPECT_LE(out.size(), kReadMaxBytes + 2000);
    EXPECT_NE(out.find("— pass start_line "), std::string::npos);
  }
  {
    // A line cut to the limit ends on a whole character: "é" is two bytes.
    std::string line;
    while (line.size() < kReadMaxLineBytes + 10) line += "\xC3\xA9";
    // The loop stops at 2010 bytes and "x" makes 2011. It also shifts each "é" to an odd offset,
    // so a cut at byte 2000 would fall inside one.
    const std::string out = read("x" + line + "\n", {"long"});
    EXPECT_TRUE(out.ends_with(" … [line cut: it is 2011 bytes long]")) << out.substr(out.size() - 80);
    EXPECT_TRUE(util::is_valid_utf8(out));
  }
}

TEST_F(FileReadTest, TextThatIsNotUtf8IsShownLossilyWithANote) {
  EXPECT_EQ(read("caf\xE9\n", {"latin1.txt"}),
            "     1\tcaf\xEF\xBF\xBD\n[the file is not valid UTF-8: bytes that are not were shown as U+FFFD "
            "(\xEF\xBF\xBD), which file_str_replace cannot match]");
  // and a name that is not UTF-8 is read and shown lossily
  EXPECT_EQ(read("x", {"n\xFF"}), "     1\tx");
  // No such file is made: the error text itself has to replace the bad byte.
  EXPECT_EQ(test::outcome(tool_.run({"m\xFF"})), "error: " + shown("m") + "\xEF\xBF\xBD does not exist");
}

TEST_F(FileReadTest, ThroughTheToolInterface) {
  write_file(path("f.txt"), "a\nb\n");
  EXPECT_EQ(call(tool_, R"({"path":"f.txt","start_line":2})"), "     2\tb");
  EXPECT_EQ(call(tool_, R"({"path":"f.txt","start_line":null})"), "     1\ta\n     2\tb");
  EXPECT_EQ(call(tool_, R"({"path":"f.txt","start_line":1.5})"),
            "error: invalid arguments: invalid type: floating point `1.5`, expected u64 at line 1 column 32");
  EXPECT_EQ(call(tool_, R"({"path":"\u00e9\ud800"})"),
            "error: invalid arguments: unexpected end of hex escape at line 1 column 22");
  EXPECT_EQ(call(tool_, "{\"path\":\"\xFF\"}"),
            "error: invalid arguments: invalid unicode code point at line 1 column 11");
}

}  // namespace
}  // namespace corvane::tools
