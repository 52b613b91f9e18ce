#include "tui/input_view.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::tui {
namespace {

// Re-wrapping only the lines an edit touched gives what wrapping the whole
// input gives, for edits inside a line, across lines and at either end.
TEST(TuiInputView, KeptLinesMatchAFreshLayout) {
  struct Step {
    std::string input;
    std::size_t cursor;
    std::uint16_t width;
  };
  const std::string lines = "first line of text\nsecond one, long enough to wrap twice at ten\nthird\n\nfifth";
  const Step steps[] = {
      {lines, 0, 10},
      {lines, 25, 10},  // the cursor to another line
      {"first line of text\nsecond XX one, long enough to wrap twice at ten\nthird\n\nfifth", 28, 10},    // typed
      {"first line of text\nsecond XX\n one, long enough to wrap twice at ten\nthird\n\nfifth", 30, 10},  // Enter
      {"first line of text\nsecond XX one, long enough to wrap twice at ten\nthird\n\nfifth", 28, 10},    // joined
      {"> first line of text\nsecond XX one, long enough to wrap twice at ten\nthird\n\nfifth", 1, 10},
      {"> first line of text\nsecond XX one, long enough to wrap twice at ten\nthird\n\nfifth\n", 84, 10},
      {"> first line of text\nsecond XX one, long enough to wrap twice at ten\nthird\n\nfifth\n", 84, 17},
      {"", 0, 17},
      {"\n", 1, 17},
      {"x\n", 1, 17},
  };
  InputView kept;
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.input) + " at " + std::to_string(step.cursor));
    kept.update(step.input, step.cursor, step.width);
    InputView fresh;
    fresh.update(step.input, step.cursor, step.width);
    EXPECT_EQ(kept.total_rows(), fresh.total_rows());
    EXPECT_EQ(kept.cursor_row(), fresh.cursor_row());
    EXPECT_EQ(kept.rows(0, 1000), fresh.rows(0, 1000));
    EXPECT_EQ(kept.rows(2, 3), fresh.rows(2, 3));
  }
  // The cursor's row is the one its glyph is on.
  InputView view;
  view.update("abc def ghi", 5, 5);
  EXPECT_EQ(view.rows(0, 9),
            (term::Text{term::Line({term::Span("> ", term::fg(term::Color::Cyan)), term::Span("abc")}),
                        term::Line({term::Span("d"), term::Span("█", term::fg(term::Color::Yellow)), term::Span("ef")}),
                        term::Line("ghi")}));
  EXPECT_EQ(view.cursor_row(), 1u);
}

}  // namespace
}  // namespace corvane::tui
