/*
 * Paints a paragraph by clipping its area to the buffer, laying down the base style and the
 * optional block, then letting wrap_rows hand over one row at a time to be placed in what is left.
 */
#include "tui/term/paragraph.h"

namespace corvane::tui::term {

void Paragraph::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.empty()) return;
  buf.set_style(area, style_);
  Rect inner = area;
  if (block_) {
    block_->render(area, buf);
    inner = block_->inner(area);
  }
  if (inner.empty()) return;
  std::size_t row = 0;
  wrap_rows(text_, inner.width, wrap_, [&](std::span<const StyledGrapheme> gs, std::size_t width, Alignment alignment) {
    const std::size_t index = row++;
    // Rows above the scroll offset still count but are not drawn: with scroll_ 2 and a height of
    // 3, rows 2 to 4 appear.
    if (index < scroll_ || index - scroll_ >= inner.height) return;
    const auto y = static_cast<std::uint16_t>(inner.y + (index - scroll_));
    unsigned x = inner.x;
    if (width < inner.width) {
      if (alignment == Alignment::Center) x += static_cast<unsigned>((inner.width - width) / 2);
      if (alignment == Alignment::Right) x += static_cast<unsigned>(inner.width - width);
    }
    for (const auto& g : gs) {
      if (x + g.width > inner.right()) break;
      x = buf.set_string(static_cast<std::uint16_t>(x), y, g.symbol, g.style, g.width);
    }
  });
}

}  // namespace corvane::tui::term
