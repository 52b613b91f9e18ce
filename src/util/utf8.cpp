/*
 * Validates, cuts, repairs and encodes UTF-8. The scanning functions leave every decision about
 * well-formedness to sequence_length and advance by the length it reports, so they agree on what
 * counts as a character. The boundary functions work backwards instead, looking for a lead byte
 * whose sequence covers the index.
 */
#include "util/utf8.h"

namespace corvane::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_char_boundary(std::string_view text, std::size_t index) {
  if (index == 0 || index == text.size()) return true;
  if (index > text.size()) return false;
  if (!is_continuation(static_cast<unsigned char>(text[index]))) return true;
  // Inside a sequence only if a lead byte at most three bytes back starts a
  // well-formed sequence that reaches past `index`.
  for (std::size_t back = 1; back <= 3 && back <= index; ++back) {
    const auto b = static_cast<unsigned char>(text[index - back]);
    if (is_continuation(b)) continue;
    // Malformed bytes give length 0, which also makes the index a boundary. For a three-byte
    // character with the index at its last byte, back is 2 and 3 <= 2 fails.
    return sequence_length(text, index - back, nullptr) <= back;
  }
  return true;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t index) {
  // Past the end nothing is a boundary, so this clamps first; the loop then stops at 0 at the
  // latest.
  if (index >= text.size()) return text.size();
  while (!is_char_boundary(text, index)) --index;
  return index;
}

std::size_t valid_up_to(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(text, i, &bad);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

bool is_valid_utf8(std::string_view text) { return valid_up_to(text) == text.size(); }

std::string decode_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(text, i, &bad);
    if (n != 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      // At least 1 on failure, so the loop always moves on.
      i += bad;
    }
  }
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for example, splits into 2, 0x02 and 0x2C, giving E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace corvane::util
