/*
 * Both splits share sizes(), which works out lengths along one axis, and then lay the parts end to
 * end from the area's origin.
 */
#include "tui/term/layout.h"

#include <algorithm>

namespace corvane::tui::term {
namespace {

// For 100 cells split as length 30, 50 percent and two fills, this gives 30, 50, 10 and 10.
std::vector<unsigned> sizes(unsigned total, std::span<const Constraint> parts) {
  std::vector<unsigned> out(parts.size(), 0);
  unsigned left = total;
  std::size_t fills = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& c = parts[i];
    if (c.kind == Constraint::Kind::Fill) {
      ++fills;
      continue;
    }
    // Percentages are of the whole, not of what is left, and are capped at 100.
    const unsigned want = c.kind == Constraint::Kind::Length ? c.value : total * std::min<unsigned>(c.value, 100) / 100;
    out[i] = std::min(want, left);
    left -= out[i];
  }
  if (parts.empty()) return out;
  if (fills == 0) {
    out.back() += left;
    return out;
  }
  const unsigned share = left / static_cast<unsigned>(fills);
  std::size_t seen = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].kind != Constraint::Kind::Fill) continue;
    // The last fill takes the division's remainder: 10 cells over three fills give 3, 3 and 4.
    out[i] = ++seen == fills ? left : share;
    left -= out[i];
  }
  return out;
}

}  // namespace

std::vector<Rect> split_rows(Rect area, std::span<const Constraint> parts) {
  std::vector<Rect> out;
  unsigned y = area.y;
  for (unsigned h : sizes(area.height, parts)) {
    out.push_back(Rect::clamped(area.x, y, area.width, h));
    y += h;
  }
  return out;
}

std::vector<Rect> split_columns(Rect area, std::span<const Constraint> parts) {
  std::vector<Rect> out;
  unsigned x = area.x;
  for (unsigned w : sizes(area.width, parts)) {
    out.push_back(Rect::clamped(x, area.y, w, area.height));
    x += w;
  }
  return out;
}

}  // namespace corvane::tui::term
