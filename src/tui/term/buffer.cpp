/*
 * Stores a rectangle of cells row by row and keeps wide graphemes consistent while text is written
 * over them. Coordinates are absolute, and the index calculation subtracts the area's origin. Text
 * goes in through the string writer, which the line writer calls once per span, while style and
 * clear operations clip to the area first. Comparing two buffers yields the cells to send to a
 * terminal.
 */
#include "tui/term/buffer.h"

#include <algorithm>

#include "tui/term/unicode.h"

namespace corvane::tui::term {

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

std::size_t Buffer::index(std::uint16_t x, std::uint16_t y) const {
  // For an area at (2,1) that is 10 wide, (5,3) maps to 2 * 10 + 3 = 23. There is no bounds check
  // here.
  return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width + static_cast<std::uint16_t>(x - area_.x);
}

Cell& Buffer::at(std::uint16_t x, std::uint16_t y) { return cells_[index(x, y)]; }
const Cell& Buffer::at(std::uint16_t x, std::uint16_t y) const { return cells_[index(x, y)]; }

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text, Style style,
                                 std::uint16_t max_width) {
  if (!area_.contains(x, y)) return x;
  // Computed as unsigned so that a large max_width can't wrap past 65535 before the right edge
  // limits it.
  const unsigned end = std::min<unsigned>(area_.right(), unsigned{x} + max_width);
  unsigned col = x;
  GraphemeIterator it(text);
  for (Grapheme g; it.next(g);) {
    if (g.width == 0) continue;
    // Stops rather than skips: with end at 10, a grapheme of width 2 at column 9 would need 11,
    // and narrower text after it is not pulled forward.
    if (col + g.width > end) break;
    // Writing over half of a wide grapheme blanks its other half.
    if (col > area_.x && at(static_cast<std::uint16_t>(col), y).symbol.empty()) {
      at(static_cast<std::uint16_t>(col - 1), y).symbol.assign(1, ' ');
    }
    const unsigned after = col + g.width;
    // An empty symbol just past the new text belonged to a wide grapheme whose first cell is about
    // to be overwritten, so it becomes a space again.
    if (after < area_.right() && at(static_cast<std::uint16_t>(after), y).symbol.empty()) {
      at(static_cast<std::uint16_t>(after), y).symbol.assign(1, ' ');
    }
    Cell& cell = at(static_cast<std::uint16_t>(col), y);
    cell.symbol.assign(g.text);
    // Patching builds on the style already in the cell, so what was set there earlier, such as a
    // background, can show through.
    cell.style = cell.style.patch(style);
    for (unsigned k = 1; k < g.width; ++k) {
      Cell& behind = at(static_cast<std::uint16_t>(col + k), y);
      behind.symbol.clear();
      behind.style = behind.style.patch(style);
    }
    col += g.width;
  }
  return static_cast<std::uint16_t>(col);
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::uint16_t max_width) {
  std::uint16_t col = x;
  for (const auto& span : line.spans) {
    // Columns consumed by earlier spans come off the budget, so max_width limits the line as a
    // whole.
    const unsigned used = col - x;
    if (used >= max_width) break;
    col = set_string(col, y, span.content, span.style, static_cast<std::uint16_t>(max_width - used));
  }
  return col;
}

void Buffer::set_style(Rect rect, Style style) {
  const Rect r = area_.intersection(rect);
  for (unsigned y = r.y; y < r.bottom(); ++y) {
    for (unsigned x = r.x; x < r.right(); ++x) {
      Cell& cell = at(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
      cell.style = cell.style.patch(style);
    }
  }
}

void Buffer::clear(Rect rect) {
  const Rect r = area_.intersection(rect);
  for (unsigned y = r.y; y < r.bottom(); ++y) {
    for (unsigned x = r.x; x < r.right(); ++x) at(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)).reset();
  }
}

void Buffer::reset() {
  for (auto& cell : cells_) cell.reset();
}

void Buffer::resize(Rect area) {
  area_ = area;
  // Old contents are dropped even when the new area has the same size.
  cells_.assign(area.area(), Cell{});
}

std::vector<Buffer::Update> Buffer::diff(const Buffer& next) const {
  std::vector<Update> out;
  const Rect& a = next.area_;
  const bool same = area_ == a;
  for (unsigned y = a.y; y < a.bottom(); ++y) {
    for (unsigned x = a.x; x < a.right(); ++x) {
      const auto cx = static_cast<std::uint16_t>(x), cy = static_cast<std::uint16_t>(y);
      const Cell& cell = next.at(cx, cy);
      if (cell.symbol.empty()) continue;
      // The area test must come first: with different areas, the position may lie outside this
      // buffer.
      if (same && at(cx, cy) == cell) continue;
      // The update points into `next`, so that buffer must outlive the result and not be resized
      // while it is in use.
      out.push_back({cx, cy, &cell});
    }
  }
  return out;
}

std::vector<std::string> Buffer::rows() const {
  std::vector<std::string> out;
  for (unsigned y = area_.y; y < area_.bottom(); ++y) {
    std::string row;
    for (unsigned x = area_.x; x < area_.right(); ++x) {
      row += at(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)).symbol;
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace corvane::tui::term
