// Rectangles of terminal cells. Coordinates and sizes are u16 and every
// computation saturates, so no rectangle reaches past 65535. Plain values.
#pragma once

#include <algorithm>
#include <cstdint>

namespace corvane::tui::term {

struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  [[nodiscard]] constexpr bool operator==(const Size&) const = default;
};

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  // Cut so that the right and bottom edges stay at most 65535.
  [[nodiscard]] static constexpr Rect clamped(unsigned x, unsigned y, unsigned width, unsigned height) {
    // The origin is cut first because the room left for the size depends on it: x 65530 with width
    // 10 keeps a width of 5.
    const unsigned cx = std::min(x, 65535u), cy = std::min(y, 65535u);
    return {static_cast<std::uint16_t>(cx), static_cast<std::uint16_t>(cy),
            static_cast<std::uint16_t>(std::min(width, 65535u - cx)),
            static_cast<std::uint16_t>(std::min(height, 65535u - cy))};
  }
  // One past the last column. It is unsigned because a Rect filled in without clamped() can have
  // an x + width that does not fit in 16 bits.
  [[nodiscard]] constexpr unsigned right() const { return unsigned{x} + width; }
  [[nodiscard]] constexpr unsigned bottom() const { return unsigned{y} + height; }
  [[nodiscard]] constexpr bool empty() const { return width == 0 || height == 0; }
  [[nodiscard]] constexpr unsigned area() const { return unsigned{width} * height; }
  [[nodiscard]] constexpr bool contains(unsigned px, unsigned py) const {
    return px >= x && px < right() && py >= y && py < bottom();
  }
  // The overlap runs from the larger origins to the smaller edges: columns 2 to 6 and 4 to 13 give
  // x 4 and width 3.
  [[nodiscard]] constexpr Rect intersection(const Rect& o) const {
    const unsigned l = std::max(x, o.x), t = std::max(y, o.y);
    const unsigned r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    // Rectangles that are apart or merely touch give an empty one; returning here also keeps the
    // unsigned r - l and b - t from wrapping.
    if (r <= l || b <= t) return {static_cast<std::uint16_t>(l), static_cast<std::uint16_t>(t), 0, 0};
    return {static_cast<std::uint16_t>(l), static_cast<std::uint16_t>(t), static_cast<std::uint16_t>(r - l),
            static_cast<std::uint16_t>(b - t)};
  }
  [[nodiscard]] constexpr bool operator==(const Rect&) const = default;
};

}  // namespace corvane::tui::term
