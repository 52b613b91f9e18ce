// A box around an area: borders on chosen sides in one of four line
// styles, and titles on the top and bottom borders with their alignment.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "tui/term/buffer.h"
#include "tui/term/styled_text.h"

namespace corvane::tui::term {

enum Borders : std::uint8_t {
  kNoBorders = 0,
  kTopBorder = 1,
  kRightBorder = 2,
  kBottomBorder = 4,
  kLeftBorder = 8,
  kAllBorders = 15,
};

enum class BorderType { Plain, Rounded, Double, Thick };

class Block {
 public:
  Block& borders(std::uint8_t sides) {
    borders_ = sides;
    return *this;
  }
  Block& border_type(BorderType type) {
    type_ = type;
    return *this;
  }
  Block& border_style(Style style) {
    border_style_ = style;
    return *this;
  }
  // The style of the whole area, under everything drawn in it.
  Block& style(Style style) {
    style_ = style;
    return *this;
  }
  Block& title_top(Line title, Alignment alignment = Alignment::Left) {
    titles_.push_back({std::move(title), alignment, true});
    return *this;
  }
  Block& title_bottom(Line title, Alignment alignment = Alignment::Left) {
    titles_.push_back({std::move(title), alignment, false});
    return *this;
  }

  // The area inside the borders.
  [[nodiscard]] Rect inner(Rect area) const;
  void render(Rect area, Buffer& buf) const;

 private:
  struct Title {
    Line line;
    Alignment alignment;
    bool top;
  };
  std::uint8_t borders_ = kNoBorders;
  BorderType type_ = BorderType::Plain;
  Style border_style_;
  Style style_;
  std::vector<Title> titles_;
};

}  // namespace corvane::tui::term
