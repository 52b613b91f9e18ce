#include "util/json/text_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/field_texts.h"
#include "util/utf8.h"

namespace corvane::util::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// What each ASCII byte is written as inside a string: itself, a short
// escape, or \u00xx (lower case); padded to eight bytes so that one
// fixed-size copy writes any of them.
struct Escape {
  char bytes[7];
  std::uint8_t size;
};
static_assert(sizeof(Escape) == 8);
constexpr auto kEscapes = [] {
  std::array<Escape, 0x80> table{};
  for (int c = 0; c < 0x80; ++c) {
    Escape& e = table[static_cast<std::size_t>(c)];
    const auto set = [&e](std::string_view text) {
      for (std::size_t i = 0; i < text.size(); ++i) e.bytes[i] = text[i];
      e.size = static_cast<std::uint8_t>(text.size());
    };
    switch (c) {
      case '"': set("\\\""); break;
      case '\\': set("\\\\"); break;
      case '\b': set("\\b"); break;
      case '\t': set("\\t"); break;
      case '\n': set("\\n"); break;
      case '\f': set("\\f"); break;
      case '\r': set("\\r"); break;
      default:
        if (c < 0x20) {
          const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          set(std::string_view(code, sizeof code));
        } else {
          const char self[] = {static_cast<char>(c)};
          set(std::string_view(self, 1));
        }
    }
  }
  return table;
}();

constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// UTF-8 as a state machine over bytes (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), so that a run of non-ASCII bytes is
// checked one table step a byte instead of by a branch per kind of
// sequence.
enum Utf8State : std::uint8_t { kAccept, kNeed1, kNeed2, kNeed3, kAfterE0, kAfterED, kAfterF0, kAfterF4, kReject };
constexpr auto kUtf8 = [] {
  std::array<std::array<std::uint8_t, 256>, 9> next{};
  for (int state = 0; state < 9; ++state) {
    for (int b = 0; b < 256; ++b) {
      const bool any = b >= 0x80 && b <= 0xBF;
      std::uint8_t to = kReject;
      switch (state) {
        case kAccept:
          if (b < 0x80) to = kAccept;
          else if (b >= 0xC2 && b <= 0xDF) to = kNeed1;
          else if (b == 0xE0) to = kAfterE0;
          else if (b == 0xED) to = kAfterED;
          else if (b >= 0xE1 && b <= 0xEF) to = kNeed2;
          else if (b == 0xF0) to = kAfterF0;
          else if (b >= 0xF1 && b <= 0xF3) to = kNeed3;
          else if (b == 0xF4) to = kAfterF4;
          break;
        case kNeed1: to = any ? kAccept : kReject; break;
        case kNeed2: to = any ? kNeed1 : kReject; break;
        case kNeed3: to = any ? kNeed2 : kReject; break;
        case kAfterE0: to = b >= 0xA0 && b <= 0xBF ? kNeed1 : kReject; break;
        case kAfterED: to = b >= 0x80 && b <= 0x9F ? kNeed1 : kReject; break;
        case kAfterF0: to = b >= 0x90 && b <= 0xBF ? kNeed2 : kReject; break;
        case kAfterF4: to = b >= 0x80 && b <= 0x8F ? kNeed2 : kReject; break;
        default: break;
      }
      next[static_cast<std::size_t>(state)][static_cast<std::size_t>(b)] = to;
    }
  }
  return next;
}();

// Room the escaping loop needs at its output for one more step: a block of
// sixteen bytes that each need a six-byte escape, each written as eight,
// and the rest of the block stored after the last.
constexpr std::size_t kStepRoom = 128;

// At `p` a byte from 0x80 up: copies the run of non-ASCII bytes that
// follows while it is well-formed, and writes U+FFFD for the maximal
// invalid subpart where it is not (what decode_lossy puts in its place).
// Stops after a whole sequence once fewer than kStepRoom bytes are left
// before `limit`. Returns the new output end.
char* non_ascii(char* out, const char* limit, const char*& p, const char* end) {
  const char* start = p;  // of the sequence being read
  std::uint8_t state = kAccept;
  while (p != end) {
    const auto b = static_cast<unsigned char>(*p);
    if (state == kAccept && (b < 0x80 || static_cast<std::size_t>(limit - out) < kStepRoom)) return out;
    state = kUtf8[state][b];
    if (state == kReject) break;
    *out++ = static_cast<char>(b);
    ++p;
    if (state == kAccept) start = p;
  }
  if (state == kAccept) return out;
  // Not well-formed at `start`: what was copied of the sequence is taken
  // back and its maximal subpart replaced.
  out -= p - start;
  std::size_t bad = 0;
  (void)sequence_length(std::string_view(start, static_cast<std::size_t>(end - start)), 0, &bad);
  std::memcpy(out, kReplacement, 3);
  p = start + bad;
  return out + 3;
}

