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
// size, so a caller can size the buffer exactly and write once more into
// it (Out over a char range); an estimating one (Out::estimator) takes every
// text as its length plus quotes without reading it, the size before
// escapes and repairs, which most texts do not have (json_record.h's
// to_text starts from it).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane::util::json {

enum class Layout { Compact, Pretty };

class Out {
 public:
  // Appends to `text`.
  Out(std::string& text, Layout layout) : text_(&text), start_(text.size()), pretty_(layout == Layout::Pretty) {}
  // Writes into [begin, begin + capacity); what does not fit is only
  // counted, and overflowed() tells.
  Out(char* begin, std::size_t capacity, Layout layout)
      : begin_(begin), cur_(begin), end_(begin + capacity), pretty_(layout == Layout::Pretty) {}
  [[nodiscard]] static Out counter(Layout layout) { return Out(nullptr, 0, layout); }
  [[nodiscard]] static Out estimator(Layout layout) {
    Out out(nullptr, 0, layout);
    out.estimate_ = true;
    return out;
  }

  // Bytes appended (or counted) so far.
  [[nodiscard]] std::size_t size() const {
    return text_ ? text_->size() - start_ : static_cast<std::size_t>(cur_ - begin_) + counted_;
  }
  [[nodiscard]] bool overflowed() const { return begin_ != nullptr && counted_ != 0; }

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
  void append(const char* bytes, std::size_t n) {
    if (n != 0 && static_cast<std::size_t>(end_ - cur_) >= n) {
      std::memcpy(cur_, bytes, n);
      cur_ += n;
    } else if (text_) {
      text_->append(bytes, n);
    } else {
      counted_ += n;
    }
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  void append(char c) {
    if (cur_ != end_) {
      *cur_++ = c;
    } else if (text_) {
      text_->push_back(c);
    } else {
      ++counted_;
    }
  }
  void escape(unsigned char c);
  // Before every value and key: the comma and line of a container's item,
  // nothing for a member's value or the top-level value.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
    } else if (!empty_.empty()) {
      comma_and_indent();
    }
  }
  void comma_and_indent();
  void open(char bracket);
  void close(char bracket);
  void indent();
  void quoted(std::string_view text);

  std::string* text_ = nullptr;
  std::size_t start_ = 0;
  char* begin_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t counted_ = 0;
  bool pretty_;
  bool estimate_ = false;
  bool after_key_ = false;
  std::vector<char> empty_;  // per open container: nothing written in it yet
  std::optional<std::string> failure_;
};

// `text` as a JSON string literal, quotes included.
[[nodiscard]] std::string quote(std::string_view text);

}  // namespace corvane::util::json
