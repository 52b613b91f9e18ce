#include "util/utf8.h"

namespace corvane::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence starting at `at`, or 0 when the bytes
// there are not one; `*bad` then receives the length of the maximal
// subpart (at least 1) that a lossy decoder replaces by one U+FFFD.
std::size_t sequence_length(std::string_view text, std::size_t at, std::size_t* bad) {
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
      const bool ok = good == 1 ? (b >= lo && b <= hi) : is_continuation(static_cast<unsigned char>(b));
      if (!ok) break;
    }
    if (good == width) return width;
  }
  if (bad) *bad = good;
  return 0;
}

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
    return sequence_length(text, index - back, nullptr) <= back;
  }
  return true;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t index) {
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
      i += bad;
    }
  }
  return out;
}

}  // namespace corvane::util