#if !defined(__SSE2__)
// A byte at a time: the plain bytes up to the next that needs care, and
// that one. REQUIRES: p != end.
char* scalar_step(char* out, const char* limit, const char*& p, const char* end) {
  while (p != end && kPlain[static_cast<unsigned char>(*p)] && static_cast<std::size_t>(limit - out) >= kStepRoom) {
    *out++ = *p++;
  }
  if (p == end || static_cast<std::size_t>(limit - out) < kStepRoom) return out;
  const auto c = static_cast<unsigned char>(*p);
  if (c >= 0x80) return non_ascii(out, limit, p, end);
  std::memcpy(out, &kEscapes[c], sizeof(Escape));
  ++p;
  return out + kEscapes[c].size;
}
#endif

// Writes the escaped text of [p, end) at `out` until it is all written or
// fewer than kStepRoom bytes are left before `limit`; `p` tells how far it
// got. Returns the new output end. Where SSE2 is there (as on every
// x86-64) the text goes sixteen bytes at a time: the block is stored whole,
// and each byte of it that needs more than copying is handled from the
// block's mask, the rest of the block stored again after it, so that the
// bytes that need care within one block wait on nothing but the mask. The
// last bytes of a text, fewer than sixteen, go the same way from a copy
// padded with spaces, so that nothing past the text is read.
char* escape_some(char* out, const char* limit, const char*& p_ref, const char* end) {
  // A local cursor: the compiler cannot keep `p_ref` in a register across
  // the stores to `out`, which may alias it.
  const char* p = p_ref;
  while (p != end && static_cast<std::size_t>(limit - out) >= kStepRoom) {
#if defined(__SSE2__)
    const auto care = [](__m128i v) {
      // Signed: bytes from 0x80 up are negative, so below 0x20 as well.
      return static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                       _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)))));
    };
    const auto rest = static_cast<std::size_t>(end - p);
    const std::size_t size = std::min<std::size_t>(rest, 16);  // of this block
    // Where the block's bytes are read from: the text, or for its last few
    // a copy with room for the block stored again from any point in it.
    const char* block = p;
    char tail[32];
    if (size < 16) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, p, size);
      block = tail;
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    unsigned mask = care(v);
    std::size_t done = 0;  // bytes of the block written
    bool left_block = false;
    while (mask != 0) {
      const auto at = static_cast<std::size_t>(__builtin_ctz(mask));
      out += at - done;
      const auto c = static_cast<unsigned char>(block[at]);
      if (c < 0x80) {
        std::memcpy(out, &kEscapes[c], sizeof(Escape));
        out += kEscapes[c].size;
        done = at + 1;
      } else {
        const std::size_t n = sequence_length(std::string_view(p + at, rest - at), 0);
        if (n == 0) {
          // Malformed: the byte at a time path repairs it.
          p += at;
          out = non_ascii(out, limit, p, end);
          left_block = true;
          break;
        }
        std::memcpy(out, p + at, n);
        out += n;
        done = at + n;
      }
      // A sequence that ran past the block, or a full block whose stored
      // again rest would be read past the text: the next block starts here.
      if (done >= size || (block == p && rest - done < 16)) {
        p += done;
        left_block = true;
        break;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + done)));
      mask &= ~0u << done;
    }
    if (left_block) continue;
    out += size - done;
    p += size;
#else
    out = scalar_step(out, limit, p, end);
#endif
  }
  p_ref = p;
  return out;
}

}  // namespace

namespace {

constexpr std::size_t kIndentRun = 64;
constexpr char kSpaces[kIndentRun + 1] = "                                                                ";
static_assert(sizeof kSpaces == kIndentRun + 1);

// Texts up to this size are written in one window: a sink lends a fresh
// one rather than split them.
constexpr std::size_t kWholeText = 1024;

bool plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return kPlain[static_cast<unsigned char>(c)]; });
}

}  // namespace

