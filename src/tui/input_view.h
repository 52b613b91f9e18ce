// The input box of the terminal UI laid out: the input's lines, each with
// the prompt (first line only) and the cursor glyph (on the cursor's line),
// wrapped at the box's width, or the placeholder of an empty input. One
// owner (the UI's draw step); plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/term/styled_text.h"

namespace corvane::tui {

// The input box laid out at a width, one line of the input at a time: a
// key re-wraps only the lines it changed, so typing in a long input costs
// what the cursor's line costs.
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
  // One line of the input (or the placeholder of an empty one), wrapped.
  struct Piece {
    std::string text;                        // without its line feed
    std::size_t cursor = std::string::npos;  // the cursor's byte column; npos: not on this line
    bool first = false;                      // starts with the prompt
    bool placeholder = false;
    term::Text rows;
    std::size_t cursor_row = 0;  // within `rows`
    [[nodiscard]] bool same_as(const Piece& other) const {
      return cursor == other.cursor && first == other.first && placeholder == other.placeholder && text == other.text;
    }
  };
  static Piece lay_out(Piece piece, std::uint16_t width);

  std::string input_;
  std::size_t cursor_ = 0;
  std::uint16_t width_ = 0;  // 0: nothing laid out yet
  std::vector<Piece> pieces_;
  std::vector<std::size_t> first_rows_{0};  // first screen line of each piece, then the total
  std::size_t cursor_row_ = 0;
};

}  // namespace corvane::tui
