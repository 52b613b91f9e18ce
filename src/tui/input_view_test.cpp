#include "tui/input_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "util/utf8.h"

namespace corvane::tui {
namespace {

// What the input box draws of a layout: the cursor's row, the rows around
// it and whether the box is full. Past those, a kept layout may hold rows
// it wraps again only when the cursor comes near them.
void expect_same_view(const InputView& kept, const InputView& fresh) {
  EXPECT_EQ(kept.cursor_row(), fresh.cursor_row());
  const std::size_t from = fresh.cursor_row() < 4 ? 0 : fresh.cursor_row() - 4;
  EXPECT_EQ(kept.rows(from, 9), fresh.rows(from, 9));
  EXPECT_EQ(std::min<std::size_t>(kept.total_rows(), 4), std::min<std::size_t>(fresh.total_rows(), 4));
}

// With the cursor at the input's end every row is current.
void expect_same_at_end(InputView& kept, const std::string& input, std::uint16_t width) {
  kept.update(input, input.size(), width);
  InputView fresh;
  fresh.update(input, input.size(), width);
  EXPECT_EQ(kept.total_rows(), fresh.total_rows());
  EXPECT_EQ(kept.cursor_row(), fresh.cursor_row());
  EXPECT_EQ(kept.rows(0, fresh.total_rows()), fresh.rows(0, fresh.total_rows()));
}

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

// One long line edited at its edges: the rows kept and the rows wrapped
// again give what laying the whole input out afresh gives.
TEST(TuiInputView, EditsInsideALongLineMatchAFreshLayout) {
  std::string words;  // about 60 rows at width 20
  for (int i = 0; words.size() < 1000; ++i) words += "word" + std::to_string(i) + " ";
  const std::string wide = "一二三四五六七八九十";
  const auto with = [](std::string text, std::size_t at, std::string_view insert) { return text.insert(at, insert); };
  const auto without = [](std::string text, std::size_t at, std::size_t n) { return text.erase(at, n); };
  struct Case {
    const char* name;
    std::string before;
    std::size_t before_cursor;
    std::string after;
    std::size_t after_cursor;
    std::uint16_t width = 20;
  };
  const std::size_t mid = words.find(' ', 500) + 1;  // a word's start near the middle
  const std::string wide_line = words.substr(0, 17) + wide + words.substr(17);
  const std::string tabs = "a\tb\tc " + words + "\tend";
  const std::string zwj = words.substr(0, 300) + "👩\u200d💻 " + words.substr(300);
  const Case cases[] = {
      {"typed at the start", words, 0, "x" + words, 1},
      {"typed in the middle", words, mid, with(words, mid, "x"), mid + 1},
      {"typed at the end", words, words.size(), words + "x", words.size() + 1},
      {"a blank typed in the middle splits a word", words, mid + 2, with(words, mid + 2, " "), mid + 3},
      {"a word grown past the row's end", words, mid + 2, with(words, mid + 2, "xxxxxxxxxxxx"), mid + 14},
      {"a wide character pushed across the row's end", wide_line, 17, with(wide_line, 17, "x"), 18},
      {"a wide character pulled back from the next row", wide_line, 18, without(wide_line, 17, 1), 17},
      {"deleted across a row boundary", words, mid + 30, without(words, mid, 30), mid},
      {"backspace at a row's start", words, 21, without(words, 20, 1), 20},
      {"the first word deleted", words, 0, without(words, 0, words.find(' ') + 1), 0},
      {"the cursor one to the right", words, mid, words, mid + 1},
      {"the cursor to the start", words, mid, words, 0},
      {"the cursor to the end", words, mid, words, words.size()},
      {"typed before tabs moves their stops", tabs, 1, with(tabs, 1, "xy"), 3},
      {"typed after the last tab", tabs, tabs.size(), tabs + "z", tabs.size() + 1},
      {"typed long before a tab", words + "\tend", 30, with(words + "\tend", 30, "x"), 31},
      {"typed before a joined emoji", zwj, 300, with(zwj, 300, "x"), 301},
      {"deleted into a joined emoji", zwj, 302, without(zwj, 301, 1), 301},
      {"Enter in the middle", words, mid, with(words, mid, "\n"), mid + 1},
      {"a line feed deleted joins two lines", with(words, mid, "\n"), mid + 1, words, mid},
      {"a second line typed into", words + "\n" + words, words.size() + 3, words + "\n" + with(words, 2, "x"),
       words.size() + 4},
      {"a width of one", words.substr(0, 100), 50, with(words.substr(0, 100), 50, "界"), 53, 1},
      {"pasted over", words, 0, "short", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputView kept;
    kept.update(c.before, c.before_cursor, c.width);
    // The edit, then a key after it, which works from what the edit kept.
    const std::string typed = with(c.after, c.after_cursor, "y");
    for (const auto& [input, cursor] : {std::pair{c.after, c.after_cursor}, std::pair{typed, c.after_cursor + 1}}) {
      kept.update(input, cursor, c.width);
      InputView fresh;
      fresh.update(input, cursor, c.width);
      expect_same_view(kept, fresh);
    }
    expect_same_at_end(kept, typed, c.width);
  }
}

// Edits at random places in texts of every kind of character the layout
// treats apart (blanks, tabs, wide, joined and combining characters, the
// invisible ones taken out, bytes that are not UTF-8, line feeds), each
// checked against a fresh layout.
TEST(TuiInputView, RandomEditsMatchAFreshLayout) {
  std::mt19937 random(1);
  const char* const pieces[] = {"a",       "bc",     "word",   "x",      " ",  "  ",       "\t",   "界",  "🇦🇧",
                                "e\u0301", "\u200d", "\ufe0f", "\u00a0", "\n", "👩\u200d💻", "\xe2", "\x80"};
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int run = 0; run < 800; ++run) {
    std::string text;
    std::size_t cursor = 0;
    auto width = static_cast<std::uint16_t>(1 + pick(15));
    InputView kept;
    for (int step = 0; step < 40; ++step) {
      const std::size_t op = pick(6);
      if (op <= 2) {  // typed or pasted at the cursor
        std::string typed;
        for (std::size_t n = 1 + pick(op == 2 ? 30 : 2); n > 0; --n) typed += pieces[pick(std::size(pieces))];
        text.insert(cursor, typed);
        cursor += typed.size();
      } else if (op == 3 && !text.empty()) {  // deleted anywhere
        const std::size_t at = pick(text.size());
        text.erase(at, 1 + pick(8));
        cursor = at;
      } else {  // the cursor moved
        cursor = pick(text.size() + 1);
      }
      if (pick(50) == 0) width = static_cast<std::uint16_t>(1 + pick(15));
      cursor = util::floor_char_boundary(text, cursor);
      kept.update(text, cursor, width);
      InputView fresh;
      fresh.update(text, cursor, width);
      SCOPED_TRACE(testing::PrintToString(text) + " at " + std::to_string(cursor) + " width " + std::to_string(width));
      expect_same_view(kept, fresh);
      if (testing::Test::HasFailure()) return;
    }
    expect_same_at_end(kept, text, width);
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace corvane::tui