void Out::comma_and_indent() {
  const bool comma = empty_.back() == 0;
  empty_.back() = 0;
  separate(comma);
}

// With room for it, one copy of the indent's spaces from a fixed run of
// them, at a size the compiler knows.
void Out::separate(bool comma) {
  const std::size_t spaces = pretty_ ? 2 * empty_.size() : 0;
  if (sink_ != nullptr && static_cast<std::size_t>(end_ - cur_) < spaces + kIndentRun + 2) {
    spill(spaces + kIndentRun + 2);
  }
  if (spaces <= kIndentRun && static_cast<std::size_t>(end_ - cur_) >= kIndentRun + 2) {
    char* out = cur_;
    if (comma) *out++ = ',';
    if (pretty_) {
      *out++ = '\n';
      std::memcpy(out, kSpaces, kIndentRun);
      out += spaces;
    }
    cur_ = out;
    return;
  }
  if (comma) append(',');
  if (!pretty_) return;
  append('\n');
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
  before_value();
  append(bracket);
  empty_.push_back(1);
}

void Out::close(char bracket) {
  const bool had_items = empty_.back() == 0;
  empty_.pop_back();
  if (pretty_ && had_items) separate(false);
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

// A member's key is almost always a short name from a record's table,
// with nothing to escape, after a sibling: comma, indent and key are then
// written in one go.
void Out::key(std::string_view name) {
  constexpr std::size_t kShortKey = 32;
  if (!estimate_ && !after_key_ && !empty_.empty() && name.size() <= kShortKey) {
    const std::size_t spaces = pretty_ ? 2 * empty_.size() : 0;
    const std::size_t need = spaces + kIndentRun + kShortKey + 8;
    if (sink_ != nullptr && static_cast<std::size_t>(end_ - cur_) < need) spill(need);
    if (spaces <= kIndentRun && static_cast<std::size_t>(end_ - cur_) >= need && plain_ascii(name)) {
      char* out = cur_;
      if (empty_.back() == 0) *out++ = ',';
      empty_.back() = 0;
      if (pretty_) {
        *out++ = '\n';
        std::memcpy(out, kSpaces, kIndentRun);
        out += spaces;
      }
      *out++ = '"';
      if (!name.empty()) std::memcpy(out, name.data(), name.size());
      out += name.size();
      *out++ = '"';
      *out++ = ':';
      if (pretty_) *out++ = ' ';
      cur_ = out;
      after_key_ = true;
      return;
    }
  }
  before_value();
  quoted(name);
  append(pretty_ ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}

void Out::end_object() { close('}'); }
void Out::begin_array() { open('['); }
void Out::end_array() { close(']'); }

void Out::raw(std::string_view items) {
  if (items.empty()) return;
  empty_.back() = 0;
  append_kept(items);
}

void Out::value_text(std::string_view value) {
  before_value();
  append_kept(value);
}

void Out::append_kept(std::string_view bytes) {
  if (referring_ != nullptr && bytes.size() >= ReferringPieces::kReferAt) {
    const auto filled = static_cast<std::size_t>(cur_ - begin_);
    counted_ += filled + bytes.size();
    const std::span<char> window = referring_->refer(filled, bytes, kStepRoom);
    begin_ = cur_ = window.data();
    end_ = begin_ + window.size();
    return;
  }
  append_windowed(bytes);
}

void Out::append_windowed(std::string_view items) {
  if (sink_ == nullptr) {
    append(items);
    return;
  }
  // Window by window, filling each: the items can be far larger than one.
  for (;;) {
    const auto room = static_cast<std::size_t>(end_ - cur_);
    const std::size_t n = std::min(room, items.size());
    if (n != 0) std::memcpy(cur_, items.data(), n);
    cur_ += n;
    items.remove_prefix(n);
    if (items.empty()) return;
    spill(kStepRoom);
  }
}

void Out::fail(std::string message) {
  if (!failure_) failure_ = std::move(message);
}

void Out::append_slow(const char* bytes, std::size_t n) {
  if (sink_ != nullptr) {
    if (n == 0) return;
    spill(n);
    std::memcpy(cur_, bytes, n);
    cur_ += n;
  } else if (text_) {
    text_->append(bytes, n);
  } else {
    counted_ += n;
  }
}

void Out::spill(std::size_t least) {
  const std::size_t filled = static_cast<std::size_t>(cur_ - begin_);
  counted_ += filled;
  const std::span<char> window = sink_->next(filled, least);
  begin_ = cur_ = window.data();
  end_ = begin_ + window.size();
}

void Out::flush() {
  if (sink_ == nullptr) return;
  spill(0);
}

// A window of at least kStepRoom bytes at a time: the sink's, the string's
// spare room (grown for the rest of the text and an eighth more), or a
// small buffer on the stack appended whole (a char range short of room,
// and counting).
void Out::quoted(std::string_view text) {
  if (estimate_) {
    counted_ += text.size() + 2;
    return;
  }
  if (sink_ != nullptr && text.size() <= kWholeText &&
      static_cast<std::size_t>(end_ - cur_) < text.size() + kStepRoom + 2) {
    spill(text.size() + kStepRoom + 2);
  }
  append('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    if (static_cast<std::size_t>(end_ - cur_) >= kStepRoom || sink_ != nullptr) {
      if (static_cast<std::size_t>(end_ - cur_) < kStepRoom) spill(kStepRoom);
      cur_ = escape_some(cur_, end_, p, end);
    } else if (text_) {
      const std::size_t had = text_->size();
      const std::size_t rest = static_cast<std::size_t>(end - p);
      text_->resize_and_overwrite(had + rest + rest / 8 + kStepRoom, [&](char* buffer, std::size_t size) {
        return static_cast<std::size_t>(escape_some(buffer + had, buffer + size, p, end) - buffer);
      });
    } else {
      char local[8 * kStepRoom];
      const char* const local_end = escape_some(local, local + sizeof local, p, end);
      append(local, static_cast<std::size_t>(local_end - local));
    }
  }
  append('"');
}

std::string quote(std::string_view text) {
  std::string out;
  Out(out, Layout::Compact).string(text);
  return out;
}

}  // namespace corvane::util::json

