/*
 * Steps through UTF-8 with one decoder, `next_code_point`, which moves `pos` past each character,
 * so counts and cuts agree on where a character ends.
 */
#include "tui/char_text.h"

#include "tui/term/unicode.h"

namespace corvane::tui {

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) (void)term::next_code_point(text, pos);
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) (void)term::next_code_point(text, pos);
  return text.substr(0, pos);
}

std::string_view last_chars(std::string_view text, std::size_t n) {
  const std::size_t total = char_count(text);
  if (total <= n) return text;
  // Measures what to skip: of 10 characters with `n` 3, the first 7 are sized in bytes and
  // dropped.
  return text.substr(first_chars(text, total - n).size());
}

std::string ellipsize(std::string_view text, std::size_t limit) {
  if (char_count(text) <= limit) return std::string(text);
  // The zero check keeps `limit - 1` from wrapping to a huge count; non-empty text then becomes
  // "…" alone.
  return std::string(first_chars(text, limit == 0 ? 0 : limit - 1)) + "…";
}

bool has_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (term::is_white_space(term::next_code_point(text, pos))) return true;
  return false;
}

}  // namespace corvane::tui
