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
  // The thumb covers the shown share of content plus one screen of
  // scrolling room, at least one cell; the last position puts it at the end.
  const std::size_t total = state.content_length + viewport;
  const std::size_t thumb = std::clamp<std::size_t>(track * viewport / total, 1, track);
  const std::size_t last = state.content_length - 1;
  const std::size_t pos = std::min(state.position, last);
  const std::size_t start = last == 0 ? 0 : (track - thumb) * pos / last;
  for (std::size_t i = 0; i < thumb; ++i) put(area.y + 1 + start + i, thumb_);
}

}  // namespace corvane::tui::term
