/*
 * Checks LineBuffer by pushing lines and reading its public fields back: dropping at the cap, a
 * cap of zero, the cut of long lines and the repair of bad bytes.
 */
#include "util/line_buffer.h"

#include <gtest/gtest.h>

namespace corvane::util {
namespace {

TEST(UtilLineBuffer, KeepsNewestCapLines) {
  LineBuffer buf(3);
  for (const char* s : {"a", "b", "c", "d"}) buf.push_line(s);
  EXPECT_EQ(buf.lines, (std::deque<std::string>{"b", "c", "d"}));
  EXPECT_TRUE(buf.dirty);
  EXPECT_EQ(debug_string(buf), R"(LineBuffer { lines: ["b", "c", "d"], cap: 3, status: Running, dirty: true })");
  buf.status = PtyExited{-1};
  buf.dirty = false;
  EXPECT_EQ(debug_string(buf), R"(LineBuffer { lines: ["b", "c", "d"], cap: 3, status: Exited(-1), dirty: false })");
}

TEST(UtilLineBuffer, ZeroCapStoresNothingButMarksDirty) {
  LineBuffer buf(0);
  buf.push_line("x");
  EXPECT_TRUE(buf.lines.empty());
  EXPECT_TRUE(buf.dirty);
}

TEST(UtilLineBuffer, LongLines) {
  LineBuffer buf(10);
  // 4096 bytes is exactly the limit and is kept whole; the 4097 below are the shortest line that
  // is cut.
  buf.push_line(std::string(4096, 'a'));
  EXPECT_EQ(buf.lines.back(), std::string(4096, 'a'));

  buf.push_line(std::string(4097, 'b'));
  EXPECT_EQ(buf.lines.back(), std::string(4080, 'b') + " \u2026 (truncated)");
  EXPECT_EQ(buf.lines.back().size(), 4096u);

  // The cut at 4080 falls inside the three-byte character at 4079..4081.
  buf.push_line(std::string(4079, 'c') + "\u20ac" + std::string(100, 'c'));
  // The split character is dropped whole, so this line ends up at 4079 + 16 = 4095 bytes, one
  // under the limit.
  EXPECT_EQ(buf.lines.back(), std::string(4079, 'c') + " \u2026 (truncated)");
}

TEST(UtilLineBuffer, InvalidUtf8IsReplaced) {
  LineBuffer buf(2);
  buf.push_line("ok\xff\xfe!");
  // Neither 0xff nor 0xfe can occur in UTF-8, so each becomes a U+FFFD of its own.
  EXPECT_EQ(buf.lines.back(), "ok\uFFFD\uFFFD!");
}

}  // namespace
}  // namespace corvane::util
