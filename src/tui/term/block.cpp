/*
 * Lays out and draws a box: one half computes the rectangle left for content, the other paints the
 * box into a buffer. Both read the same border flags and titles, so a caller has to pass the same
 * area to each for content and frame to line up. Painting goes from the background style through
 * sides and corners to titles, and later steps overwrite earlier ones.
 */
#include "tui/term/block.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace corvane::tui::term {
namespace {

struct Symbols {
  std::string_view horizontal, vertical, top_left, top_right, bottom_left, bottom_right;
};

const Symbols& symbols_of(BorderType type) {
  // Indexed by the enumerator's value, so the rows must stay in the order of BorderType.
  static constexpr std::array<Symbols, 4> kSets = {{
      {"─", "│", "┌", "┐", "└", "┘"},
      {"─", "│", "╭", "╮", "╰", "╯"},
      {"═", "║", "╔", "╗", "╚", "╝"},
      {"━", "┃", "┏", "┓", "┗", "┛"},
  }};
  return kSets[static_cast<std::size_t>(type)];
}

}  // namespace

Rect Block::inner(Rect area) const {
  unsigned x = area.x, y = area.y, w = area.width, h = area.height;
  // Each side is taken only while space remains, so the unsigned sizes can't wrap. With all
  // borders, 10x5 at (0,0) becomes 8x3 at (1,1); a width of 1 gives its single column to the left
  // border.
  if ((borders_ & kLeftBorder) && w > 0) ++x, --w;
  if ((borders_ & kTopBorder) && h > 0) ++y, --h;
  if ((borders_ & kRightBorder) && w > 0) --w;
  if ((borders_ & kBottomBorder) && h > 0) --h;
  // A title on a side without a border still takes its row.
  const bool top_title = std::any_of(titles_.begin(), titles_.end(), [](const Title& t) { return t.top; });
  const bool bottom_title = std::any_of(titles_.begin(), titles_.end(), [](const Title& t) { return !t.top; });
  if (top_title && !(borders_ & kTopBorder) && h > 0) ++y, --h;
  if (bottom_title && !(borders_ & kBottomBorder) && h > 0) --h;
  return Rect::clamped(x, y, w, h);
}

void Block::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.empty()) return;
  buf.set_style(area, style_);
  const Symbols& s = symbols_of(type_);
  const auto l = area.x, t = area.y;
  // Last column and row, inclusive; the empty check above keeps the subtraction from going below
  // zero.
  const auto r = static_cast<std::uint16_t>(area.right() - 1), b = static_cast<std::uint16_t>(area.bottom() - 1);
  auto put = [&](unsigned x, unsigned y, std::string_view sym) {
    buf.set_string(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), sym, border_style_, 1);
  };
  if (borders_ & kLeftBorder)
    for (unsigned y = t; y <= b; ++y) put(l, y, s.vertical);
  if (borders_ & kRightBorder)
    for (unsigned y = t; y <= b; ++y) put(r, y, s.vertical);
  if (borders_ & kTopBorder)
    for (unsigned x = l; x <= r; ++x) put(x, t, s.horizontal);
  if (borders_ & kBottomBorder)
    for (unsigned x = l; x <= r; ++x) put(x, b, s.horizontal);
  // Corners come after the sides, which run the full length and have already filled these cells.
  if ((borders_ & kTopBorder) && (borders_ & kLeftBorder)) put(l, t, s.top_left);
  if ((borders_ & kTopBorder) && (borders_ & kRightBorder)) put(r, t, s.top_right);
  if ((borders_ & kBottomBorder) && (borders_ & kLeftBorder)) put(l, b, s.bottom_left);
  if ((borders_ & kBottomBorder) && (borders_ & kRightBorder)) put(r, b, s.bottom_right);

  // Titles sit between the corners.
  const unsigned left = l + ((borders_ & kLeftBorder) ? 1 : 0);
  const unsigned right = area.right() - ((borders_ & kRightBorder) ? 1 : 0);
  if (right <= left) return;
  const unsigned room = right - left;
  for (const auto& title : titles_) {
    const unsigned w = static_cast<unsigned>(std::min<std::size_t>(title.line.width(), room));
    unsigned x = left;
    // With 8 free cells and a title 3 wide, centring skips (8 - 3) / 2 = 2 cells, and right
    // alignment skips 5. Titles that overlap on one row overwrite each other in the order they
    // were added.
    if (title.alignment == Alignment::Center) x = left + (room - w) / 2;
    if (title.alignment == Alignment::Right) x = right - w;
    buf.set_line(static_cast<std::uint16_t>(x), title.top ? t : b, title.line, static_cast<std::uint16_t>(right - x));
  }
}

}  // namespace corvane::tui::term
