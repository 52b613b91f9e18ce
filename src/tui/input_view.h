// The input box of the terminal UI laid out: the input's lines, each with
// the prompt (first line only) and the cursor glyph (on the cursor's line),
// wrapped at the box's width, or the placeholder of an empty input. One
// owner (the UI's draw step); plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/term/styled_text.h"
#include "tui/term/wrap.h"

namespace corvane::tui {

// The input box laid out at a width and kept so: an edit re-wraps only the
// lines it touched, and inside a line only from the row before the edit
// until the rows fall in step with the old ones again, so typing in a long
// input, even in one long line, costs about what the edit's rows cost.
class InputView {
 public:
  // Lays the input out again where it changed since the last call.
  void update(std::string_view input, std::size_t cursor, std::uint16_t width);
  [[nodiscard]] std::size_t total_rows() const { return first_rows_.back(); }
  // The screen line that holds the cursor glyph.
  [[nodiscard]] std::size_t cursor_row() const { return cursor_row_; }
  // At most `count` screen lines from `first`.
  [[nodiscard]] term::Text rows(std::size_t first, std::size_t count) const;

 private:
  struct RowInfo {
    term::RowStart start;  // in the line as laid out: prompt, text and glyph
    std::size_t horizon = 0;
  };
  // One line of the input (or the placeholder of an empty one), wrapped.
  struct Piece {
    std::size_t size = 0;                    // the line's bytes in the input, without its line feed
    std::string shown;                       // the line as drawn: invisible characters taken out
    std::vector<std::size_t> removed;        // where those were in the line, 3 bytes each
    std::size_t cursor = std::string::npos;  // the cursor's byte in the line; npos: not on this line
    bool first = false;                      // starts with the prompt
    bool placeholder = false;
    term::Text rows;
    std::vector<RowInfo> info;   // one per row
    std::size_t cursor_row = 0;  // within `rows`
    // Rows from `gap` on are left from an older layout and never drawn:
    // wrapping goes on at `gap_from` when they are needed, and stops
    // where it falls in step with them. npos: every row is current.
    std::size_t gap = std::string::npos;
    term::RowStart gap_from;
  };
  // Rows wrapped again past a cursor row before a gap is left.
  static constexpr std::size_t kRowsAhead = 8;
  // Wrapping a line's layout again from row `redo` (which starts at
  // `from`) until it falls in step with the old rows from `same_from` on,
  // which moved by `shift` bytes.
  struct Rewrap {
    std::span<const term::TextRun> runs;
    std::uint16_t width;
    std::size_t after_tabs;  // where no tab follows
    std::size_t glyph;       // npos: the cursor is not on this line
    void run(Piece& piece, std::size_t redo, term::RowStart from, std::size_t same_from, std::ptrdiff_t shift) const;
  };
  // The current row holding `offset`.
  static std::size_t row_of(const Piece& piece, std::size_t offset);
  // The bytes a line shares with the old one at its start and at its end,
  // when known; npos: not known.
  struct Kept {
    std::size_t head = std::string::npos;
    std::size_t tail = std::string::npos;
  };
  // Lays out `line` in `piece`, which holds the layout of `was` (nothing
  // for a new piece): the rows the edit left alone are kept.
  static void lay_out(Piece& piece, std::string_view was, std::string_view line, std::size_t cursor, bool first,
                      std::uint16_t width, Kept kept);
  static Piece placeholder(std::uint16_t width);

  std::string input_;
  std::size_t cursor_ = 0;
  std::uint16_t width_ = 0;  // 0: nothing laid out yet
  std::vector<Piece> pieces_;
  std::vector<std::size_t> first_rows_{0};  // first screen line of each piece, then the total
  std::size_t cursor_row_ = 0;
};

}  // namespace corvane::tui
