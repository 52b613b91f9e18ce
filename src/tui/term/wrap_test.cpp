/*
 * Checks the wrapper against expected rows and against what Paragraph draws. One test runs small
 * texts through wrap_rows and compares the rows, and the number from count_rows, with a
 * hand-written table. The other takes longer texts over a range of widths, with and without
 * trimming, and requires measuring, drawing, scrolling and drawing from kept rows to agree on
 * where each row falls.
 */
#include "tui/term/wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/term/paragraph.h"

namespace corvane::tui::term {
namespace {

// Joins each row's symbols into a string of its own. The copy must be made inside the sink, since
// the row's storage is reused once the sink returns. Style, width and alignment are dropped, so
// the table compares text alone.
std::vector<std::string> rows_of(const Text& text, std::uint16_t width, std::optional<Wrap> wrap) {
  std::vector<std::string> out;
  wrap_rows(text, width, wrap, [&](std::span<const StyledGrapheme> row, std::size_t, Alignment) {
    std::string s;
    for (const auto& g : row) s += g.symbol;
    out.push_back(std::move(s));
  });
  return out;
}

TEST(TermWrap, Table) {
  struct Case {
    const char* name;
    Text text;
    std::uint16_t width;
    std::optional<Wrap> wrap;
    std::vector<std::string> want;
  };
  // Two rows traced. "ab cdefgh" at width 4: the word is measured to 5 cells, more than any row
  // holds, and "ab", the blank and "c" fill exactly 4, so the word starts there and is cut into
  // "ab c", "defg", "h". In the tab stop case the first tab fills columns 0 to 7, "xyz" ends at
  // column 11, and the second tab gives 5 blanks to reach 16.
  const std::vector<Case> cases = {
      {"fits", {"hello world"}, 20, Wrap{}, {"hello world"}},
      {"breaks at the blank, which goes", {"hello world"}, 7, Wrap{}, {"hello", "world"}},
      {"exact fit", {"ab cd"}, 5, Wrap{}, {"ab cd"}},
      {"several blanks at a break all go", {"ab   cd"}, 3, Wrap{}, {"ab", "cd"}},
      {"blanks inside a row stay", {"a  b"}, 10, Wrap{}, {"a  b"}},
      {"a long word is cut", {"abcdefgh"}, 3, Wrap{}, {"abc", "def", "gh"}},
      {"a long word starts after a short one", {"ab cdefgh"}, 4, Wrap{}, {"ab c", "defg", "h"}},
      {"leading blanks kept without trim", {"  • item text"}, 8, Wrap{}, {"  • item", "text"}},
      {"leading blanks dropped with trim", {"  • item text"}, 8, Wrap{.trim = true}, {"• item", "text"}},
      {"empty line gives an empty row", {"", "x"}, 5, Wrap{}, {"", "x"}},
      {"wide graphemes count two", {"中文 中文"}, 5, Wrap{}, {"中文", "中文"}},
      {"CJK without blanks is cut between graphemes", {"中文字符"}, 5, Wrap{}, {"中文", "字符"}},
      {"emoji with VS16 is two cells",
       {"\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x9D\xA4\xEF\xB8\x8F"},
       4,
       Wrap{},
       {"\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x9D\xA4\xEF\xB8\x8F", "\xE2\x9D\xA4\xEF\xB8\x8F"}},
      {"a grapheme wider than the row gets a row", {"中"}, 1, Wrap{}, {"中"}},
      {"spans wrap as one text",
       {Line({Span("hel"), Span("lo wor", fg(Color::Red)), Span("ld")})},
       6,
       Wrap{},
       {"hello", "world"}},
      {"without wrap a line is cut", {"hello world"}, 7, std::nullopt, {"hello w"}},
      {"without wrap a wide grapheme that does not fit goes", {"ab中"}, 3, std::nullopt, {"ab"}},
      {"width 0 gives an empty row per line", {"abc", "d"}, 0, Wrap{}, {"", ""}},
      {"control characters take no cell",
       {"a\x01"
        "b"},
       2,
       Wrap{},
       {"ab"}},
      {"a tab reaches the next multiple of eight", {"a\tb"}, 20, Wrap{}, {"a       b"}},
      {"a leading tab is kept without trim", {"\tcode"}, 20, Wrap{}, {"        code"}},
      {"tab stops count from the line start across spans",
       {Line({Span("\tx"), Span("yz\tw", fg(Color::Red))})},
       20,
       Wrap{},
       {"        xyz     w"}},
      {"a tab at a break goes like a blank", {"abc\tdef"}, 6, Wrap{}, {"abc", "def"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows_of(c.text, c.width, c.wrap), c.want);
    // An empty row counts too: at width 0 two lines must count as 2.
    EXPECT_EQ(count_rows(c.text, c.width, c.wrap), c.want.size());
  }
}

// The count the chat cache and the input box rely on equals the rows the
// paragraph draws: a marker line after the text lands exactly on the row
// the count predicts, and scrolling by the count minus one shows it on top.
TEST(TermWrap, LineCountsEqualWhatIsDrawn) {
  // No text may contain '@', which marks the row after the text. The line of three blanks makes
  // the count depend on trimming: at width 1 it gives three rows untrimmed and one empty row
  // trimmed.
  const std::vector<Text> texts = {
      {"The quick brown fox jumps over the lazy dog and keeps running far away"},
      {"  indented text that wraps somewhere", "", "    more indent"},
      {"supercalifragilisticexpialidocious is long", "x"},
      {"中文文本没有空格也要换行，测试宽字符的换行效果"},
      {"emoji 😀😀😀 and ❤️❤️ mixed with text 👍 done"},
      {Line({Span("styled ", fg(Color::Red)), Span("spans across", fg(Color::Blue)), Span(" a break here")})},
      {"trailing blanks      ", "   "},
      {"\tcode\tafter a tab", "a\tb\tc"},
      {Line({Span("centred text that wraps", fg(Color::Red))})},
  };
  for (bool trim : {false, true}) {
    for (const auto& base : texts) {
      // Width 1 is narrower than a wide grapheme, which then has a row to itself that still has to
      // be counted.
      for (std::uint16_t width : {1, 2, 3, 5, 8, 13, 21, 40}) {
        SCOPED_TRACE(testing::Message() << "width " << width << " trim " << trim << " text "
                                        << base.front().spans[0].content);
        Text text = base;
        // Must come before the marker is added, while back() is still the text's last line. The
        // marker keeps its default alignment and so starts in the first column.
        if (text.back().spans[0].content.starts_with("centred")) text.back().alignment = Alignment::Center;
        const Paragraph measured = Paragraph(text).wrap(Wrap{trim});
        // Counted before the marker is added, so the text fills rows 0 to count - 1 and the marker
        // belongs on row count.
        const std::size_t count = measured.line_count(width);
        text.emplace_back("@");
        // Room for the text, the marker and two rows below it.
        const auto height = static_cast<std::uint16_t>(count + 3);
        Buffer buf(Rect{0, 0, width, height});
        Paragraph(text).wrap(Wrap{trim}).render(buf.area(), buf);
        const auto rows = buf.rows();
        ASSERT_EQ(rows[count].substr(0, 1), "@");
        for (std::size_t r = 0; r < count; ++r) EXPECT_EQ(rows[r].find('@'), std::string::npos) << "row " << r;

        // The rows kept as lines and drawn unwrapped fill the same cells.
        Buffer kept(buf.area());
        // Each kept row carries its line's alignment and has its tabs already turned into blanks,
        // so it needs no second wrap.
        Paragraph(wrapped_lines(text, width, Wrap{trim})).render(kept.area(), kept);
        EXPECT_EQ(kept, buf);

        Buffer scrolled(Rect{0, 0, width, 2});
        // Skips exactly the text's rows: with a count of 2, rows 0 and 1 scroll off and the marker
        // on row 2 comes to the top.
        Paragraph(text).wrap(Wrap{trim}).scroll(static_cast<std::uint16_t>(count)).render(scrolled.area(), scrolled);
        EXPECT_EQ(scrolled.rows()[0].substr(0, 1), "@");
      }
    }
  }
}

}  // namespace
}  // namespace corvane::tui::term
