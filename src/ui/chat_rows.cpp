#include "ui/chat_rows.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "util/json/field_table.h"

namespace corvane::ui {

std::string_view ChatRow::json(bool with_thinking) const {
  // A row without blocks is written the same either way: one text.
  const bool thinking = with_thinking && !message_.thinking.empty();
  const std::size_t slot = thinking ? 1 : 0;
  std::call_once(json_once_[slot], [&] {
    if (thinking || message_.thinking.empty()) {
      json_[slot] = util::json::to_text(message_, util::json::Layout::Compact);
    } else {
      ChatMessage shown = message_;
      shown.thinking.clear();
      json_[slot] = util::json::to_text(shown, util::json::Layout::Compact);
    }
    json_[slot].shrink_to_fit();  // kept for the row's life: no slack
  });
  return json_[slot];
}

std::string_view ChatRows::Chunk::items(bool with_thinking) const {
  const std::size_t slot = with_thinking ? 1 : 0;
  std::call_once(text_once[slot], [&] {
    // Written from the messages, not from the rows' own texts: a row in a
    // chunk seldom needs a text of its own, and its bytes are then kept once.
    std::string& out = text[slot];
    for (const Row& row : rows) {
      out += ',';
      const ChatMessage& message = row->message();
      if (with_thinking || message.thinking.empty()) {
        util::json::Out writer(out, util::json::Layout::Compact);
        util::json::write(writer, message);
      } else {
        ChatMessage shown = message;
        shown.thinking.clear();
        util::json::Out writer(out, util::json::Layout::Compact);
        util::json::write(writer, shown);
      }
    }
    out.shrink_to_fit();  // kept for the chunk's life: no slack
  });
  return text[slot];
}

const ChatRows::Row& ChatRows::projected_row(const Row& row, const Projection& project) {
  const ChatRow& from = *row;
  std::call_once(from.projected_once_, [&] {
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
      if (changed) from.projected = std::move(out);
    });
    if (from.projected) chunk = from.projected;
  }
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

void ChatRows::push_back(Row row) {
  tail_.push_back(std::move(row));
  if (tail_.size() < kChunk) return;
  auto chunk = std::make_shared<Chunk>();
  std::move(tail_.begin(), tail_.end(), chunk->rows.begin());
  tail_.clear();
  chunks_.push_back(std::move(chunk));
}

std::vector<ChatRows::Row> ChatRows::take_from(std::size_t from) {
  std::vector<Row> out;
  if (from >= size()) return out;
  const std::size_t first = from / kChunk;
  out.reserve(size() - first * kChunk);
  for (std::size_t c = first; c < chunks_.size(); ++c) out.insert(out.end(), chunks_[c]->rows.begin(), chunks_[c]->rows.end());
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
  std::vector<Row> after = take_from(std::min(at, size()));
  push_back(std::move(row));
  for (Row& r : after) push_back(std::move(r));
}

void ChatRows::edit(std::size_t i, const std::function<void(ChatMessage&)>& change) {
  if (i >= size()) throw std::out_of_range("ChatRows::edit");
  ChatMessage copy = row(i)->message();
  change(copy);
  Row changed = std::make_shared<const ChatRow>(std::move(copy));
  const std::size_t c = i / kChunk;
  if (c == chunks_.size()) {
    tail_[i % kChunk] = std::move(changed);
    return;
  }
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
  if (start % kChunk == 0 && start / kChunk <= chunks_.size()) {
    out.chunks_.assign(chunks_.begin() + static_cast<std::ptrdiff_t>(start / kChunk), chunks_.end());
    out.tail_ = tail_;
    return out;
  }
  for (std::size_t i = start; i < size(); ++i) out.push_back(row(i));
  return out;
}

std::vector<ChatMessage> ChatRows::to_vector() const { return {begin(), end()}; }

bool ChatRows::operator==(const ChatRows& other) const {
  if (size() != other.size()) return false;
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
    for (const auto& chunk : rows.chunks_) {
      const std::string_view items = chunk->items(thinking);
      // The first item of the array comes without its comma.
      out.raw(out.has_items() ? items : items.substr(1));
    }
    for (const auto& row : rows.tail_) out.value_text(row->json(thinking));
  } else {
    for (const auto& row : rows) {
      if (thinking || row.thinking.empty()) {
        json::write(out, row);
      } else {
        ui::ChatMessage shown = row;
        shown.thinking.clear();
        json::write(out, shown);
      }
    }
  }
  out.end_array();
}

}  // namespace corvane::util::json
