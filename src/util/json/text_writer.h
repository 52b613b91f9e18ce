// Writes JSON text straight into one buffer (or a sink's windows), value by
// value, with no tree in between: what stored files and messages are
// written with. One writer per text; any thread.
//
// The bytes are the program's one JSON layout (json/tree_writer.h writes trees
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
// escapes and repairs, which most texts do not have (json/field_table.h's
// to_text starts from it). A writer over a Sink hands the text over in
// windows the sink provides (Pieces keeps them), so a large text needs no
// one block of its size and is read only once.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane::util::json {

enum class Layout { Compact, Pretty };

// Where a writer over a sink puts its text: windows the sink lends, filled
// in order.
class Sink {
 public:
  // Takes the first `filled` bytes of the window given last (none before
  // the first call) as the text's next bytes and lends the next window, at
  // least `least` bytes long; `least` 0 ends the text and wants none.
  virtual std::span<char> next(std::size_t filled, std::size_t least) = 0;

 protected:
  ~Sink() = default;
};

// A text kept in blocks of one size (a larger one where a single write
// needs it), as a writer fills them. Move-only; one thread at a time.
class Pieces final : public Sink {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{64} << 10;

  Pieces() = default;
  Pieces(Pieces&&) noexcept = default;
  Pieces& operator=(Pieces&&) noexcept = default;

  std::span<char> next(std::size_t filled, std::size_t least) override;

  // The text's pieces, in order; valid while this lives unchanged.
  [[nodiscard]] std::vector<std::string_view> views() const;
  [[nodiscard]] std::size_t size() const { return size_; }
  // The whole text in one string.
  [[nodiscard]] std::string joined() const;

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;
  };
  std::vector<Block> blocks_;
  std::size_t size_ = 0;
};

// A text kept as pieces for writing out in order (a vectored write), where
// a large value written whole from elsewhere (Out::value_text) is kept by
// reference instead of copied: whoever holds the text keeps what it
// refers to alive and unchanged as long. The writer's own bytes go into
// blocks, each filled before the next is taken. Move-only; one thread at
// a time.
class ReferringPieces final : public Sink {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{64} << 10;
  // Smaller values are copied: a reference costs a piece of its own.
  static constexpr std::size_t kReferAt = 512;

  ReferringPieces() = default;
  ReferringPieces(ReferringPieces&&) noexcept = default;
  ReferringPieces& operator=(ReferringPieces&&) noexcept = default;

  std::span<char> next(std::size_t filled, std::size_t least) override;
  // As next(), with `bytes` taken by reference between the filled bytes
  // and the window lent.
  std::span<char> refer(std::size_t filled, std::string_view bytes, std::size_t least);

  // The text's pieces, in order; valid while this lives unchanged.
  [[nodiscard]] const std::vector<std::string_view>& views() const { return pieces_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  // Of size(), the bytes kept by reference (the rest the writer wrote).
  [[nodiscard]] std::size_t referred() const { return referred_; }
  [[nodiscard]] std::string joined() const;

 private:
  void take(std::size_t filled);
  std::span<char> lend(std::size_t least);
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  std::vector<Block> blocks_;
  std::vector<std::string_view> pieces_;
  bool last_owned_ = false;  // the newest piece lies in the newest block
  std::size_t size_ = 0;
  std::size_t referred_ = 0;
};

class Out {
 public:
  // Appends to `text`.
  Out(std::string& text, Layout layout) : text_(&text), start_(text.size()), pretty_(layout == Layout::Pretty) {}
  // Writes into [begin, begin + capacity); what does not fit is only
  // counted, and overflowed() tells.
  Out(char* begin, std::size_t capacity, Layout layout)
      : begin_(begin), cur_(begin), end_(begin + capacity), pretty_(layout == Layout::Pretty) {}
  // Hands the text to `sink` window by window; flush() gives it the last
  // bytes. `sink` outlives the writer.
  Out(Sink& sink, Layout layout) : sink_(&sink), pretty_(layout == Layout::Pretty) {}
  // The same, keeping large whole values written with value_text by reference.
  Out(ReferringPieces& sink, Layout layout) : sink_(&sink), referring_(&sink), pretty_(layout == Layout::Pretty) {}
  // Writes the next items of a container `depth` levels deep whose other
  // items another writer writes (the one that joins the texts, with raw):
  // each item laid out as that writer would have, after a comma when
  // `after_items`. Its containers are never closed here; flush() ends it.
  [[nodiscard]] static Out inside(Sink& sink, Layout layout, std::size_t depth, bool after_items) {
    Out out(sink, layout);
    out.empty_.assign(depth, after_items ? 0 : 1);
    return out;
  }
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
  // A writer over a sink: ends the text, handing over its last bytes.
  // Nothing may be written after.
  void flush();
  [[nodiscard]] bool overflowed() const { return begin_ != nullptr && sink_ == nullptr && counted_ != 0; }

  void null();
  void boolean(bool value);
  void number(std::uint64_t value);
  void number(std::int64_t value);
  void number(double value);
  template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>) void number(T value) {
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
  // The innermost open container already holds items written elsewhere
  // (put in before what follows, by whoever joins the text): the next item
  // is written after a comma, and the container is not closed as empty.
  void items_elsewhere() { empty_.back() = 0; }
  [[nodiscard]] Layout layout() const { return pretty_ ? Layout::Pretty : Layout::Compact; }
  // Containers open now.
  [[nodiscard]] std::size_t depth() const { return empty_.size(); }
  // Whether the innermost open container holds an item yet.
  [[nodiscard]] bool has_items() const { return !empty_.empty() && empty_.back() == 0; }
  // Puts in, as they are, items of the innermost open container written
  // by a writer made with inside() at this depth (after_items when this
  // container already holds items), which then holds items. Into pieces
  // that keep references, large items are kept by reference, as for
  // value_text.
  void raw(std::string_view items);
  // Writes `value`, the compact text of one whole value made by another
  // writer, as the next value. The compact layout only: pretty text would
  // need the indent of where it goes.
  void value_text(std::string_view value);

  // Marks the text as failed (a value that has no text, such as a path
  // that is not UTF-8); the first message is kept and writing goes on.
  void fail(std::string message);
  [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

 private:
  void append(const char* bytes, std::size_t n) {
    if (n != 0 && static_cast<std::size_t>(end_ - cur_) >= n) {
      std::memcpy(cur_, bytes, n);
      cur_ += n;
    } else {
      append_slow(bytes, n);
    }
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  void append(char c) {
    if (cur_ != end_) {
      *cur_++ = c;
    } else {
      append_slow(&c, 1);
    }
  }
  void append_slow(const char* bytes, std::size_t n);
  // Appends `bytes`, window by window over a sink: they can be far larger than one.
  void append_windowed(std::string_view bytes);
  // The same, or, into pieces that keep references, a reference to them
  // when they are large.
  void append_kept(std::string_view bytes);
  // The sink's next window, at least `least` bytes.
  void spill(std::size_t least);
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
  // The comma (when `comma`) and, pretty, the line and indent before an
  // item of the innermost open container or its closing bracket.
  void separate(bool comma);
  void open(char bracket);
  void close(char bracket);
  void quoted(std::string_view text);

  Sink* sink_ = nullptr;
  ReferringPieces* referring_ = nullptr;  // sink_ as well, when it keeps references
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
