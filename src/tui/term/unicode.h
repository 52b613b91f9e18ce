// Character widths in terminal cells, grapheme clusters and white space for
// drawing and measuring UTF-8 text. Pure functions; any thread.
//
// Invalid bytes count as U+FFFD, one byte each, so any byte string can be
// measured and drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::tui::term {

// The code point starting at `pos`, which is moved past it.
// REQUIRES: pos < text.size().
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& pos);

// The UTF-8 bytes of a code point (U+FFFD for a surrogate or a value past U+10FFFF).
[[nodiscard]] std::string encode_utf8(char32_t c);

// Cells one code point takes on its own: 2 for East Asian wide and emoji
// presentation characters, 0 for control, combining and zero-width ones.
[[nodiscard]] int char_width(char32_t c);

// Unicode White_Space, except the no-break spaces (text never wraps at those).
[[nodiscard]] bool is_break_space(char32_t c);
// Unicode White_Space.
[[nodiscard]] bool is_white_space(char32_t c);

// One user-perceived character: a base with its combining marks, joiners
// and selectors. `width` is what it takes on screen: the base's width, but
// 2 for an emoji made wide by U+FE0F and for a pair of regional indicators.
struct Grapheme {
  std::string_view text;
  std::uint8_t width = 0;
};

// Walks the grapheme clusters of a text in order.
class GraphemeIterator {
 public:
  explicit GraphemeIterator(std::string_view text) : text_(text) {}
  // False at the end.
  [[nodiscard]] bool next(Grapheme& out);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The cells a text takes: the sum of its graphemes' widths.
[[nodiscard]] std::size_t text_width(std::string_view text);

}  // namespace corvane::tui::term
