/*
 * Turns a sequence of calls into JSON text, placing commas, line breaks and escapes as it goes.
 * Values and keys first pass through before_value, which uses after_key_ and the empty_ stack to
 * decide what must precede them. The bytes then go to a string, a fixed range or just a count,
 * depending on how the Out was built. Begin and end calls must pair up, since closing pops the
 * stack entry that opening pushed.
 */
#include "util/json_out.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/field_texts.h"
#include "util/utf8.h"

namespace corvane::util::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// How far from `p` the bytes need no more than copying: no control
// character, '"', '\\' nor byte of a multi-byte sequence. Sixteen bytes at a
// time where SSE2 is there (as on every x86-64), else eight.
#if defined(__SSE2__)
std::size_t plain_prefix(const char* p, const char* end) {
  const char* start = p;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // Only full blocks are loaded, so nothing past end is read; the up to 15 bytes left over are for
  // the caller's byte loop.
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes from 0x80 up are negative, so below 0x20 as well.
    const __m128i care =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    // The mask has one bit per byte, lowest first, so the count of trailing zeros is the offset of
    // the first special byte: a quote at p[3] gives 3.
    if (const int mask = _mm_movemask_epi8(care); mask != 0) return static_cast<std::size_t>(p - start + __builtin_ctz(mask));
  }
  return static_cast<std::size_t>(p - start);
}
#else
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

std::size_t plain_prefix(const char* p, const char* end) {
  const char* start = p;
  for (std::uint64_t w; end - p >= 8; p += 8) {
    std::memcpy(&w, p, 8);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    // A byte's high bit comes out set if it is below 0x20, equals a quote or backslash (the XOR
    // made it zero), or is 0x80 or more. A borrow can also mark a byte above a real hit, so only
    // the word is rejected and the caller finds the exact byte.
    if ((((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | w) & kHighs) {
      break;
    }
  }
  return static_cast<std::size_t>(p - start);
}
#endif

constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

}  // namespace

void Out::comma_and_indent() {
  // The top entry is 1 until the container's first item. For [1,2] the 1 finds it set and clears
  // it, and the 2 finds 0 and writes the comma.
  if (empty_.back() == 0) append(',');
  empty_.back() = 0;
  if (pretty_) indent();
}

void Out::indent() {
  append('\n');
  const std::size_t spaces = 2 * empty_.size();
  if (spaces == 0) return;
  if (static_cast<std::size_t>(end_ - cur_) >= spaces) {
    std::memset(cur_, ' ', spaces);
    cur_ += spaces;
  } else if (text_) {
    text_->append(spaces, ' ');
  } else {
    counted_ += spaces;
  }
}

void Out::open(char bracket) {
  // This must come before the push: the comma and indent belong to the enclosing container, not
  // the new one.
  before_value();
  append(bracket);
  empty_.push_back(1);
}

void Out::close(char bracket) {
  const bool had_items = empty_.back() == 0;
  // Popping before indenting puts the bracket at the parent's level: items at four spaces are
  // closed at two. An empty container gets no line break and stays [] or {}.
  empty_.pop_back();
  if (pretty_ && had_items) indent();
  append(bracket);
}

void Out::null() {
  before_value();
  append("null");
}

void Out::boolean(bool value) {
  before_value();
  append(value ? std::string_view("true") : std::string_view("false"));
}

void Out::number(std::uint64_t value) {
  before_value();
  // The longest values, 18446744073709551615 and -9223372036854775808, take 20 characters, so
  // to_chars cannot run out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void Out::number(std::int64_t value) {
  before_value();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void Out::number(double value) {
  before_value();
  if (!std::isfinite(value)) {
    append("null");
    return;
  }
  append(format_float(value));
}

void Out::string(std::string_view text) {
  before_value();
  quoted(text);
}

void Out::begin_object() { open('{'); }

void Out::key(std::string_view name) {
  before_value();
  quoted(name);
  append(pretty_ ? std::string_view(": ") : std::string_view(":"));
  // Makes the next before_value write nothing, so the value follows its colon without a comma or
  // line break.
  after_key_ = true;
}

void Out::end_object() { close('}'); }
void Out::begin_array() { open('['); }
void Out::end_array() { close(']'); }

void Out::fail(std::string message) {
  if (!failure_) failure_ = std::move(message);
}

// The letter after the backslash of a short escape; 0 for \u00xx.
constexpr auto kShortEscapes = [] {
  std::array<char, 0x80> letters{};
  letters['"'] = '"';
  letters['\\'] = '\\';
  letters['\b'] = 'b';
  letters['\t'] = 't';
  letters['\n'] = 'n';
  letters['\f'] = 'f';
  letters['\r'] = 'r';
  return letters;
}();

void Out::escape(unsigned char c) {
  // The table has 0x80 entries, so c must be ASCII; quoted sends larger bytes down its multi-byte
  // branch.
  if (const char letter = kShortEscapes[c]; letter != 0) {
    const char code[] = {'\\', letter};
    append(code, sizeof code);
  } else {
    const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    append(code, sizeof code);
  }
}

// Copies the runs between escapes whole, well-formed multi-byte sequences
// included. At the first sequence that is not well-formed, what was written
// of the text is taken back and the repaired text is written instead.
void Out::quoted(std::string_view text) {
  if (estimate_) {
    counted_ += text.size() + 2;
    return;
  }
  // Taken before the opening quote, because the repaired text is written by a fresh call that adds
  // its own quotes.
  char* const mark_cur = cur_;
  const std::size_t mark_counted = counted_;
  const std::size_t mark_text = text_ ? text_->size() : 0;
  append('"');
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* run = begin;
  const char* p = begin;
  while (p != end) {
    p += plain_prefix(p, end);
    while (p != end && kPlain[static_cast<unsigned char>(*p)]) ++p;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const std::size_t n = sequence_length(text, static_cast<std::size_t>(p - begin));
      if (n == 0) {
        cur_ = mark_cur;
        counted_ = mark_counted;
        if (text_) text_->resize(mark_text);
        quoted(decode_lossy(text));
        return;
      }
      // The sequence stays in the current run and is copied with it later.
      p += n;
      continue;
    }
    append(run, static_cast<std::size_t>(p - run));
    escape(c);
    // The next run starts after the escaped byte. For a"b the a is copied, then the escape, and
    // the b by the append after the loop.
    run = ++p;
  }
  append(run, static_cast<std::size_t>(end - run));
  append('"');
}

std::string quote(std::string_view text) {
  std::string out;
  Out(out, Layout::Compact).string(text);
  return out;
}

}  // namespace corvane::util::json