namespace corvane::util::json {

std::span<char> Pieces::next(std::size_t filled, std::size_t least) {
  if (!blocks_.empty()) {
    blocks_.back().used += filled;
    size_ += filled;
  }
  if (least == 0) return {};
  const std::size_t size = std::max(kBlockSize, least);
  blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), 0});
  return {blocks_.back().bytes.get(), size};
}

std::vector<std::string_view> Pieces::views() const {
  std::vector<std::string_view> out;
  out.reserve(blocks_.size());
  for (const auto& block : blocks_) {
    if (block.used != 0) out.emplace_back(block.bytes.get(), block.used);
  }
  return out;
}

std::string Pieces::joined() const {
  std::string out;
  out.reserve(size_);
  for (const auto view : views()) out.append(view);
  return out;
}

void ReferringPieces::take(std::size_t filled) {
  if (filled == 0 || blocks_.empty()) return;
  Block& block = blocks_.back();
  const char* at = block.bytes.get() + block.used;
  if (last_owned_ && !pieces_.empty() && pieces_.back().data() + pieces_.back().size() == at) {
    pieces_.back() = std::string_view(pieces_.back().data(), pieces_.back().size() + filled);
  } else {
    pieces_.emplace_back(at, filled);
  }
  last_owned_ = true;
  block.used += filled;
  size_ += filled;
}

std::span<char> ReferringPieces::lend(std::size_t least) {
  if (least == 0) return {};
  if (!blocks_.empty() && blocks_.back().size - blocks_.back().used >= least) {
    Block& block = blocks_.back();
    return {block.bytes.get() + block.used, block.size - block.used};
  }
  const std::size_t size = std::max(kBlockSize, least);
  blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), size, 0});
  last_owned_ = false;
  return {blocks_.back().bytes.get(), size};
}

std::span<char> ReferringPieces::next(std::size_t filled, std::size_t least) {
  take(filled);
  return lend(least);
}

std::span<char> ReferringPieces::refer(std::size_t filled, std::string_view bytes, std::size_t least) {
  take(filled);
  if (!bytes.empty()) {
    pieces_.push_back(bytes);
    last_owned_ = false;
    size_ += bytes.size();
    referred_ += bytes.size();
  }
  return lend(least);
}

std::string ReferringPieces::joined() const {
  std::string out;
  out.reserve(size_);
  for (const auto view : pieces_) out.append(view);
  return out;
}

}  // namespace corvane::util::json
