// Strict JSON reading with the error texts and positions that stored-file
// and protocol errors show to users, so they stay the same from release to
// release. One thread per reader; readers hold no global state.
//
// A json::Reader hands out one JSON value at a time, asked for by type: the
// caller says what it wants (a string, a number, an object or array visited
// member by member) and the reader either gives it or fails with "invalid
// type: {found}, expected {wanted}". Two readers:
//  - TextReader parses text as it goes, so the first fault in text order
//    wins, and errors end in " at line L column C";
//  - ValueReader reads a buffered json::Value, as a tagged record's members
//    are read once its tag has been seen. Its errors have no position of
//    their own; the enclosing TextReader object or array gives them one
//    (the place after its closing bracket, see TextReader), and at the top
//    level they stay without one.
//
// Positions: line from 1; column = number of bytes
// consumed on that line. An error about something already consumed (a bad
// value, an escape) points at its last byte, so the column is that byte's
// 1-based column; an error about the next byte (a missing comma, trailing
// characters, end of input) points at that byte. Just after a line feed
// the column is 0; an empty text fails at line 1 column 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "util/field_texts.h"
#include "util/json/value.h"

namespace corvane::util::json {

struct Error {
  std::string message;
  std::size_t line = 0;  // from 1; 0 when the error has no position
  std::size_t column = 0;
  std::string context;  // what callers prefixed (util::with_context)

  [[nodiscard]] bool has_position() const { return line != 0; }
  // context + message + " at line {} column {}" when there is a position.
  [[nodiscard]] std::string to_string() const;
};

template <class T>
using Result = std::expected<T, Error>;

// Arrays and objects of outside text nest at most this deep: deeper text
// is refused by every reader, so the walks over what was read (writing,
// copying, comparing), which recurse once per level, stay shallow.
inline constexpr int kMaxNesting = 127;

// An error raised by reading code rather than by the parser; the reader
// positions it (Reader::locate, or the enclosing object or array).
[[nodiscard]] Error custom(std::string message);

// How mismatches name what was found: null is "null", floats as JSON writes
// them ("floating point `1e300`"), the rest as field_texts describes them.
[[nodiscard]] std::string describe(const Unexpected& found);
[[nodiscard]] Error invalid_type_error(const Unexpected& found, std::string_view expected);
[[nodiscard]] Error invalid_value_error(const Unexpected& found, std::string_view expected);
[[nodiscard]] Error invalid_length_error(std::size_t length, std::string_view expected);

struct Number {
  std::variant<std::uint64_t, std::int64_t, double> value;
  [[nodiscard]] Unexpected unexpected() const;
};

class Reader;

// Members of an object, in text order. After each key, read its value from
// value() exactly once (Reader::skip to ignore it).
class MapAccess {
 public:
  [[nodiscard]] virtual Result<std::optional<std::string>> next_key() = 0;
  [[nodiscard]] virtual Result<Reader*> value() = 0;

 protected:
  ~MapAccess() = default;
};

// Elements of an array: next() gives a reader to read exactly one value
// from, or nullptr after the last element (and again on every later call).
class SeqAccess {
 public:
  [[nodiscard]] virtual Result<Reader*> next() = 0;

 protected:
  ~SeqAccess() = default;
};

using MapVisitor = std::function<Result<void>(MapAccess&)>;
using SeqVisitor = std::function<Result<void>(SeqAccess&)>;

// One JSON value to be read. `expected` arguments name what the caller
// wants, for "invalid type: ..., expected {}" ("a string", "u32",
// "struct Conversation").
class Reader {
 public:
  virtual ~Reader() = default;

  // The kind of the value, leaving it unread. Text: skips blanks; fails at
  // the end of input or on a byte that starts no value.
  [[nodiscard]] virtual Result<Kind> peek() = 0;
  [[nodiscard]] virtual Result<std::string> string(std::string_view expected) = 0;
  [[nodiscard]] virtual Result<bool> boolean(std::string_view expected) = 0;
  [[nodiscard]] virtual Result<Number> number(std::string_view expected) = 0;
  // Takes the value when it is null (true); otherwise leaves it (false).
  [[nodiscard]] virtual Result<bool> null() = 0;
  // Reads past the value whatever it is (the text must still be JSON).
  [[nodiscard]] virtual Result<void> skip() = 0;
  // The whole value, buffered.
  [[nodiscard]] virtual Result<Value> value() = 0;
  // An object, member by member.
  [[nodiscard]] virtual Result<void> map(std::string_view expected, const MapVisitor& visit) = 0;
  // An array, element by element. A ValueReader refuses elements the
  // visitor left unread ("invalid length 3, expected 2 elements in sequence").
  [[nodiscard]] virtual Result<void> seq(std::string_view expected, const SeqVisitor& visit) = 0;
  // A record: an object, or an array holding the fields in order.
  [[nodiscard]] virtual Result<void> record(std::string_view expected, const MapVisitor& visit_map,
                                            const SeqVisitor& visit_seq) = 0;
  // A variant without data: its name as a string, or an object
  // {"name": null}. Returns the index into `variants`.
  [[nodiscard]] virtual Result<std::size_t> unit_variant(std::span<const std::string_view> variants) = 0;
  // Gives an error raised about the value just read the position where
  // the reader stands (TextReader); ValueReader leaves it unpositioned.
  [[nodiscard]] virtual Error locate(Error error) const = 0;
};

// Parses text as it is read. Nesting is limited to 127 arrays and objects
// ("recursion limit exceeded" at the 128th opening bracket); skipped values
// have no limit, as they are read without recursion. Strings, skipped ones
// and keys included, must be UTF-8 ("invalid unicode code point"), and
// outside them only ASCII can be JSON: a text read to its end without a
// fault is valid UTF-8.
class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // After the value: only blanks (space, tab, CR, LF) may follow.
  [[nodiscard]] Result<void> finish();

