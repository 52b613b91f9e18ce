/*
 * Keeps a chat as three runs of shared row handles, head, full chunks and tail, and turns it into
 * JSON and back. Appending fills the tail, which becomes a chunk at 64 rows. A change at any other
 * place first lays the head out into chunks, so that index / kChunk finds a row's chunk, and then
 * puts new rows or chunks in place of the old, since copies of the list may hold those. Texts,
 * counts and projections are kept with the chunk or row they came from, so a replacement starts
 * without them.
 */
#include "ui/chat_rows.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "util/json/field_table.h"

namespace corvane::ui {

namespace {

// A row as compact JSON, without its thinking blocks unless `with_thinking`.
void write_row(util::json::Out& out, const ChatMessage& message, bool with_thinking) {
  if (with_thinking || message.thinking.empty()) {
    util::json::write(out, message);
  } else {
    // The message is const and may be shared with other lists, so the blocks are dropped from a
    // copy.
    ChatMessage shown = message;
    shown.thinking.clear();
    util::json::write(out, shown);
  }
}

}  // namespace

std::string_view ChatRows::Chunk::items(bool with_thinking) const {
  const std::size_t slot = with_thinking ? 1 : 0;
  std::call_once(text_once[slot], [&] {
    std::string& out = text[slot];
    for (const Row& row : rows) {
      // Each row gets its own writer, which knows nothing of the rows before it, so the comma is
      // put in by hand. Two rows a and b give ",a,b".
      out += ',';
      util::json::Out writer(out, util::json::Layout::Compact);
      write_row(writer, row->message(), with_thinking);
    }
    out.shrink_to_fit();  // kept for the chunk's life: no slack
  });
  return text[slot];
}

namespace {

// The rows of `rows` (handles) that pass `test`, one by one.
template <class Rows>
std::size_t count_passing(const Rows& rows, ChatRows::RowTest test) {
  return static_cast<std::size_t>(
      std::ranges::count_if(rows, [&](const ChatRows::Row& row) { return test(row->message()); }));
}

}  // namespace

// The figure stays right because a chunk's rows do not change once it is in a list. Tests are told
// apart by function address, so the same function must be passed to find the kept count. The lock
// is held while the test runs, so a test must not count this chunk itself.
std::size_t ChatRows::Chunk::count(RowTest test) const {
  std::lock_guard lock(counts_mu);
  for (const auto& [seen, n] : counts) {
    if (seen == test) return n;
  }
  const std::size_t n = count_passing(rows, test);
  counts.emplace_back(test, n);
  return n;
}

std::size_t ChatRows::count_if(RowTest test) const {
  std::size_t n = count_passing(head_, test) + count_passing(tail_, test);
  for (const auto& chunk : chunks_) n += chunk->count(test);
  return n;
}

const ChatRows::Row& ChatRows::projected_row(const Row& row, const Projection& project) {
  const ChatRow& from = *row;
  std::call_once(from.projected_once_, [&] {
    // The first projection to reach a row settles its result for good; a later, different one
    // would get the same answer. When nothing changes, projected_ stays null and the row stands
    // for itself.
    if (auto changed = project(from.message_)) from.projected_ = std::make_shared<const ChatRow>(std::move(*changed));
  });
  return from.projected_ ? from.projected_ : row;
}

void ChatRows::project(const Projection& project) {
  for (auto& chunk : chunks_) {
    const Chunk& from = *chunk;
    std::call_once(from.projected_once, [&] {
      auto out = std::make_shared<Chunk>();
      bool changed = false;
      for (std::size_t i = 0; i < kChunk; ++i) {
        out->rows[i] = projected_row(from.rows[i], project);
        changed = changed || out->rows[i] != from.rows[i];
      }
      // When the same 64 handles come back, the new chunk is thrown away, so the list keeps the
      // old one with the texts and counts it has already made.
      if (changed) from.projected = std::move(out);
    });
    // The handle assigned from lies inside the chunk being replaced, which this list may be the
    // last to hold. That works because shared_ptr assignment takes its new share before it
    // releases the old one.
    if (from.projected) chunk = from.projected;
  }
  for (Row& row : head_) row = projected_row(row, project);
  for (Row& row : tail_) row = projected_row(row, project);
}

ChatRows::ChatRows(std::vector<ChatMessage> rows) {
  reserve(rows.size());
  for (auto& row : rows) push_back(std::move(row));
}

const ChatMessage& ChatRows::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("ChatRows::at");
  return (*this)[i];
}

