// A vertical scrollbar drawn down one column: an end symbol at each end,
// a track between them and a thumb whose size and place follow the
// visible part of the content. Plain value; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "tui/term/buffer.h"

namespace corvane::tui::term {

struct ScrollbarState {
  std::size_t content_length = 0;   // rows of content
  std::size_t position = 0;         // first row shown, up to content - viewport
  std::size_t viewport_length = 0;  // rows shown; 0: the scrollbar's own height
};

class Scrollbar {
 public:
  Scrollbar& symbols(std::string_view track, std::string_view thumb, std::string_view begin, std::string_view end) {
    track_ = track, thumb_ = thumb, begin_ = begin, end_ = end;
    return *this;
  }
  Scrollbar& style(Style style) {
    style_ = style;
    return *this;
  }
  // Draws in the rightmost column of `area`.
  void render(Rect area, Buffer& buf, const ScrollbarState& state) const;

 private:
  std::string_view track_ = "║", thumb_ = "█", begin_ = "▲", end_ = "▼";
  Style style_;
};

}  // namespace corvane::tui::term
