// Splitting an area into rows or columns by constraints: fixed lengths and
// percentages of the whole are given out first, in order, as far as room
// lasts; the fill parts share what is left. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tui/term/rect.h"

namespace corvane::tui::term {

struct Constraint {
  enum class Kind { Length, Percentage, Fill };
  Kind kind = Kind::Fill;
  std::uint16_t value = 0;

  [[nodiscard]] static constexpr Constraint length(std::uint16_t n) { return {Kind::Length, n}; }
  [[nodiscard]] static constexpr Constraint percentage(std::uint16_t p) { return {Kind::Percentage, p}; }
  [[nodiscard]] static constexpr Constraint fill() { return {Kind::Fill, 0}; }
};

// Top to bottom. Without a fill part, rounding leftovers go to the last part.
[[nodiscard]] std::vector<Rect> split_rows(Rect area, std::span<const Constraint> parts);
// Left to right.
[[nodiscard]] std::vector<Rect> split_columns(Rect area, std::span<const Constraint> parts);

}  // namespace corvane::tui::term