  [[nodiscard]] Result<Kind> peek() override;
  [[nodiscard]] Result<std::string> string(std::string_view expected) override;
  [[nodiscard]] Result<bool> boolean(std::string_view expected) override;
  [[nodiscard]] Result<Number> number(std::string_view expected) override;
  [[nodiscard]] Result<bool> null() override;
  [[nodiscard]] Result<void> skip() override;
  [[nodiscard]] Result<Value> value() override;
  [[nodiscard]] Result<void> map(std::string_view expected, const MapVisitor& visit) override;
  [[nodiscard]] Result<void> seq(std::string_view expected, const SeqVisitor& visit) override;
  [[nodiscard]] Result<void> record(std::string_view expected, const MapVisitor& visit_map,
                                    const SeqVisitor& visit_seq) override;
  [[nodiscard]] Result<std::size_t> unit_variant(std::span<const std::string_view> variants) override;
  [[nodiscard]] Error locate(Error error) const override;

 private:
  friend class TextMapAccess;
  friend class TextSeqAccess;

  [[nodiscard]] int peek_byte() const;  // -1 at the end
  [[nodiscard]] int skip_blanks();      // then peek_byte()
  [[nodiscard]] Error error_at(std::size_t index, std::string message) const;
  [[nodiscard]] Error error(std::string message) const;       // at the last byte read
  [[nodiscard]] Error peek_error(std::string message) const;  // at the next byte
  [[nodiscard]] Result<void> literal(std::string_view rest);
  [[nodiscard]] Result<std::string> parse_string();  // after the opening quote
  [[nodiscard]] Result<void> parse_escape(std::string& out);
  [[nodiscard]] Result<std::uint16_t> hex_escape();
  [[nodiscard]] Result<Number> parse_number(bool ignoring);  // at '-' or a digit
  [[nodiscard]] Error peek_invalid_type(std::string_view expected);
  [[nodiscard]] Result<void> enter();  // one nesting level deeper
  void leave() { ++remaining_depth_; }
  [[nodiscard]] Result<void> container(bool object, const MapVisitor* visit_map, const SeqVisitor* visit_seq);
  [[nodiscard]] Result<void> end_map();
  [[nodiscard]] Result<void> end_seq();
  [[nodiscard]] Result<Value> parse_value();

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kMaxNesting + 1;
};

// Reads a buffered value; see the top of this file.
class ValueReader final : public Reader {
 public:
  explicit ValueReader(const Value& value) : value_(value) {}

  [[nodiscard]] Result<Kind> peek() override;
  [[nodiscard]] Result<std::string> string(std::string_view expected) override;
  [[nodiscard]] Result<bool> boolean(std::string_view expected) override;
  [[nodiscard]] Result<Number> number(std::string_view expected) override;
  [[nodiscard]] Result<bool> null() override;
  [[nodiscard]] Result<void> skip() override;
  [[nodiscard]] Result<Value> value() override;
  [[nodiscard]] Result<void> map(std::string_view expected, const MapVisitor& visit) override;
  [[nodiscard]] Result<void> seq(std::string_view expected, const SeqVisitor& visit) override;
  [[nodiscard]] Result<void> record(std::string_view expected, const MapVisitor& visit_map,
                                    const SeqVisitor& visit_seq) override;
  [[nodiscard]] Result<std::size_t> unit_variant(std::span<const std::string_view> variants) override;
  [[nodiscard]] Error locate(Error error) const override { return error; }

 private:
  const Value& value_;
};

// Reads the whole text as one value with `read` (a callable taking a
// Reader& and returning a Result), then refuses anything but blanks after
// it with "trailing characters". A fault inside the value wins over
// trailing characters.
template <class Read>
auto read_text(std::string_view text, Read&& read) -> decltype(read(std::declval<Reader&>())) {
  TextReader reader(text);
  auto result = read(static_cast<Reader&>(reader));
  if (!result) return result;
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end).error());
  return result;
}

// The whole text as a buffered value (no limits beyond the nesting one).
[[nodiscard]] Result<Value> parse_value(std::string_view text);

}  // namespace corvane::util::json
