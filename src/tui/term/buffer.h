// A grid of cells that a frame is drawn into, and the difference between two
// grids that the terminal writes. One owner; no locking.
//
// A wide grapheme occupies its cell and the next one; that next cell holds
// an empty symbol and is never written on its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/term/rect.h"
#include "tui/term/style.h"
#include "tui/term/styled_text.h"

namespace corvane::tui::term {

struct Cell {
  std::string symbol = " ";  // one grapheme; empty behind a wide one
  Style style;

  void reset() {
    symbol.assign(1, ' ');
    style = {};
  }
  [[nodiscard]] bool operator==(const Cell&) const = default;
};

class Buffer {
 public:
  // Blank cells in the default style.
  explicit Buffer(Rect area = {});

  [[nodiscard]] const Rect& area() const { return area_; }
  // REQUIRES: area().contains(x, y).
  [[nodiscard]] Cell& at(std::uint16_t x, std::uint16_t y);
  [[nodiscard]] const Cell& at(std::uint16_t x, std::uint16_t y) const;

  // Writes the graphemes of `text` from (x, y) rightwards, each patched
  // with `style`, in at most `max_width` cells and never past the area's
  // right edge; a wide grapheme that would not fit whole is left out and
  // ends the text. Zero-width graphemes are not drawn. Returns the column
  // after the last cell written. Outside the area nothing is written.
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, Style style,
                           std::uint16_t max_width);
  // The spans of a line one after another, as set_string.
  std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::uint16_t max_width);
  // Patches the style of every cell of `rect` inside the area.
  void set_style(Rect rect, Style style);
  // Blanks every cell of `rect` inside the area.
  void clear(Rect rect);
  // Blank cells everywhere.
  void reset();
  // A new area with blank cells.
  void resize(Rect area);

  // One cell of `next` to write, at its position.
  struct Update {
    std::uint16_t x;
    std::uint16_t y;
    const Cell* cell;
  };
  // The cells of `next` that differ from this buffer, in reading order,
  // without the cells behind wide graphemes. A buffer of another area
  // differs everywhere.
  [[nodiscard]] std::vector<Update> diff(const Buffer& next) const;

  // One line of text per row (symbols only, trailing blanks kept); for tests.
  [[nodiscard]] std::vector<std::string> rows() const;

  [[nodiscard]] bool operator==(const Buffer&) const = default;

 private:
  [[nodiscard]] std::size_t index(std::uint16_t x, std::uint16_t y) const;
  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace corvane::tui::term
