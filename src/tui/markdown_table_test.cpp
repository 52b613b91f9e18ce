#include "tui/markdown_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/line_dump.h"

namespace corvane::tui {
namespace {

using Lines = std::vector<std::string>;

TEST(TuiMarkdownTable, WrapCellTable) {
  struct Case {
    std::string_view text;
    std::uint16_t width;
    Lines want;
  };
  const Case cases[] = {
      {"", 5, {""}},
      {"abc", 0, {""}},
      {"   ", 5, {""}},
      {"alpha beta", 10, {"alpha beta"}},
      {"alpha beta", 9, {"alpha", "beta"}},
      {"a  b\tc", 10, {"a b c"}},  // runs of white space are one separator
      {"supercalifragilistic", 7, {"superca", "lifragi", "listic"}},
      {"ab supercalifragilistic x", 7, {"ab", "superca", "lifragi", "listic", "x"}},
      {"abcdefghij k", 4, {"abcd", "efgh", "ij k"}},  // a short word joins the last piece
      {"中文中文", 3, {"中", "文", "中", "文"}},
      {"中", 1, {"", "中"}},       // a character wider than the column leaves an empty piece before it
      {"❤️ ok", 5, {"❤ ok"}},  // normalised first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " at " + std::to_string(c.width));
    EXPECT_EQ(wrap_cell(c.text, c.width), c.want);
  }
}

TEST(TuiMarkdownTable, ShrinkTakesTheWidestRightmostFirstAndStopsAtThree) {
  struct Case {
    std::vector<std::uint16_t> widths;
    std::size_t available;
    std::vector<std::uint16_t> want;
  };
  const Case cases[] = {
      {{10, 10}, 15, {8, 7}}, {{12, 4, 9}, 18, {7, 4, 7}}, {{5, 5}, 4, {3, 3}},  // never below 3
      {{2, 9}, 6, {2, 4}},    {{4, 4}, 20, {4, 4}},                              // already fits
  };
  for (const auto& c : cases) {
    auto w = c.widths;
    shrink_widths(w, c.available);
    EXPECT_EQ(w, c.want) << "available " << c.available;
  }
}

TEST(TuiMarkdownTable, RowsFitCellsByAlignment) {
  const auto lines = render_table_row({"ab", "c", "d", "toolong"}, {4, 5, 4, 5},
                                      {ColumnAlignment::None, ColumnAlignment::Center, ColumnAlignment::Right},
                                      term::Modifier::Bold, term::fg(term::Color::DarkGray));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(golden::dump_lines(lines),
            "{DarkGray}\"│\" {bold}\" ab   \" {DarkGray}\"│\" {bold}\"   c   \" {DarkGray}\"│\" {bold}\"    d \" "
            "{DarkGray}\"│\" {bold}\" toolo \" {DarkGray}\"│\"\n"
            "{DarkGray}\"│\" {bold}\"      \" {DarkGray}\"│\" {bold}\"       \" {DarkGray}\"│\" {bold}\"      \" "
            "{DarkGray}\"│\" {bold}\" ng    \" {DarkGray}\"│\"\n");
}

TEST(TuiMarkdownTable, AnOverlongLineIsCutWithAnEllipsis) {
  // Columns never shrink below what wrap_cell makes, so only a character
  // wider than its column gets here: it is cut to "…" and padding.
  const auto lines = render_table_row({"中"}, {1}, {}, {}, {});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].spans[1].content, "   ");
  EXPECT_EQ(lines[1].spans[1].content, " … ");
}

TEST(TuiMarkdownTable, RuleLines) {
  EXPECT_EQ(table_rule_line({1, 3}, "┌", "┬", "┐", {}).spans.at(0).content, "┌───┬─────┐");
  EXPECT_EQ(table_rule_line({}, "└", "┴", "┘", {}).spans.at(0).content, "└┘");
}

TEST(TuiMarkdownTable, LayoutPadsShortRowsAndShrinksToTheWidth) {
  // At width 22 two columns of 10 get 8 and 7 (overhead 7, room 15).
  const auto lines = layout_table({{"aaaaaaaaaa", "bbbbbbbbbb"}, {"x"}}, {}, 22);
  ASSERT_EQ(lines.size(), 6u);  // the header wraps to two lines
  EXPECT_EQ(lines[0].spans[0].content, "┌──────────┬─────────┐");
  EXPECT_EQ(lines[1].spans[1].content, " aaaaaaaa ");
  EXPECT_EQ(lines[3].spans[0].content, "├──────────┼─────────┤");
  EXPECT_EQ(lines[4].spans[1].content, " x        ");
  EXPECT_EQ(lines[4].spans[3].content, "         ");  // the missing cell is empty
  EXPECT_EQ(lines[2].spans[1].content, " aa       ");
  EXPECT_EQ(lines[5].spans[0].content, "└──────────┴─────────┘");
  // Narrower than the overhead: natural widths, wider than the row.
  const auto wide = layout_table({{"abcd", "efgh"}}, {}, 5);
  EXPECT_EQ(wide[0].spans[0].content, "┌──────┬──────┐");
  EXPECT_TRUE(layout_table({{}}, {}, 40).empty());
}

}  // namespace
}  // namespace corvane::tui
