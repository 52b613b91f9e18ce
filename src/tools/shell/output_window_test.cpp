#include "tools/shell/output_window.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::tools::shell {
namespace {

std::string window_of(WindowSpec spec, int lines) {
  OutputWindow w(spec);
  for (int i = 1; i <= lines; ++i) w.push("l" + std::to_string(i));
  return w.render("the full output is in F");
}

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "l" + std::to_string(i) + "\n";
  return out;
}

TEST(ShellOutputWindow, Table) {
  struct Case {
    std::string name;
    WindowSpec spec;
    int lines;
    std::string want;
  };
  const Case cases[] = {
      {"no output", {}, 0, "(no output)\n"},
      {"default tail, short", {}, 3, numbered(1, 3)},
      {"default tail", {}, 150, "[the last 100 of 150 lines; the full output is in F]\n" + numbered(51, 150)},
      {"tail", {std::nullopt, 2}, 5, "[the last 2 of 5 lines; the full output is in F]\n" + numbered(4, 5)},
      {"head alone", {3, std::nullopt}, 5, "[the first 3 of 5 lines; the full output is in F]\n" + numbered(1, 3)},
      {"head and tail apart", {2, 2}, 7,
       "[the first 2 and the last 2 of 7 lines; the full output is in F]\n" + numbered(1, 2) +
           "[… 3 lines skipped …]\n" + numbered(6, 7)},
      {"head and tail meet", {3, 3}, 5, numbered(1, 5)},
      {"head and tail touch", {3, 2}, 5, numbered(1, 5)},
      {"all", {std::nullopt, 0}, 250, numbered(1, 250)},
      {"head 0 is no head", {0, std::nullopt}, 150, "[the last 100 of 150 lines; the full output is in F]\n" +
                                                         numbered(51, 150)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window_of(c.spec, c.lines), c.want);
  }
}

TEST(ShellOutputWindow, ResultsStayWithinTheByteLimitOnACharacterBoundary) {
  // 2-byte characters on a 1-byte offset: the limit falls inside one.
  OutputWindow w(WindowSpec{std::nullopt, 0});
  const std::string line = "x" + std::string(1000, ' ') + [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "\xc3\xa9";
    return s;
  }();
  for (int i = 0; i < 100; ++i) w.push(line);
  const std::string out = w.render("the full output is in F");
  EXPECT_TRUE(out.starts_with("[the output has 100 lines, more than a result holds; the full output is in F]\n"));
  const auto cut = out.find("\n[… cut at 30000 bytes; the full output is in F]\n");
  ASSERT_NE(cut, std::string::npos);
  EXPECT_TRUE(out.ends_with("[… cut at 30000 bytes; the full output is in F]\n"));
  const std::string body = out.substr(out.find('\n') + 1, cut - out.find('\n') - 1);
  EXPECT_LE(body.size(), OutputWindow::kMaxResultBytes);
  EXPECT_GE(body.size(), OutputWindow::kMaxResultBytes - 1);
  EXPECT_TRUE(body.ends_with("\xc3\xa9")) << "cut inside a character";
}

}  // namespace
}  // namespace corvane::tools::shell
