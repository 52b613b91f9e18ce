// The chat's rows as snapshots hold them: each row is made once and then
// never changed, and a list of rows holds them by shared handle, so a copy
// of the list (what every published snapshot is) costs a pointer per row,
// never the rows' text. A row also keeps the JSON text it is written as,
// made the first time it is needed, so a state written again and again
// (a stdio line, a web state) joins cached bytes instead of encoding every
// row each time.
//
// Threads: a ChatRow may be read from any thread, its cached texts are
// made once under their own flag. A ChatRows is a plain value: one writer
// at a time, as for a vector.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
  // The row as compact JSON, with its thinking blocks or without them.
  [[nodiscard]] std::string_view json(bool with_thinking) const;

 private:
  friend class ChatRows;
  const ChatMessage message_;
  mutable std::once_flag json_once_[2];
  mutable std::string json_[2];
  mutable std::once_flag projected_once_;
  mutable std::shared_ptr<const ChatRow> projected_;
};

class ChatRows {
 public:
  using Row = std::shared_ptr<const ChatRow>;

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
    explicit const_iterator(std::vector<Row>::const_iterator at) : at_(at) {}
    reference operator*() const { return (*at_)->message(); }
    pointer operator->() const { return &(*at_)->message(); }
    reference operator[](difference_type n) const { return at_[n]->message(); }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

   private:
    std::vector<Row>::const_iterator at_;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using value_type = ChatMessage;
  using size_type = std::size_t;

  ChatRows() = default;
  ChatRows(std::vector<ChatMessage> rows);  // NOLINT(google-explicit-constructor): a list of rows is rows
  ChatRows(std::initializer_list<ChatMessage> rows) : ChatRows(std::vector<ChatMessage>(rows)) {}

  [[nodiscard]] std::size_t size() const { return rows_.size(); }
  [[nodiscard]] bool empty() const { return rows_.empty(); }
  [[nodiscard]] const ChatMessage& operator[](std::size_t i) const { return rows_[i]->message(); }
  [[nodiscard]] const ChatMessage& at(std::size_t i) const { return rows_.at(i)->message(); }
  [[nodiscard]] const ChatMessage& front() const { return rows_.front()->message(); }
  [[nodiscard]] const ChatMessage& back() const { return rows_.back()->message(); }
  [[nodiscard]] const_iterator begin() const { return const_iterator(rows_.begin()); }
  [[nodiscard]] const_iterator end() const { return const_iterator(rows_.end()); }
  [[nodiscard]] const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  [[nodiscard]] const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  [[nodiscard]] const Row& row(std::size_t i) const { return rows_[i]; }
  [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }

  void push_back(ChatMessage row) { rows_.push_back(std::make_shared<const ChatRow>(std::move(row))); }
  void push_back(Row row) { rows_.push_back(std::move(row)); }
  void insert(std::size_t at, ChatMessage row);
  // Replaces row `i` with a changed copy of it (the row itself is shared
  // and never changes); `change` edits the copy.
  void edit(std::size_t i, const std::function<void(ChatMessage&)>& change);
  // Keeps the first `n` rows (adds empty rows to reach `n`).
  void resize(std::size_t n);
  void clear() { rows_.clear(); }
  void reserve(std::size_t n) { rows_.reserve(n); }

  // What a projection makes of a row; none when the row stays as it is.
  using Projection = std::function<std::optional<ChatMessage>(const ChatMessage&)>;
  // Puts in place of each row what `project` makes of it, made once per row
  // and kept with it, so a row projected again costs a pointer. Every
  // caller passes the same projection.
  void project(const Projection& project);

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
  std::vector<Row> rows_;
  bool thinking_shown_ = true;
};

}  // namespace corvane::ui

// An array of rows as ChatMessage writes them; in the compact layout from
// each row's cached text.
namespace corvane::util::json {
template <>
struct Codec<ui::ChatRows> {
  static Result<ui::ChatRows> read(Reader& reader);
  static void write(Out& out, const ui::ChatRows& rows);
};
}  // namespace corvane::util::json
