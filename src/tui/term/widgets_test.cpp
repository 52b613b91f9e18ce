#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/term/block.h"
#include "tui/term/clear.h"
#include "tui/term/layout.h"
#include "tui/term/paragraph.h"
#include "tui/term/scrollbar.h"

namespace corvane::tui::term {
namespace {

using Rows = std::vector<std::string>;

TEST(TermBlock, BordersAndTitles) {
  Buffer buf(Rect{0, 0, 12, 4});
  Block()
      .borders(kAllBorders)
      .border_style(fg(Color::Cyan))
      .title_top(" Chat ")
      .title_bottom(" hint ", Alignment::Right)
      .render(buf.area(), buf);
  EXPECT_EQ(buf.rows(), (Rows{"┌ Chat ────┐", "│          │", "│          │", "└──── hint ┘"}));
  EXPECT_EQ(buf.at(0, 0).style, fg(Color::Cyan));
  // A title is laid on the border: a plain title takes the border's colour.
  EXPECT_EQ(buf.at(2, 0).style, fg(Color::Cyan));
  EXPECT_EQ(Block().borders(kAllBorders).inner(buf.area()), (Rect{1, 1, 10, 2}));

  Buffer centred(Rect{0, 0, 9, 2});
  Block()
      .borders(kTopBorder | kBottomBorder)
      .border_type(BorderType::Double)
      .title_top("ab", Alignment::Center)
      .render(centred.area(), centred);
  EXPECT_EQ(centred.rows(), (Rows{"═══ab════", "═════════"}));

  // A title longer than the border is cut.
  Buffer small(Rect{0, 0, 6, 2});
  Block().borders(kAllBorders).title_top("a long title").render(small.area(), small);
  EXPECT_EQ(small.rows()[0], "┌a lo┐");
}

TEST(TermParagraph, BlockBaseStyleAlignmentAndCut) {
  Buffer buf(Rect{0, 0, 8, 4});
  Text text = {Line("left"), Line("mid"), Line("right")};
  text[1].alignment = Alignment::Center;
  text[2].alignment = Alignment::Right;
  Paragraph(text).block(Block().borders(kLeftBorder | kRightBorder)).style(fg(Color::White)).render(buf.area(), buf);
  EXPECT_EQ(buf.rows(), (Rows{"│left  │", "│ mid  │", "│ right│", "│      │"}));
  EXPECT_EQ(buf.at(1, 0).style, fg(Color::White));

  Buffer spans(Rect{0, 0, 6, 1});
  Paragraph({Line({Span("ab", Style{}.with(Modifier::Bold)), Span("cdefgh", fg(Color::Red))})})
      .style(fg(Color::White))
      .render(spans.area(), spans);
  EXPECT_EQ(spans.rows(), (Rows{"abcdef"}));
  EXPECT_EQ(spans.at(0, 0).style, fg(Color::White).with(Modifier::Bold));  // the span is laid on the base
  EXPECT_EQ(spans.at(2, 0).style, fg(Color::Red));
}

TEST(TermClear, BlanksItsAreaOnly) {
  Buffer buf(Rect{0, 0, 4, 2});
  buf.set_string(0, 0, "abcd", fg(Color::Red), 4);
  buf.set_string(0, 1, "efgh", {}, 4);
  Clear{}.render(Rect{1, 0, 2, 1}, buf);
  EXPECT_EQ(buf.rows(), (Rows{"a  d", "efgh"}));
  EXPECT_EQ(buf.at(1, 0).style, Style{});
}

TEST(TermBuffer, OverwritingHalfAWideGraphemeBlanksTheOtherHalf) {
  Buffer buf(Rect{0, 0, 4, 1});
  buf.set_string(0, 0, "中文", {}, 4);
  buf.set_string(1, 0, "x", {}, 1);
  EXPECT_EQ(buf.rows(), (Rows{" x文"}));
  buf.set_string(2, 0, "y", {}, 1);
  EXPECT_EQ(buf.rows(), (Rows{" xy "}));
  // Nothing is written outside the area, and a wide grapheme never hangs over the edge.
  EXPECT_EQ(buf.set_string(3, 0, "中", {}, 4), 3);
  EXPECT_EQ(buf.set_string(9, 0, "z", {}, 4), 9);
  EXPECT_EQ(buf.rows(), (Rows{" xy "}));
}

TEST(TermScrollbar, EndsTrackAndThumb) {
  const Scrollbar bar = Scrollbar().style(fg(Color::DarkGray));
  auto column = [&](ScrollbarState state) {
    Buffer buf(Rect{0, 0, 2, 6});
    bar.render(buf.area(), buf, state);
    std::string out;
    for (const auto& row : buf.rows()) out += row.substr(1);  // the right column
    return out;
  };
  EXPECT_EQ(column({.content_length = 0}), "▲║║║║▼");
  EXPECT_EQ(column({.content_length = 100, .position = 0}), "▲█║║║▼");
  // The last position is the content less one view: the thumb at the bottom.
  EXPECT_EQ(column({.content_length = 100, .position = 94}), "▲║║║█▼");
  EXPECT_EQ(column({.content_length = 100, .position = 93}), "▲║║█║▼");   // one row more below
  EXPECT_EQ(column({.content_length = 100, .position = 1}), "▲║█║║▼");    // one row above
  EXPECT_EQ(column({.content_length = 100, .position = 500}), "▲║║║█▼");  // past the end: at the end
  EXPECT_EQ(column({.content_length = 12, .position = 0}), "▲██║║▼");     // half the content shown
  EXPECT_EQ(column({.content_length = 12, .position = 6}), "▲║║██▼");
  EXPECT_EQ(column({.content_length = 4, .position = 0}), "▲████▼");  // all of it shown
  // A view shorter than the bar's own height.
  EXPECT_EQ(column({.content_length = 30, .position = 15, .viewport_length = 10}), "▲║║█║▼");
  EXPECT_EQ(column({.content_length = 30, .position = 27, .viewport_length = 3}), "▲║║║█▼");
}

TEST(TermLayout, Splits) {
  const Rect frame{0, 0, 60, 20};
  const Constraint cols[] = {Constraint::percentage(70), Constraint::percentage(30)};
  auto c = split_columns(frame, cols);
  EXPECT_EQ(c[0], (Rect{0, 0, 42, 20}));
  EXPECT_EQ(c[1], (Rect{42, 0, 18, 20}));
  c = split_columns(Rect{0, 0, 61, 1}, cols);  // the rounding leftover goes to the last part
  EXPECT_EQ(c[1].width, 19);

  const Constraint rows[] = {Constraint::fill(), Constraint::length(8), Constraint::length(3), Constraint::length(1)};
  auto r = split_rows(frame, rows);
  EXPECT_EQ(r[0], (Rect{0, 0, 60, 8}));
  EXPECT_EQ(r[1], (Rect{0, 8, 60, 8}));
  EXPECT_EQ(r[3], (Rect{0, 19, 60, 1}));
  // Too little room: the fixed parts are served in order and the fill gets nothing.
  r = split_rows(Rect{0, 0, 60, 10}, rows);
  EXPECT_EQ(r[0].height, 0);
  EXPECT_EQ(r[1].height, 8);
  EXPECT_EQ(r[2].height, 2);
  EXPECT_EQ(r[3].height, 0);
}

}  // namespace
}  // namespace corvane::tui::term
