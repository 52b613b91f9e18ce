/*
 * Two readers offer the same pull interface: TextReader parses JSON text with a single cursor,
 * index_, and ValueReader walks a Value already in memory. Scalars are returned directly, while a
 * container is handed to a visitor as a MapAccess or SeqAccess. In TextReader the accesses and the
 * nested reads all move the same cursor, so a visitor must read each value before asking for the
 * next key or element. Text errors carry a line and column taken from the cursor; the errors
 * ValueReader makes here carry none.
 */
#include "util/json/pull_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "util/expected.h"
#include "util/percent.h"
#include "util/utf8.h"

namespace corvane::util::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kTrailingComma = "trailing comma";

// Takes an int so that the -1 peek_byte gives at the end of the text can be passed in and is
// simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

Value from_number(const Number& n) {
  Value v;
  std::visit([&](auto x) { v.data = x; }, n.value);
  return v;
}

// The result is the position in `variants`, in the caller's order. The error has no position;
// TextReader adds one with locate, and ValueReader passes it on as it is.
Result<std::size_t> match_variant(std::string_view name, std::span<const std::string_view> variants) {
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == name) return i;
  }
  return std::unexpected(custom(unknown_variant(name, variants)));
}

}  // namespace

std::string Error::to_string() const {
  std::string out = context + message;
  if (has_position()) out += fmt::format(" at line {} column {}", line, column);
  return out;
}

// Line and column start at zero, to be filled in later by locate.
Error custom(std::string message) { return Error{std::move(message), 0, 0, {}}; }

// Null and floating point values are worded here; every other kind uses the text of Unexpected
// itself.
std::string describe(const Unexpected& found) {
  if (std::holds_alternative<Unexpected::Unit>(found.what)) return "null";
  if (const auto* f = std::get_if<Unexpected::Float>(&found.what)) {
    return fmt::format("floating point `{}`", format_float(f->value));
  }
  return found.describe();
}

Error invalid_type_error(const Unexpected& found, std::string_view expected) {
  return custom(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

Error invalid_value_error(const Unexpected& found, std::string_view expected) {
  return custom(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

Error invalid_length_error(std::size_t length, std::string_view expected) {
  return custom(util::invalid_length(length, expected));
}

Unexpected Number::unexpected() const {
  if (const auto* u = std::get_if<std::uint64_t>(&value)) return {Unexpected::Unsigned{*u}};
  if (const auto* i = std::get_if<std::int64_t>(&value)) return {Unexpected::Signed{*i}};
  return {Unexpected::Float{std::get<double>(value)}};
}

// ---- TextReader: the parser -------------------------------------------------

int TextReader::peek_byte() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }

// Returns the next byte without consuming it, or -1 at the end, which is why callers test for a
// negative result before anything else.
int TextReader::skip_blanks() {
  while (index_ < text_.size()) {
    const char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++index_;
  }
  return peek_byte();
}

// `index` counts the bytes consumed: the column is how many of them are on
// the last line (so the 1-based column of the last byte consumed).
Error TextReader::error_at(std::size_t index, std::string message) const {
  const std::string_view before = text_.substr(0, index);
  const std::size_t newline = before.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return Error{std::move(message), 1 + lines, index - line_start, {}};
}

// Places the error on the last byte consumed; use it after the offending byte has been taken.
Error TextReader::error(std::string message) const { return error_at(index_, std::move(message)); }

// Places the error on the next byte, which has been looked at but not taken. At the end of the
// text there is none, so the last byte is used: a lone `[` fails at column 1.
Error TextReader::peek_error(std::string message) const {
  return error_at(std::min(text_.size(), index_ + 1), std::move(message));
}

Error TextReader::locate(Error error) const {
  // An error placed deeper down keeps its position while it travels outwards.
  if (error.has_position()) return error;
  const Error here = this->error({});
  error.line = here.line;
  error.column = here.column;
  return error;
}

// The caller has already taken the first letter. A wrong byte is consumed before the error is
// made, so `nulx` is reported at column 4, on the x.
Result<void> TextReader::literal(std::string_view rest) {
  for (char want : rest) {
    if (index_ == text_.size()) return std::unexpected(error(std::string(kEofValue)));
    if (text_[index_++] != want) return std::unexpected(error("expected ident"));
  }
  return {};
}

// Expects the cursor just after the opening quote and leaves it just after the closing one. Plain
// stretches are copied as whole runs, from `start` up to the byte that ends them.
Result<std::string> TextReader::parse_string() {
  std::string out;
  std::size_t start = index_;
  // Checked as the bytes are scanned, so that a text read whole is known
  // to be UTF-8 without a pass of its own; the fault is told at the closing
  // quote, after any fault of the string's escapes or control characters.
  // Escapes give whole sequences and runs end at ASCII bytes, so checking
  // the runs checks the string.
  bool invalid = false;
  for (;;) {
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      if (c >= 0x80) {
        const std::size_t length = sequence_length(text_, index_);
        invalid = invalid || length == 0;
        // A malformed byte is stepped over singly, so the scan goes on to find the closing quote.
        index_ += length == 0 ? 1 : length;
        continue;
      }
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) return std::unexpected(error(std::string(kEofString)));
    out.append(text_.substr(start, index_ - start));
    const char c = text_[index_++];
    if (c == '"') {
      if (invalid) return std::unexpected(error("invalid unicode code point"));
      return out;
    }
    // The control character has been consumed, so the error stands on it.
    if (c != '\\') return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    TRY(parse_escape(out));
    // The next run starts after the escape, whose own characters must not be copied.
    start = index_;
  }
}

Result<std::uint16_t> TextReader::hex_escape() {
  // With fewer than four bytes left, the cursor goes to the end so that the error is placed there.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return std::unexpected(error(std::string(kEofString)));
  }
  std::uint16_t value = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_digit_value(text_[index_ + static_cast<std::size_t>(i)]);
    ok = ok && h >= 0;
    // All four characters are consumed even when one is bad, so "invalid escape" stands on the
    // fourth. Masking turns a -1 into 15, and the value is then discarded because `ok` is false.
    value = static_cast<std::uint16_t>((value << 4) | (h & 0xF));
  }
  index_ += 4;
  if (!ok) return std::unexpected(error("invalid escape"));
  return value;
}

