// UTF-8 primitives on byte strings: validity, character boundaries and
// lossy decoding. Pure functions; any thread.
//
// Texts here are std::string_view bytes that are usually, but not always,
// valid UTF-8 (file contents, process output). In invalid text a stray byte
// counts as a character of its own, so a cut never splits a well-formed
// sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::util {

// True when `index` does not fall inside a well-formed multi-byte sequence:
// 0 and text.size() are boundaries, indexes past the end are not.
[[nodiscard]] bool is_char_boundary(std::string_view text, std::size_t index);

// The largest boundary that is <= index (text.size() when index is past
// the end). text.substr(0, floor_char_boundary(text, n)) is the longest
// prefix of at most n bytes that ends on a character boundary.
[[nodiscard]] std::size_t floor_char_boundary(std::string_view text, std::size_t index);

// Length of the well-formed sequence starting at `at` (1 for ASCII), or 0
// when the bytes there are not one; `*bad` then receives the length of the
// maximal subpart (at least 1) that a lossy decoder replaces by one U+FFFD.
// REQUIRES: at < text.size().
[[nodiscard]] inline std::size_t sequence_length(std::string_view text, std::size_t at, std::size_t* bad = nullptr) {
  const auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t width = 0;
  unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  }
  std::size_t good = 1;
  if (width != 0) {
    for (; good < width && at + good < text.size(); ++good) {
      const unsigned b = byte(at + good);
      const bool ok = good == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
      if (!ok) break;
    }
    if (good == width) return width;
  }
  if (bad) *bad = good;
  return 0;
}

// Length of the longest valid UTF-8 prefix (text.size() when all of it is
// valid). Overlong forms, surrogates and code points above U+10FFFF are
// invalid, as in RFC 3629.
[[nodiscard]] std::size_t valid_up_to(std::string_view text);
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text with each maximal invalid subpart replaced by U+FFFD (the
// WHATWG / Unicode "substitution of maximal subparts" rule). Valid text
// comes back unchanged.
[[nodiscard]] std::string decode_lossy(std::string_view text);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF; the
// caller keeps surrogates out).
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace corvane::util
