#include "tui/term/scrollbar.h"

#include <algorithm>

namespace corvane::tui::term {

void Scrollbar::render(Rect area, Buffer& buf, const ScrollbarState& state) const {
  area = area.intersection(buf.area());
  if (area.empty()) return;
  const auto x = static_cast<std::uint16_t>(area.right() - 1);
  auto put = [&](unsigned y, std::string_view sym) {
    buf.set_string(x, static_cast<std::uint16_t>(y), sym, style_, 1);
  };
  if (area.height < 3) {
    for (unsigned y = area.y; y < area.bottom(); ++y) put(y, track_);
    return;
  }
  put(area.y, begin_);
  put(area.bottom() - 1, end_);
  const std::size_t track = area.height - 2u;
  for (std::size_t i = 0; i < track; ++i) put(area.y + 1 + i, track_);
  if (state.content_length == 0) return;
  const std::size_t viewport = state.viewport_length ? state.viewport_length : area.height;
  // The thumb is the shown share of the content, at least one cell; it
  // moves over the scroll range, so only the last position puts it at the
  // bottom and only the first at the top.
  const std::size_t content = std::max(state.content_length, viewport);
  const std::size_t range = content - viewport;
  const std::size_t thumb = std::clamp<std::size_t>(track * viewport / content, 1, track);
  const std::size_t room = track - thumb;
  const std::size_t pos = std::min(state.position, range);
  std::size_t start = range == 0 ? 0 : room * pos / range;
  if (pos > 0 && pos < range && room >= 2) start = std::clamp<std::size_t>(start, 1, room - 1);
  for (std::size_t i = 0; i < thumb; ++i) put(area.y + 1 + start + i, thumb_);
}

}  // namespace corvane::tui::term
