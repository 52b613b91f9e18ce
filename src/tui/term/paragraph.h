// Lines of styled text drawn into an area, optionally inside a block,
// wrapped or cut at the width, and scrolled down by a number of rows.
// Plain value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tui/term/block.h"
#include "tui/term/wrap.h"

namespace corvane::tui::term {

class Paragraph {
 public:
  explicit Paragraph(Text text) : text_(std::move(text)) {}

  Paragraph& block(Block block) {
    block_ = std::move(block);
    return *this;
  }
  // The base style of the area; spans are laid on it.
  Paragraph& style(Style style) {
    style_ = style;
    return *this;
  }
  Paragraph& wrap(Wrap wrap) {
    wrap_ = wrap;
    return *this;
  }
  // Rows skipped at the top.
  Paragraph& scroll(std::uint16_t rows) {
    scroll_ = rows;
    return *this;
  }

  // Rows the text takes at `width`, the block's borders not counted.
  [[nodiscard]] std::size_t line_count(std::uint16_t width) const { return count_rows(text_, width, wrap_); }
  [[nodiscard]] const Text& text() const { return text_; }

  void render(Rect area, Buffer& buf) const;

 private:
  Text text_;
  std::optional<Block> block_;
  Style style_;
  std::optional<Wrap> wrap_;
  std::uint16_t scroll_ = 0;
};

}  // namespace corvane::tui::term