// The tail is emptied as soon as it reaches kChunk, so it is shorter than that between calls: 200
// rows appended to an empty list make three chunks and a tail of 8.
void ChatRows::push_back(Row row) {
  tail_.push_back(std::move(row));
  if (tail_.size() < kChunk) return;
  auto chunk = std::make_shared<Chunk>();
  std::move(tail_.begin(), tail_.end(), chunk->rows.begin());
  tail_.clear();
  chunks_.push_back(std::move(chunk));
}

// The rows after the head must come out first, since push_back appends at the end. All are then
// dealt out again from index 0: a head of 10, one chunk and a tail of 5 become one chunk and a
// tail of 15.
void ChatRows::lay_out_head() {
  if (head_.empty()) return;
  std::vector<Row> rest = take_from(head_.size());
  std::vector<Row> head = std::move(head_);
  head_.clear();
  for (Row& row : head) push_back(std::move(row));
  for (Row& row : rest) push_back(std::move(row));
}

std::vector<ChatRows::Row> ChatRows::take_from(std::size_t from) {
  std::vector<Row> out;
  if (from >= size()) return out;
  if (!head_.empty()) {
    if (from >= head_.size()) {
      // The chunks after the head stay where they are.
      ChatRows rest;
      // A list without a head does the cut, with the index counted from the first chunk. This also
      // ends the mutual calls with lay_out_head, which asks for the cut exactly at the head's end.
      rest.chunks_ = std::move(chunks_);
      rest.tail_ = std::move(tail_);
      chunks_.clear();
      tail_.clear();
      out = rest.take_from(from - head_.size());
      chunks_ = std::move(rest.chunks_);
      tail_ = std::move(rest.tail_);
      return out;
    }
    lay_out_head();
  }
  // With 200 rows and from = 100, first is 1: rows 64 to 199 are taken out and one chunk is left.
  // The 36 rows before index 100 then go back into the tail, and 100 to 199 are returned. When
  // from lies in the tail, first equals the number of chunks and none is cut.
  const std::size_t first = from / kChunk;
  out.reserve(size() - first * kChunk);
  for (std::size_t c = first; c < chunks_.size(); ++c)
    out.insert(out.end(), chunks_[c]->rows.begin(), chunks_[c]->rows.end());
  out.insert(out.end(), std::make_move_iterator(tail_.begin()), std::make_move_iterator(tail_.end()));
  chunks_.resize(std::min(first, chunks_.size()));
  tail_.clear();
  // Rows of the cut chunk before `from` go back in.
  const std::size_t kept = from - first * kChunk;
  for (std::size_t i = 0; i < kept; ++i) push_back(std::move(out[i]));
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kept));
  return out;
}

void ChatRows::insert(std::size_t at, ChatMessage row) {
  lay_out_head();
  std::vector<Row> after = take_from(std::min(at, size()));
  push_back(std::move(row));
  for (Row& r : after) push_back(std::move(r));
}

void ChatRows::edit(std::size_t i, const std::function<void(ChatMessage&)>& change) {
  if (i >= size()) throw std::out_of_range("ChatRows::edit");
  lay_out_head();
  // The change is made on a copy before any row is replaced, so if `change` throws, the list still
  // holds the same messages.
  ChatMessage copy = row(i)->message();
  change(copy);
  Row changed = std::make_shared<const ChatRow>(std::move(copy));
  const std::size_t c = i / kChunk;
  if (c == chunks_.size()) {
    tail_[i % kChunk] = std::move(changed);
    return;
  }
  // A new chunk takes over the other 63 handles but none of the kept text, counts or projection,
  // which would still describe the row as it was.
  auto chunk = std::make_shared<Chunk>();
  chunk->rows = chunks_[c]->rows;
  chunk->rows[i % kChunk] = std::move(changed);
  chunks_[c] = std::move(chunk);
}

