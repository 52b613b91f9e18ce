/*
 * Converts between UTF-8 and code points and splits text into graphemes with their width in cells,
 * relying on utf8proc for decoding, break rules and basic widths. GraphemeIterator measures a
 * grapheme by its first code point, then corrects for emoji variants and flags; text_width sums
 * the results.
 */
#include "tui/term/unicode.h"

#include <utf8proc.h>

namespace corvane::tui::term {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kVariationSelector16 = 0xFE0F;

bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  utf8proc_int32_t cp = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
  const utf8proc_ssize_t n = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  // Malformed input moves on by a single byte, so a loop over the text still reaches its end.
  // Callers keep pos below text.size().
  if (n <= 0 || cp < 0) {
    ++pos;
    return kReplacement;
  }
  pos += static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

std::string encode_utf8(char32_t c) {
  // Surrogates and values past 0x10FFFF have no UTF-8 form, so they are replaced before encoding.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

int char_width(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The three left out are no-break spaces, where a row must not be split.
bool is_break_space(char32_t c) { return is_white_space(c) && c != 0xA0 && c != 0x2007 && c != 0x202F; }

bool GraphemeIterator::next(Grapheme& out) {
  if (pos_ >= text_.size()) return false;
  const std::size_t start = pos_;
  // Printable ASCII before ASCII or the end is a grapheme of its own.
  const auto is_ascii = [this](std::size_t at) { return static_cast<unsigned char>(text_[at]) < 0x80; };
  // A non-ASCII byte next may begin a combining mark that belongs to this character, so that case
  // takes the slower path below.
  if (text_[pos_] >= 0x20 && text_[pos_] < 0x7F && (pos_ + 1 == text_.size() || is_ascii(pos_ + 1))) {
    out.text = text_.substr(pos_++, 1);
    out.width = 1;
    return true;
  }
  const char32_t base = next_code_point(text_, pos_);
  int width = char_width(base);
  int regional = is_regional_indicator(base) ? 1 : 0;
  // Carried from pair to pair, since some breaks depend on more than two code points: four
  // regional indicators in a row make two flags, not one grapheme.
  utf8proc_int32_t state = 0;
  char32_t prev = base;
  while (pos_ < text_.size()) {
    // Looks ahead with a copy, so the code point that starts the next grapheme is left for the
    // next call.
    std::size_t at = pos_;
    const char32_t c = next_code_point(text_, at);
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev), static_cast<utf8proc_int32_t>(c),
                                         &state)) {
      break;
    }
    // This selector asks for the emoji form, which takes two cells.
    if (c == kVariationSelector16 && width == 1) width = 2;
    if (is_regional_indicator(c)) ++regional;
    prev = c;
    pos_ = at;
  }
  if (regional == 2) width = 2;
  out.text = text_.substr(start, pos_ - start);
  out.width = static_cast<std::uint8_t>(width);
  return true;
}

std::size_t text_width(std::string_view text) {
  std::size_t total = 0;
  GraphemeIterator it(text);
  for (Grapheme g; it.next(g);) total += g.width;
  return total;
}

}  // namespace corvane::tui::term
