/*
 * Checks OutputWindow by pushing numbered lines and comparing the text that render() gives. The
 * first test uses short lines, so the head and tail counts alone decide what shows; the second
 * uses wide lines to see how the two ends share the byte limit; the third asks for far more lines
 * than a result can hold. Helpers build the expected text from line numbers, so a lost, repeated
 * or misplaced line fails the comparison.
 */
#include "tools/shell/output_window.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::tools::shell {
namespace {

// At most 250 short lines are pushed here, far below the byte limit.
std::string window_of(WindowSpec spec, int lines) {
  OutputWindow w(spec);
  for (int i = 1; i <= lines; ++i) w.push("l" + std::to_string(i));
  return w.render("the full output is in F");
}

// Both ends are included, and each line has the line feed that render() adds: numbered(4, 5) is l4
// and l5.
std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "l" + std::to_string(i) + "\n";
  return out;
}

// Where nothing is missing the bare lines are expected, without a header. A head of 3 and a tail
// of 3 over 5 lines show all five once, as the tail gets only the two lines after the head.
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
      {"head and tail apart",
       {2, 2},
       7,
       "[the first 2 and the last 2 of 7 lines; the full output is in F]\n" + numbered(1, 2) +
           "[… 3 lines skipped …]\n" + numbered(6, 7)},
      {"head and tail meet", {3, 3}, 5, numbered(1, 5)},
      {"head and tail touch", {3, 2}, 5, numbered(1, 5)},
      {"all", {std::nullopt, 0}, 250, numbered(1, 250)},
      {"head 0 is no head",
       {0, std::nullopt},
       150,
       "[the last 100 of 150 lines; the full output is in F]\n" + numbered(51, 150)},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since all of them share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window_of(c.spec, c.lines), c.want);
  }
}

// Lines of 1000 bytes with their line feed, so 30 fill a result.
std::string wide(int i) {
  std::string line = "l" + std::to_string(i) + " ";
  // Pads to 999 bytes whatever the length of the number, so the line feed makes it 1000.
  line.resize(999, 'x');
  return line;
}

std::string wide_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += wide(i) + "\n";
  return out;
}

// Each case pushes 100000 bytes against a limit of 30000. A head and a tail of 40 both want more
// than the limit and get 15 lines each; a head of 2 takes 2000 bytes and leaves 28 lines to the
// tail.
TEST(ShellOutputWindow, OverTheByteLimitAHeadKeepsItsFirstLinesAndATailItsNewest) {
  struct Case {
    std::string name;
    WindowSpec spec;
    std::string want;
  };
  // The header's ending is the same for every case, because the byte limit cuts a window in each
  // of them.
  const std::string F = " (a result holds 30000 bytes); the full output is in F]\n";
  const Case cases[] = {
      {"tail", {std::nullopt, 100}, "[the last 30 of 100 lines" + F + wide_lines(71, 100)},
      {"default tail", {}, "[the last 30 of 100 lines" + F + wide_lines(71, 100)},
      {"every line", {std::nullopt, 0}, "[the last 30 of 100 lines" + F + wide_lines(71, 100)},
      {"head", {50, std::nullopt}, "[the first 30 of 100 lines" + F + wide_lines(1, 30)},
      {"head and tail share the room",
       {40, 40},
       "[the first 15 and the last 15 of 100 lines" + F + wide_lines(1, 15) + "[… 70 lines skipped …]\n" +
           wide_lines(86, 100)},
      {"a short head leaves the rest to the tail",
       {2, 50},
       "[the first 2 and the last 28 of 100 lines" + F + wide_lines(1, 2) + "[… 70 lines skipped …]\n" +
           wide_lines(73, 100)},
      {"a short tail leaves the rest to the head",
       {50, 3},
       "[the first 27 and the last 3 of 100 lines" + F + wide_lines(1, 27) + "[… 70 lines skipped …]\n" +
           wide_lines(98, 100)},
      {"head and tail that meet",
       {60, 60},
       "[the first 15 and the last 15 of 100 lines" + F + wide_lines(1, 15) + "[… 70 lines skipped …]\n" +
           wide_lines(86, 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputWindow w(c.spec);
    for (int i = 1; i <= 100; ++i) w.push(wide(i));
    EXPECT_EQ(w.render("the full output is in F"), c.want);
  }
}

TEST(ShellOutputWindow, AWindowLargerThanTheOutputStillEndsWithItsLastLine) {
  // Counts far beyond what a result holds: what is shown still fits, and
  // the tail still reaches the final line.
  for (const WindowSpec spec : {WindowSpec{std::nullopt, 3'000'000}, WindowSpec{10, 3'000'000}}) {
    OutputWindow w(spec);
    // Fewer lines than the tail count, so it is the byte limit that drops the old ones.
    for (int i = 1; i <= 300'000; ++i) w.push(std::to_string(i));
    const std::string out = w.render("F");
    // The header ends at the first closing bracket before a line feed; the body is what follows.
    const std::string body = out.substr(out.find("]\n") + 2);
    EXPECT_TRUE(out.ends_with("\n299999\n300000\n")) << out.substr(out.size() - 100);
    EXPECT_LE(body.size(), OutputWindow::kMaxResultBytes + 40);  // with the skipped-lines mark
    // The longest line takes 7 bytes with its line feed, so whole lines leave at most 6 bytes of
    // the limit unused.
    EXPECT_GE(body.size(), OutputWindow::kMaxResultBytes - 10);
  }
}

}  // namespace
}  // namespace corvane::tools::shell
