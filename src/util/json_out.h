// Writes JSON text straight into one buffer, value by value, with no tree in
// between: what stored files and messages are written with. One writer per
// text; any thread.
//
// The bytes are the program's one JSON layout (json_writer.h writes trees
// with this writer, so both agree byte for byte):
//  - compact, or pretty with a line feed and two spaces per level before
//    every member and element, "key": value, and "[]" / "{}" for empty
//    containers;
//  - floats as format_float gives them ("1e300", "0.00001", "1.0"), NaN and
//    infinities as null;
//  - text that is not valid UTF-8 with U+FFFD for each bad sequence; control
//    characters as \b \t \n \f \r or \u00xx (lower case), '"' and '\' escaped,
//    everything else, non-ASCII included, as it is.
//
//   std::string text;
//   json::Out out(text, json::Layout::Pretty);
//   out.begin_object();
//   out.key("id");
//   out.string(id);
//   out.end_object();
//
// A counting writer (Out::counter) appends nothing and only adds up the
// size, so a caller can reserve the buffer exactly and write once more.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane::util::json {

enum class Layout { Compact, Pretty };

class Out {
 public:
  Out(std::string& text, Layout layout) : text_(&text), pretty_(layout == Layout::Pretty) {}
  [[nodiscard]] static Out counter(Layout layout) { return Out(nullptr, layout == Layout::Pretty); }

  // Bytes appended (or counted) so far.
  [[nodiscard]] std::size_t size() const { return text_ ? text_->size() - start_ : counted_; }

  void null();
  void boolean(bool value);
  void number(std::uint64_t value);
  void number(std::int64_t value);
  void number(double value);
  template <class T>
    requires(std::integral<T> && !std::same_as<T, bool>)
  void number(T value) {
    if constexpr (std::is_unsigned_v<T>) {
      number(static_cast<std::uint64_t>(value));
    } else {
      number(static_cast<std::int64_t>(value));
    }
  }
  void string(std::string_view text);

  void begin_object();
  // The next value written is this member's.
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  // Marks the text as failed (a value that has no text, such as a path
  // that is not UTF-8); the first message is kept and writing goes on.
  void fail(std::string message);
  [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

 private:
  Out(std::string* text, bool pretty) : text_(text), pretty_(pretty) {}

  void append(std::string_view bytes) {
    if (text_) {
      text_->append(bytes);
    } else {
      counted_ += bytes.size();
    }
  }
  void append(char c) {
    if (text_) {
      text_->push_back(c);
    } else {
      ++counted_;
    }
  }
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void indent();
  void quoted(std::string_view text);

  std::string* text_;
  std::size_t start_ = text_ ? text_->size() : 0;
  std::size_t counted_ = 0;
  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> empty_;  // per open container: nothing written in it yet
  std::optional<std::string> failure_;
};

// `text` as a JSON string literal, quotes included.
[[nodiscard]] std::string quote(std::string_view text);

}  // namespace corvane::util::json
