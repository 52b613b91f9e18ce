#include "tools/shell/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::tools::shell {
namespace {

using Lines = std::vector<std::string>;

// Every line `input` gives, fed whole and then byte by byte (a chunk may
// split anything), with the partial line last.
struct Fed {
  Lines lines;
  std::string partial;
};
Fed feed_whole(std::string_view input) {
  TerminalText t;
  Fed out{t.feed(input), t.partial()};
  return out;
}
Fed feed_bytes(std::string_view input) {
  TerminalText t;
  Fed out;
  for (char c : input) {
    for (auto& l : t.feed(std::string_view(&c, 1))) out.lines.push_back(l);
  }
  out.partial = t.partial();
  return out;
}

TEST(ShellTerminalText, Table) {
  struct Case {
    std::string_view input;
    Lines lines;
    std::string partial;
  };
  const Case cases[] = {
      {"a\r\nb\nc", {"a", "b"}, "c"},
      {"\x1b[1;31mred\x1b[0m plain\r\n", {"red plain"}, ""},
      {"\x1b]0;window title\x07text\n", {"text"}, ""},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\\n", {"link"}, ""},
      {"\x1b(Bcharset\x1b=keypad\n", {"charsetkeypad"}, ""},
      {"10%\r20%\r100%\r\n", {"100%"}, ""},
      {"tab\tbell\a back\bspace\n", {"tab\tbell backspace"}, ""},
      {"half\r", {}, "half"},  // "\r" alone draws nothing until text follows
      {"caf\xc3\xa9 \xff\n", {"caf\xc3\xa9 \xef\xbf\xbd"}, ""},
      {"\x1b[?25l\x1b[2K\x1b[1Gprompt> ", {}, "prompt> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    for (const Fed& got : {feed_whole(c.input), feed_bytes(c.input)}) {
      EXPECT_EQ(got.lines, c.lines);
      EXPECT_EQ(got.partial, c.partial);
    }
  }
}

TEST(ShellTerminalText, FinishEndsThePartialLineOnce) {
  TerminalText t;
  EXPECT_EQ(t.feed("done\nno end"), Lines{"done"});
  EXPECT_EQ(t.finish(), Lines{"no end"});
  EXPECT_EQ(t.finish(), Lines{});
  EXPECT_FALSE(t.has_partial());
}

TEST(ShellTerminalText, EndlessLinesAndSequencesAreBounded) {
  TerminalText t;
  // "é" straddles the break: it moves to the next line whole.
  std::string line(TerminalText::kMaxLineBytes - 1, 'x');
  auto lines = t.feed(line + "\xc3\xa9" + "rest\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], line);
  EXPECT_EQ(lines[1], "\xc3\xa9rest");

  // A title that never ends stops swallowing output after a while.
  TerminalText u;
  auto after = u.feed("\x1b]0;" + std::string(5000, 't') + "visible\n");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].ends_with("visible")) << after[0];
}

}  // namespace
}  // namespace corvane::tools::shell