Result<void> TextReader::parse_escape(std::string& out) {
  if (index_ == text_.size()) return std::unexpected(error(std::string(kEofString)));
  switch (text_[index_++]) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return std::unexpected(error("invalid escape"));
  }
  std::uint32_t cp = TRY(hex_escape());
  // The second half of a pair cannot come first, so it is refused before a pair is attempted.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A leading surrogate must be followed by "\u" and a trailing one.
    for (char want : {'\\', 'u'}) {
      if (index_ == text_.size()) return std::unexpected(error(std::string(kEofString)));
      if (text_[index_++] != want) return std::unexpected(error("unexpected end of hex escape"));
    }
    const std::uint32_t low = TRY(hex_escape());
    if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    // For D83D followed by DE00: 0x3D shifted left by ten is 0xF400, joined with 0x200 it is
    // 0xF600, and adding 0x10000 gives U+1F600.
    cp = (((cp - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
  }
  append_utf8(out, cp);
  return {};
}

// The JSON number grammar with our error places. Skipped values
// (`ignoring`) are only checked for form, not for range, and say
// "invalid number" where a read value would say "EOF while parsing a
// value". The value itself comes from from_chars, correctly rounded.
Result<Number> TextReader::parse_number(bool ignoring) {
  // Callers have already seen a minus sign or a digit, so there is a byte to read. The start is
  // kept because from_chars later reads the number again, sign included.
  const std::size_t start = index_;
  const bool negative = text_[index_] == '-';
  if (negative) ++index_;
  const auto digit = [&]() { return index_ < text_.size() && is_digit(text_[index_]) ? text_[index_] - '0' : -1; };

  if (index_ == text_.size()) return std::unexpected(error(std::string(ignoring ? kInvalidNumber : kEofValue)));
  const char first = text_[index_++];
  std::uint64_t significand = 0;
  bool is_float = false;
  bool zero_mantissa = true;
  long long magnitude = 0;  // decimal exponent of the first non-zero digit, plus one
  if (first == '0') {
    // A leading zero must stand alone: `01` is refused at column 2, on the digit after the zero.
    if (digit() >= 0) return std::unexpected(peek_error(std::string(kInvalidNumber)));
  } else if (is_digit(first)) {
    zero_mantissa = false;
    significand = static_cast<std::uint64_t>(first - '0');
    magnitude = 1;
    for (int d; (d = digit()) >= 0; ++index_, ++magnitude) {
      const auto ud = static_cast<std::uint64_t>(d);
      // Tests for overflow before multiplying. 18446744073709551615 still fits, but with a last
      // digit of 6 the limit becomes 1844674407370955160, which the digits so far exceed, and the
      // number becomes a float. The loop keeps consuming digits and counting the magnitude.
      if (!is_float && significand > (std::numeric_limits<std::uint64_t>::max() - ud) / 10) is_float = true;
      if (!is_float) significand = significand * 10 + ud;
    }
  } else {
    return std::unexpected(error(std::string(kInvalidNumber)));
  }

  if (peek_byte() == '.') {
    ++index_;
    is_float = true;
    std::size_t digits = 0;
    for (int d; (d = digit()) >= 0; ++index_, ++digits) {
      if (d != 0 && zero_mantissa) {
        zero_mantissa = false;
        // In 0.001 two zeros precede the 1, so the magnitude is -2; 123 has magnitude 3.
        magnitude = -static_cast<long long>(digits);
      }
    }
    if (digits == 0) {
      const bool at_end = index_ == text_.size();
      return std::unexpected(peek_error(std::string(at_end && !ignoring ? kEofValue : kInvalidNumber)));
    }
  }

  long long exponent = 0;
  if (peek_byte() == 'e' || peek_byte() == 'E') {
    ++index_;
    is_float = true;
    bool positive_exp = true;
    if (peek_byte() == '+') {
      ++index_;
    } else if (peek_byte() == '-') {
      positive_exp = false;
      ++index_;
    }
    if (index_ == text_.size()) return std::unexpected(error(std::string(ignoring ? kInvalidNumber : kEofValue)));
    const char e0 = text_[index_++];
    if (!is_digit(e0)) return std::unexpected(error(std::string(kInvalidNumber)));
    std::int32_t exp = e0 - '0';
    for (int d; (d = digit()) >= 0;) {
      ++index_;
      // Checked before the multiplication, which could otherwise overflow. A zero mantissa stays
      // zero however large the exponent, and a negative exponent this large gives zero.
      if (exp > (std::numeric_limits<std::int32_t>::max() - d) / 10) {
        // Past i32: infinite or zero.
        if (!ignoring && !zero_mantissa && positive_exp) return std::unexpected(error(std::string(kOutOfRange)));
        while (digit() >= 0) ++index_;
        // The remaining exponent digits are consumed first, so the cursor stands after the number
        // as it does on the normal path.
        return Number{negative ? -0.0 : 0.0};
      }
      exp = exp * 10 + d;
    }
    exponent = positive_exp ? exp : -static_cast<long long>(exp);
  }

  // The form has been checked and the cursor moved, which is all a skipped value needs; this zero
  // is a placeholder that skip() throws away.
  if (ignoring) return Number{0.0};
  if (!is_float) {
    if (!negative) return Number{significand};
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (significand == 0) return Number{-0.0};  // "-0" is a float, keeping its sign
    // Handled apart because the magnitude 2^63 has no positive int64 to negate. Larger magnitudes
    // that still fit in 64 bits become doubles on the last line.
    if (significand == kMinMagnitude) return Number{std::numeric_limits<std::int64_t>::min()};
    if (significand < kMinMagnitude) return Number{-static_cast<std::int64_t>(significand)};
    return Number{-static_cast<double>(significand)};
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + index_, value);
  (void)ptr;
  // from_chars reports overflow and underflow with the same code, so the decimal size decides.
  // 1e400 gives 1 + 400, above zero, and is out of range; 1e-400 gives -399 and reads as zero.
  if (ec == std::errc::result_out_of_range || std::isinf(value)) {
    if (!zero_mantissa && magnitude + exponent > 0) return std::unexpected(error(std::string(kOutOfRange)));
    value = negative ? -0.0 : 0.0;  // underflow reads as zero
  }
  return Number{value};
}

// Call it with blanks skipped and a byte still to come. Scalars are parsed in full so that the
// message can show them, which means a malformed one returns its own syntax error instead.
// Brackets are not consumed, so a wrong container is placed just before its bracket and a wrong
// scalar at its last byte.
Error TextReader::peek_invalid_type(std::string_view expected) {
  Unexpected found;
  const int c = peek_byte();
  if (c == 'n' || c == 't' || c == 'f') {
    ++index_;
    const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
    if (auto r = literal(rest); !r) return std::move(r).error();
    found = c == 'n' ? Unexpected{Unexpected::Unit{}} : Unexpected{Unexpected::Bool{c == 't'}};
  } else if (c == '-' || is_digit(c)) {
    auto n = parse_number(false);
    if (!n) return std::move(n).error();
    found = n->unexpected();
  } else if (c == '"') {
    ++index_;
    auto s = parse_string();
    if (!s) return std::move(s).error();
    found = {Unexpected::Str{std::move(*s)}};
  } else if (c == '[') {
    found = {Unexpected::Sequence{}};
  } else if (c == '{') {
    found = {Unexpected::Map{}};
  } else {
    return peek_error(std::string(kExpectedValue));
  }
  return locate(invalid_type_error(found, expected));
}

Result<void> TextReader::enter() {
  // Counts down and refuses on reaching zero, so a starting count of N admits N - 1 open
  // containers. Callers enter before taking the bracket, which is the byte this error points to.
  if (--remaining_depth_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
  return {};
}

Result<void> TextReader::end_map() {
  const int c = skip_blanks();
  if (c == '}') {
    ++index_;
    return {};
  }
  // The comma is reported where it stands, without looking at what follows; end_seq below does
  // look.
  if (c == ',') return std::unexpected(peek_error(std::string(kTrailingComma)));
  if (c < 0) return std::unexpected(peek_error(std::string(kEofObject)));
  return std::unexpected(peek_error(std::string(kTrailingCharacters)));
}

Result<void> TextReader::end_seq() {
  const int c = skip_blanks();
  if (c == ']') {
    ++index_;
    return {};
  }
  if (c == ',') {
    // If a visitor stops early in `[1,2]`, the 2 is reported as trailing characters, while in
    // `[1,]` the bracket is reported as following a trailing comma.
    ++index_;
    if (skip_blanks() == ']') return std::unexpected(peek_error(std::string(kTrailingComma)));
    return std::unexpected(peek_error(std::string(kTrailingCharacters)));
  }
  if (c < 0) return std::unexpected(peek_error(std::string(kEofList)));
  return std::unexpected(peek_error(std::string(kTrailingCharacters)));
}

// Keeps no position of its own: it works on the cursor of the reader it is given. The value behind
// a key has to be consumed before next_key() is called again, because that call expects a comma or
// the closing brace.
class TextMapAccess final : public MapAccess {
 public:
  explicit TextMapAccess(TextReader& reader) : r_(reader) {}

  Result<std::optional<std::string>> next_key() override {
    int c = r_.skip_blanks();
    // The brace is left in place for end_map() to take.
    if (c == '}') return std::nullopt;
    // A comma counts as a separator only after the first member. In `{,` it falls through to the
    // next branch and is then refused as a key that is not a string.
    if (c == ',' && !first_) {
      ++r_.index_;
      c = r_.skip_blanks();
    } else if (c >= 0) {
      if (!first_) return std::unexpected(r_.peek_error("expected `,` or `}`"));
      first_ = false;
    } else {
      return std::unexpected(r_.peek_error(std::string(kEofObject)));
    }
    if (c == '"') {
      ++r_.index_;
      return TRY(r_.parse_string());
    }
    // A closing brace at this point can only follow a comma, since one without a comma has already
    // returned above.
    if (c == '}') return std::unexpected(r_.peek_error(std::string(kTrailingComma)));
    if (c < 0) return std::unexpected(r_.peek_error(std::string(kEofValue)));
    return std::unexpected(r_.peek_error("key must be a string"));
  }

  // Takes the colon and hands back the same reader, now standing before the value. A second call
  // for the same key would look for another colon.
  Result<Reader*> value() override {
    const int c = r_.skip_blanks();
    if (c == ':') {
      ++r_.index_;
      return &r_;
    }
    if (c < 0) return std::unexpected(r_.peek_error(std::string(kEofObject)));
    return std::unexpected(r_.peek_error("expected `:`"));
  }

 private:
  TextReader& r_;
  bool first_ = true;
};

// The array counterpart of TextMapAccess: next() gives back the same reader standing before an
// element, or a null pointer at the closing bracket, which end_seq() takes.
class TextSeqAccess final : public SeqAccess {
 public:
  explicit TextSeqAccess(TextReader& reader) : r_(reader) {}

  Result<Reader*> next() override {
    int c = r_.skip_blanks();
    if (c == ']') return nullptr;
    if (c == ',' && !first_) {
      ++r_.index_;
      c = r_.skip_blanks();
    } else if (c >= 0) {
      if (!first_) return std::unexpected(r_.peek_error("expected `,` or `]`"));
      first_ = false;
    } else {
      return std::unexpected(r_.peek_error(std::string(kEofList)));
    }
    if (c == ']') return std::unexpected(r_.peek_error(std::string(kTrailingComma)));
    if (c < 0) return std::unexpected(r_.peek_error(std::string(kEofValue)));
    return &r_;
  }

 private:
  TextReader& r_;
  bool first_ = true;
};

// An error of the visitor is placed where reading stands once the closing
// bracket has been looked for (and taken, when it is next): the container
// is closed before a missing position is filled in.
Result<void> TextReader::container(bool object, const MapVisitor* visit_map, const SeqVisitor* visit_seq) {
  TRY(enter());
  // The bracket is taken after enter() has accepted the depth, so a refusal leaves the cursor on
  // it.
  ++index_;
  Result<void> visited;
  if (object) {
    TextMapAccess access(*this);
    visited = (*visit_map)(access);
  } else {
    TextSeqAccess access(*this);
    visited = (*visit_seq)(access);
  }
  // Given back whether or not the visitor succeeded, so siblings do not use up each other's depth.
  leave();
  // Runs even after a failed visit, because it moves the cursor that locate() reads. In
  // `{"id":"a"}` a missing field is thus reported at column 10, on the closing brace.
  auto closed = object ? end_map() : end_seq();
  // The visitor's error wins over one from closing, which is often just a result of the visitor
  // stopping early.
  if (!visited) return std::unexpected(locate(std::move(visited).error()));
  return closed;
}

Result<Kind> TextReader::peek() {
  // Blanks are passed but the value is not touched, and its first byte alone decides the kind:
  // `tru` still answers Bool, and the fault shows when it is read.
  const int c = skip_blanks();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  switch (c) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (c == '-' || is_digit(c)) return Kind::Number;
      return std::unexpected(peek_error(std::string(kExpectedValue)));
  }
}

Result<std::string> TextReader::string(std::string_view expected) {
  const int c = skip_blanks();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  if (c != '"') return std::unexpected(peek_invalid_type(expected));
  ++index_;
  return parse_string();
}

Result<bool> TextReader::boolean(std::string_view expected) {
  const int c = skip_blanks();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  if (c != 't' && c != 'f') return std::unexpected(peek_invalid_type(expected));
  ++index_;
  TRY(literal(c == 't' ? "rue" : "alse"));
  return c == 't';
}

Result<Number> TextReader::number(std::string_view expected) {
  const int c = skip_blanks();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  if (c != '-' && !is_digit(c)) return std::unexpected(peek_invalid_type(expected));
  return parse_number(false);
}

Result<bool> TextReader::null() {
  // False means that something else is next, the end of the text included, and nothing but blanks
  // has been consumed, so the caller can go on to read the value.
  if (skip_blanks() != 'n') return false;
  ++index_;
  TRY(literal("ull"));
  return true;
}

// Without recursion, keeping the open brackets in a string, so a skipped
// value may nest as deep as it likes.
Result<void> TextReader::skip() {
  // Acts as the stack: one character for each container still open, innermost last. For `{"a":[1`
  // it holds "{[".
  std::string open;
  for (;;) {
    const int c = skip_blanks();
    if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
    bool opened = false;
    if (c == 'n' || c == 't' || c == 'f') {
      ++index_;
      TRY(literal(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"));
    } else if (c == '-' || is_digit(c)) {
      TRY(parse_number(true));
    } else if (c == '"') {
      ++index_;
      TRY(parse_string());
    } else if (c == '[' || c == '{') {
      open += static_cast<char>(c);
      ++index_;
      opened = true;
    } else {
      return std::unexpected(peek_error(std::string(kExpectedValue)));
    }

    // Close what ends here, then stand before the next value.
    bool after_value = !opened;
    // After a finished value this closes as many containers as end here, so the 2 in `{"a":[1,2]}`
    // is followed by two rounds that pop `[` and then `{`, and the empty stack ends the skip.
    // Right after an opening bracket it merely checks for an empty container.
    for (;;) {
      if (open.empty()) return {};
      const char frame = open.back();
      const int b = skip_blanks();
      if (b < 0) return std::unexpected(peek_error(std::string(frame == '[' ? kEofList : kEofObject)));
      // Leaves without checking for a bracket after the comma, so `[1,]` is refused as "expected
      // value" on the next round.
      if (after_value && b == ',') {
        ++index_;
        break;
      }
      if (b == (frame == '[' ? ']' : '}')) {
        ++index_;
        open.pop_back();
        after_value = true;
        continue;
      }
      if (after_value) return std::unexpected(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    // Inside an object the next thing must be a key and a colon. Both are taken here, so the outer
    // loop deals with nothing but values.
    if (open.back() == '{') {
      int b = skip_blanks();
      if (b < 0) return std::unexpected(peek_error(std::string(kEofObject)));
      if (b != '"') return std::unexpected(peek_error("key must be a string"));
      ++index_;
      TRY(parse_string());
      b = skip_blanks();
      if (b < 0) return std::unexpected(peek_error(std::string(kEofObject)));
      if (b != ':') return std::unexpected(peek_error("expected `:`"));
      ++index_;
    }
  }
}

Result<Value> TextReader::value() {
  const int c = skip_blanks();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  // Starts out as null, so the branch for `null` has nothing to store.
  Value out;
  if (c == 'n' || c == 't' || c == 'f') {
    ++index_;
    TRY(literal(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"));
    if (c != 'n') out.data = c == 't';
  } else if (c == '-' || is_digit(c)) {
    // Unlike skip(), this reads the number itself, so one that is out of range fails here.
    out = from_number(TRY(parse_number(false)));
  } else if (c == '"') {
    ++index_;
    out.data = TRY(parse_string());
  } else if (c == '[') {
    Value::Array elements;
    // Recurses through element->value(). The depth is bounded because each level passes through
    // container() and so through enter().
    const SeqVisitor collect = [&](SeqAccess& access) -> Result<void> {
      while (Reader* element = TRY(access.next())) elements.push_back(TRY(element->value()));
      return {};
    };
    TRY(container(false, nullptr, &collect));
    out.data = std::move(elements);
  } else if (c == '{') {
    Value::Object members;
    const MapVisitor collect = [&](MapAccess& access) -> Result<void> {
      while (auto key = TRY(access.next_key())) {
        Reader* member = TRY(access.value());
        // Members keep the order of the text, and a repeated key is stored again rather than
        // replaced.
        members.emplace_back(std::move(*key), TRY(member->value()));
      }
      return {};
    };
    TRY(container(true, &collect, nullptr));
    out.data = std::move(members);
  } else {
    return std::unexpected(peek_error(std::string(kExpectedValue)));
  }
  return out;
}

Result<void> TextReader::map(std::string_view expected, const MapVisitor& visit) {
  const int c = skip_blanks();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  if (c != '{') return std::unexpected(peek_invalid_type(expected));
  return container(true, &visit, nullptr);
}

Result<void> TextReader::seq(std::string_view expected, const SeqVisitor& visit) {
  const int c = skip_blanks();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  if (c != '[') return std::unexpected(peek_invalid_type(expected));
  return container(false, nullptr, &visit);
}

// The next byte picks one of the two visitors, so a record may be written as an object or as an
// array of its fields in order.
Result<void> TextReader::record(std::string_view expected, const MapVisitor& visit_map, const SeqVisitor& visit_seq) {
  const int c = skip_blanks();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  if (c == '{') return container(true, &visit_map, nullptr);
  if (c == '[') return container(false, nullptr, &visit_seq);
  return std::unexpected(peek_invalid_type(expected));
}

Result<std::size_t> TextReader::unit_variant(std::span<const std::string_view> variants) {
  // Reads a string and looks it up. An unknown name is placed at the closing quote, since the
  // string has been consumed by then.
  const auto name = [&]() -> Result<std::size_t> {
    const std::string text = TRY(string("variant identifier"));
    auto index = match_variant(text, variants);
    if (!index) return std::unexpected(locate(std::move(index).error()));
    return index;
  };
  int c = skip_blanks();
  if (c == '"') return name();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  // Neither a string nor an object: this is told as a syntax error, not as a wrong type.
  if (c != '{') return std::unexpected(peek_error(std::string(kExpectedValue)));
  // {"Variant": null}
  TRY(enter());
  ++index_;
  const std::size_t index = TRY(name());
  c = skip_blanks();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofObject)));
  if (c != ':') return std::unexpected(peek_error("expected `:`"));
  ++index_;
  c = skip_blanks();
  if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
  // The payload must be null; another value is described in the message as found where a unit was
  // expected.
  if (c != 'n') return std::unexpected(peek_invalid_type("unit"));
  ++index_;
  TRY(literal("ull"));
  leave();
  c = skip_blanks();
  // The errors after the payload use error(), so they stand on the last byte consumed and not on
  // the unexpected one.
  if (c < 0) return std::unexpected(error(std::string(kEofObject)));
  if (c != '}') return std::unexpected(error(std::string(kExpectedValue)));
  ++index_;
  return index;
}

Result<void> TextReader::finish() {
  // Only blanks may follow the document, so `1 2` fails at column 3.
  if (skip_blanks() >= 0) return std::unexpected(peek_error(std::string(kTrailingCharacters)));
  return {};
}

// ---- ValueReader ------------------------------------------------------------

namespace {

// Walks the members in order, with no colon or comma to track. A member whose value is not read is
// simply passed over by the next call, unlike in the text version.
class ValueMapAccess final : public MapAccess {
 public:
  explicit ValueMapAccess(const Value::Object& members) : members_(members) {}

  Result<std::optional<std::string>> next_key() override {
    if (next_ == members_.size()) return std::nullopt;
    const auto& [key, value] = members_[next_++];
    // Replaces the reader for the previous member, so a pointer obtained from value() is good only
    // until the next key is asked for.
    current_.emplace(value);
    return key;
  }
  Result<Reader*> value() override {
    if (!current_) return std::unexpected(custom("value read before its key"));
    return &*current_;
  }
  [[nodiscard]] std::size_t taken() const { return next_; }

 private:
  const Value::Object& members_;
  std::size_t next_ = 0;
  std::optional<ValueReader> current_;
};

// Elements are lent in the same way: the returned pointer refers to current_, which the next call
// replaces.
class ValueSeqAccess final : public SeqAccess {
 public:
  explicit ValueSeqAccess(const Value::Array& elements) : elements_(elements) {}

  Result<Reader*> next() override {
    if (next_ == elements_.size()) return nullptr;
    current_.emplace(elements_[next_++]);
    return &*current_;
  }
  [[nodiscard]] std::size_t taken() const { return next_; }

 private:
  const Value::Array& elements_;
  std::size_t next_ = 0;
  std::optional<ValueReader> current_;
};

Result<void> visit_members(const Value::Object& members, const MapVisitor& visit) {
  ValueMapAccess access(members);
  TRY(visit(access));
  // A visitor that succeeds must also have asked for every member. With three members and one
  // taken, this fails with "invalid length 3". The visitor's own error, if there is one, has
  // already returned.
  if (access.taken() < members.size())
    return std::unexpected(invalid_length_error(members.size(), elements_in_map(access.taken())));
  return {};
}

Result<void> visit_elements(const Value::Array& elements, const SeqVisitor& visit) {
  ValueSeqAccess access(elements);
  TRY(visit(access));
  // The same rule for arrays, so extra elements are refused even when the visitor is content with
  // those it read.
  if (access.taken() < elements.size()) {
    return std::unexpected(invalid_length_error(elements.size(), elements_in_sequence(access.taken())));
  }
  return {};
}

}  // namespace

Result<Kind> ValueReader::peek() { return value_.kind(); }

Result<std::string> ValueReader::string(std::string_view expected) {
  if (const auto* s = std::get_if<std::string>(&value_.data)) return *s;
  return std::unexpected(invalid_type_error(value_.unexpected(), expected));
}

Result<bool> ValueReader::boolean(std::string_view expected) {
  if (const auto* b = std::get_if<bool>(&value_.data)) return *b;
  return std::unexpected(invalid_type_error(value_.unexpected(), expected));
}

// The stored alternative is kept as it is: an unsigned integer stays unsigned and is not turned
// into a double.
Result<Number> ValueReader::number(std::string_view expected) {
  if (const auto* u = std::get_if<std::uint64_t>(&value_.data)) return Number{*u};
  if (const auto* i = std::get_if<std::int64_t>(&value_.data)) return Number{*i};
  if (const auto* f = std::get_if<double>(&value_.data)) return Number{*f};
  return std::unexpected(invalid_type_error(value_.unexpected(), expected));
}

Result<bool> ValueReader::null() { return std::holds_alternative<std::monostate>(value_.data); }

// There is no cursor to move; the enclosing access steps to the next value by itself.
Result<void> ValueReader::skip() { return {}; }

// Hands out a copy of the whole tree, so the result does not depend on the Value being read.
Result<Value> ValueReader::value() { return value_; }

Result<void> ValueReader::map(std::string_view expected, const MapVisitor& visit) {
  if (const auto* o = std::get_if<Value::Object>(&value_.data)) return visit_members(*o, visit);
  return std::unexpected(invalid_type_error(value_.unexpected(), expected));
}

Result<void> ValueReader::seq(std::string_view expected, const SeqVisitor& visit) {
  if (const auto* a = std::get_if<Value::Array>(&value_.data)) return visit_elements(*a, visit);
  return std::unexpected(invalid_type_error(value_.unexpected(), expected));
}

Result<void> ValueReader::record(std::string_view expected, const MapVisitor& visit_map, const SeqVisitor& visit_seq) {
  if (const auto* o = std::get_if<Value::Object>(&value_.data)) return visit_members(*o, visit_map);
  if (const auto* a = std::get_if<Value::Array>(&value_.data)) return visit_elements(*a, visit_seq);
  return std::unexpected(invalid_type_error(value_.unexpected(), expected));
}

Result<std::size_t> ValueReader::unit_variant(std::span<const std::string_view> variants) {
  if (const auto* s = std::get_if<std::string>(&value_.data)) return match_variant(*s, variants);
  if (const auto* o = std::get_if<Value::Object>(&value_.data)) {
    // Checked before front() is used, which needs at least one member. An empty object is refused
    // with the same message as one with several.
    if (o->size() != 1) return std::unexpected(invalid_value_error({Unexpected::Map{}}, "map with a single key"));
    const std::size_t index = TRY(match_variant(o->front().first, variants));
    const Value& payload = o->front().second;
    // As in the text form, a variant written as an object may carry nothing but null.
    if (!std::holds_alternative<std::monostate>(payload.data)) {
      return std::unexpected(invalid_type_error(payload.unexpected(), "unit"));
    }
    return index;
  }
  return std::unexpected(invalid_type_error(value_.unexpected(), "string or map"));
}

Result<Value> parse_value(std::string_view text) {
  return read_text(text, [](Reader& r) { return r.value(); });
}

}  // namespace corvane::util::json