void ChatRows::resize(std::size_t n) {
  if (n <= size()) {
    (void)take_from(n);
    return;
  }
  while (size() < n) push_back(ChatMessage{});
}

ChatRows ChatRows::from(std::size_t start) const {
  ChatRows out;
  out.thinking_shown_ = thinking_shown_;
  if (start >= size()) return out;
  if (start < head_.size()) {
    out.head_.assign(head_.begin() + static_cast<std::ptrdiff_t>(start), head_.end());
    out.chunks_ = chunks_;
    out.tail_ = tail_;
    return out;
  }
  // The rest of the chunk `start` falls in goes one by one, later chunks are shared.
  const std::size_t in_chunks = start - head_.size();
  const std::size_t first = in_chunks / kChunk;
  if (first >= chunks_.size()) {
    out.tail_.assign(tail_.begin() + static_cast<std::ptrdiff_t>(in_chunks - chunks_.size() * kChunk), tail_.end());
    return out;
  }
  const auto& cut = chunks_[first]->rows;
  out.head_.assign(cut.begin() + static_cast<std::ptrdiff_t>(in_chunks % kChunk), cut.end());
  // A start on a chunk's border would give a head of 64, and a head must be shorter than kChunk.
  // Sharing the whole chunk instead also keeps its cached text.
  if (out.head_.size() == kChunk) {
    out.head_.clear();
    out.chunks_.push_back(chunks_[first]);
  }
  out.chunks_.insert(out.chunks_.end(), chunks_.begin() + static_cast<std::ptrdiff_t>(first + 1), chunks_.end());
  out.tail_ = tail_;
  return out;
}

std::vector<ChatMessage> ChatRows::to_vector() const { return {begin(), end()}; }

bool ChatRows::operator==(const ChatRows& other) const {
  if (size() != other.size()) return false;
  if (head_.size() != other.head_.size()) {
    return std::ranges::equal(*this, other);
  }
  if (!std::ranges::equal(head_, other.head_,
                          [](const Row& a, const Row& b) { return a == b || a->message() == b->message(); })) {
    return false;
  }
  // Equal sizes and equal heads leave the same number of chunks and the same tail length, as a
  // tail is shorter than a chunk, so both lists can be indexed alike. A chunk or row that both
  // share is equal without looking at its text.
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    if (chunks_[c] == other.chunks_[c]) continue;
    for (std::size_t i = 0; i < kChunk; ++i) {
      const Row& a = chunks_[c]->rows[i];
      const Row& b = other.chunks_[c]->rows[i];
      if (a != b && a->message() != b->message()) return false;
    }
  }
  return std::ranges::equal(tail_, other.tail_,
                            [](const Row& a, const Row& b) { return a == b || a->message() == b->message(); });
}

}  // namespace corvane::ui

namespace corvane::util::json {

Result<ui::ChatRows> Codec<ui::ChatRows>::read(Reader& reader) {
  auto rows = TRY(json::read<std::vector<ui::ChatMessage>>(reader));
  return ui::ChatRows(std::move(rows));
}

void Codec<ui::ChatRows>::write(Out& out, const ui::ChatRows& rows) {
  const bool thinking = rows.thinking_shown();
  out.begin_array();
  if (out.layout() == Layout::Compact) {
    for (const auto& row : rows.head_) ui::write_row(out, row->message(), thinking);
    for (const auto& chunk : rows.chunks_) {
      const std::string_view items = chunk->items(thinking);
      // The first item of the array comes without its comma.
      out.raw(out.has_items() ? items : items.substr(1));
    }
    for (const auto& row : rows.tail_) ui::write_row(out, row->message(), thinking);
  } else {
    // The chunks' texts are compact, so another layout has to encode each row anew.
    for (const auto& row : rows) ui::write_row(out, row, thinking);
  }
  out.end_array();
}

}  // namespace corvane::util::json
