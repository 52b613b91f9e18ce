// The chat's rows as snapshots hold them: each row is made once and then
// never changed, and a list of rows holds them by shared handle in shared
// chunks, so a copy of the list (what every published snapshot is) costs a
// pointer per chunk, never the rows' text. A chunk also keeps the JSON text
// its rows are written as, made the first time it is needed, so a state
// written again and again (a stdio line, a web state) joins cached bytes
// instead of encoding every row each time; only the few rows outside full
// chunks are encoded each time.
//
// Threads: a ChatRow may be read from any thread; cached texts and
// projections are made once under their own flags. A ChatRows is a plain
// value: one writer at a time, as for a vector.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/chat_message.h"
#include "util/json/codecs.h"

namespace corvane::ui {

class ChatRow {
 public:
  explicit ChatRow(ChatMessage message) : message_(std::move(message)) {}
  ChatRow(const ChatRow&) = delete;
  ChatRow& operator=(const ChatRow&) = delete;

  [[nodiscard]] const ChatMessage& message() const { return message_; }

 private:
  friend class ChatRows;
  const ChatMessage message_;
  mutable std::once_flag projected_once_;
  mutable std::shared_ptr<const ChatRow> projected_;
};

class ChatRows {
 public:
  using Row = std::shared_ptr<const ChatRow>;
  // A test of one row that depends on the row alone.
  using RowTest = bool (*)(const ChatMessage&);

 private:
  // Rows are held in chunks of kChunk, each made once and then shared by
  // every copy of the list, so a copy costs a pointer per chunk; the rows
  // that do not fill a chunk yet are held one by one, and so are those
  // before the first chunk of a list taken from() a row inside a chunk. A
  // chunk keeps the compact JSON of its rows as items of an array (with
  // and without thinking) and what a projection makes of it.
  static constexpr std::size_t kChunk = 64;

  struct Chunk {
    std::array<Row, kChunk> rows;
    mutable std::once_flag text_once[2];
    mutable std::string text[2];  // ",row,row,...": each row after a comma
    mutable std::once_flag projected_once;
    mutable std::shared_ptr<const Chunk> projected;
    mutable std::mutex counts_mu;
    mutable std::vector<std::pair<RowTest, std::size_t>> counts;  // guarded by counts_mu

    [[nodiscard]] std::string_view items(bool with_thinking) const;
    // The rows that pass `test`, counted once per test.
    [[nodiscard]] std::size_t count(RowTest test) const;
  };

 public:
  // Random access over the rows' messages, read only.
  class const_iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = ChatMessage;
    using difference_type = std::ptrdiff_t;
    using pointer = const ChatMessage*;
    using reference = const ChatMessage&;

    const_iterator() = default;
    const_iterator(const ChatRows* rows, std::size_t at) : rows_(rows), at_(static_cast<difference_type>(at)) {}
    reference operator*() const { return (*rows_)[static_cast<std::size_t>(at_)]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return (*rows_)[static_cast<std::size_t>(at_ + n)]; }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) {
      const_iterator was = *this;
      --at_;
      return was;
    }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

   private:
    const ChatRows* rows_ = nullptr;
    difference_type at_ = 0;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using value_type = ChatMessage;
  using size_type = std::size_t;

  ChatRows() = default;
  ChatRows(std::vector<ChatMessage> rows);  // NOLINT(google-explicit-constructor): a list of rows is rows
  ChatRows(std::initializer_list<ChatMessage> rows) : ChatRows(std::vector<ChatMessage>(rows)) {}

  [[nodiscard]] std::size_t size() const { return head_.size() + chunks_.size() * kChunk + tail_.size(); }
  [[nodiscard]] bool empty() const { return head_.empty() && chunks_.empty() && tail_.empty(); }
  [[nodiscard]] const ChatMessage& operator[](std::size_t i) const { return row(i)->message(); }
  [[nodiscard]] const ChatMessage& at(std::size_t i) const;
  [[nodiscard]] const ChatMessage& front() const { return row(0)->message(); }
  [[nodiscard]] const ChatMessage& back() const { return row(size() - 1)->message(); }
  [[nodiscard]] const_iterator begin() const { return const_iterator(this, 0); }
  [[nodiscard]] const_iterator end() const { return const_iterator(this, size()); }
  [[nodiscard]] const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  [[nodiscard]] const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  [[nodiscard]] const Row& row(std::size_t i) const {
    if (i < head_.size()) return head_[i];
    i -= head_.size();
    const std::size_t chunk = i / kChunk;
    return chunk < chunks_.size() ? chunks_[chunk]->rows[i % kChunk] : tail_[i - chunks_.size() * kChunk];
  }

  void push_back(ChatMessage row) { push_back(std::make_shared<const ChatRow>(std::move(row))); }
  void push_back(Row row);
  void insert(std::size_t at, ChatMessage row);
  // Replaces row `i` with a changed copy of it (the row itself is shared
  // and never changes); `change` edits the copy.
  void edit(std::size_t i, const std::function<void(ChatMessage&)>& change);
  // Keeps the first `n` rows (adds empty rows to reach `n`).
  void resize(std::size_t n);
  void clear() {
    head_.clear();
    chunks_.clear();
    tail_.clear();
  }
  void reserve(std::size_t n) { chunks_.reserve(n / kChunk); }

  // What a projection makes of a row; none when the row stays as it is.
  using Projection = std::function<std::optional<ChatMessage>(const ChatMessage&)>;
  // Puts in place of each row what `project` makes of it, made once per row
  // (and per chunk of rows) and kept with it, so a list projected again
  // costs a pointer per chunk. Every caller passes the same projection.
  void project(const Projection& project);

  // The rows that pass `test`; each chunk counts once per test and keeps
  // the figure, so a long chat is not walked row by row at every save.
  [[nodiscard]] std::size_t count_if(RowTest test) const;

  // The rows from `start` on (none past the end), sharing them.
  [[nodiscard]] ChatRows from(std::size_t start) const;
  // Deep copies of the messages.
  [[nodiscard]] std::vector<ChatMessage> to_vector() const;

  // Whether written rows carry their thinking blocks (a published
  // snapshot hides them unless reasoning is displayed). Only for writing:
  // the rows keep their blocks either way, and equality ignores it.
  [[nodiscard]] bool thinking_shown() const { return thinking_shown_; }
  void show_thinking(bool shown) { thinking_shown_ = shown; }

  // The same messages in the same order.
  [[nodiscard]] bool operator==(const ChatRows& other) const;

 private:
  friend struct util::json::Codec<ChatRows>;

  // What `project` makes of `row` (made once and kept with it), or the row.
  static const Row& projected_row(const Row& row, const Projection& project);
  // Rows [from, size()) taken out, the list cut to `from`.
  std::vector<Row> take_from(std::size_t from);
  // Moves the head's rows into chunks (a list to change other than at its end).
  void lay_out_head();

  std::vector<Row> head_;                             // fewer than kChunk
  std::vector<std::shared_ptr<const Chunk>> chunks_;  // each full
  std::vector<Row> tail_;                             // fewer than kChunk
  bool thinking_shown_ = true;
};

}  // namespace corvane::ui

// An array of rows as ChatMessage writes them; in the compact layout from
// the cached texts of the chunks and rows.
namespace corvane::util::json {
template <>
struct Codec<ui::ChatRows> {
  static Result<ui::ChatRows> read(Reader& reader);
  static void write(Out& out, const ui::ChatRows& rows);
};
}  // namespace corvane::util::json
