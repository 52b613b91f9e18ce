#include "tui/term/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::tui::term {
namespace {

TEST(TermUnicode, TextWidthTable) {
  struct Case {
    std::string_view text;
    std::size_t cells;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"中文", 4},
      {"한국어", 6},
      {"ｱ", 1},  // half-width katakana
      {"😀", 2},
      {"\xE2\x9D\xA4", 1},                                  // U+2764 in text presentation
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 2},                      // the same with VS16: an emoji, two cells
      {"\xE2\x9A\x99\xEF\xB8\x8F", 2},                      // gear with VS16
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2},              // a flag: two regional indicators
      {"e\xCC\x81", 1},                                     // e with a combining acute
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 2},  // man ZWJ woman: one cluster
      {"a\tb\x1b", 2},                                      // control characters take no cell
      {"\xE2\x80\x8B", 0},                                  // zero-width space
      {"\xff", 1},                                          // an invalid byte reads as U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(text_width(c.text), c.cells);
  }
}

TEST(TermUnicode, GraphemesKeepMarksAndSelectorsWithTheirBase) {
  GraphemeIterator it("a\xE2\x9D\xA4\xEF\xB8\x8F"
                      "e\xCC\x81中");
  std::vector<std::pair<std::string, int>> got;
  for (Grapheme g; it.next(g);) got.emplace_back(std::string(g.text), g.width);
  const std::vector<std::pair<std::string, int>> want = {
      {"a", 1}, {"\xE2\x9D\xA4\xEF\xB8\x8F", 2}, {"e\xCC\x81", 1}, {"中", 2}};
  EXPECT_EQ(got, want);
}

TEST(TermUnicode, WhiteSpace) {
  for (char32_t c : {U' ', U'\t', U'\n', char32_t{0x3000}, char32_t{0x2003}}) {
    EXPECT_TRUE(is_white_space(c) && is_break_space(c)) << static_cast<unsigned>(c);
  }
  EXPECT_TRUE(is_white_space(0xA0));
  EXPECT_FALSE(is_break_space(0xA0));  // no-break space
  EXPECT_FALSE(is_white_space(U'x'));
  EXPECT_FALSE(is_white_space(0x200B));  // zero-width space is not White_Space
}

}  // namespace
}  // namespace corvane::tui::term
