#include "util/json_out.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "util/field_texts.h"
#include "util/utf8.h"

namespace corvane::util::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Whether any of the eight bytes needs more than copying: a control
// character, '"', '\' or a byte of a multi-byte sequence.
bool needs_care(std::uint64_t w) {
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  const std::uint64_t is_quote = (quote - kOnes) & ~quote;
  const std::uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  return ((below_space | is_quote | is_backslash) & kHighs) != 0 || (w & kHighs) != 0;
}

bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Length of the run of bytes at the start of `text` that are copied as they are.
std::size_t plain_run(std::string_view text) {
  std::size_t i = 0;
  while (i + 8 <= text.size()) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (needs_care(w)) break;
    i += 8;
  }
  while (i < text.size() && is_plain(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

}  // namespace

void Out::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;  // the top-level value
  if (!empty_.back()) append(',');
  empty_.back() = false;
  if (pretty_) indent();
}

void Out::indent() {
  append('\n');
  const std::size_t spaces = 2 * empty_.size();
  if (text_) {
    text_->append(spaces, ' ');
  } else {
    counted_ += spaces;
  }
}

void Out::open(char bracket) {
  before_value();
  append(bracket);
  empty_.push_back(true);
}

void Out::close(char bracket) {
  const bool had_items = !empty_.back();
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
  after_key_ = true;
}

void Out::end_object() { close('}'); }
void Out::begin_array() { open('['); }
void Out::end_array() { close(']'); }

void Out::fail(std::string message) {
  if (!failure_) failure_ = std::move(message);
}

// Copies runs of plain bytes whole. Non-ASCII bytes come in runs between
// ASCII ones, and the text is valid UTF-8 exactly when each such run is; on
// the first bad run what was written of the text is taken back and the
// repaired text is written instead.
void Out::quoted(std::string_view text) {
  const std::size_t mark = text_ ? text_->size() : counted_;
  std::string repaired;
  append('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = plain_run(text.substr(i));
    append(text.substr(i, run));
    i += run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t end = i + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
      const std::string_view high = text.substr(i, end - i);
      if (repaired.empty() && !is_valid_utf8(high)) {
        repaired = decode_lossy(text);
        text = repaired;
        i = 0;
        if (text_) {
          text_->resize(mark + 1);
        } else {
          counted_ = mark + 1;
        }
        continue;
      }
      append(high);
      i = end;
      continue;
    }
    switch (c) {
      case '"': append("\\\""); break;
      case '\\': append("\\\\"); break;
      case '\b': append("\\b"); break;
      case '\t': append("\\t"); break;
      case '\n': append("\\n"); break;
      case '\f': append("\\f"); break;
      case '\r': append("\\r"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        append(std::string_view(escape, sizeof escape));
      }
    }
    ++i;
  }
  append('"');
}

std::string quote(std::string_view text) {
  std::string out;
  Out(out, Layout::Compact).string(text);
  return out;
}

}  // namespace corvane::util::json
