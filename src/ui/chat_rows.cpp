#include "ui/chat_rows.h"

#include <algorithm>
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

void ChatRows::project(const Projection& project) {
  for (Row& row : rows_) {
    const ChatRow& from = *row;
    std::call_once(from.projected_once_, [&] {
      if (auto changed = project(from.message_)) from.projected_ = std::make_shared<const ChatRow>(std::move(*changed));
    });
    if (from.projected_) row = from.projected_;
  }
}

ChatRows::ChatRows(std::vector<ChatMessage> rows) {
  rows_.reserve(rows.size());
  for (auto& row : rows) push_back(std::move(row));
}

void ChatRows::insert(std::size_t at, ChatMessage row) {
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(std::min(at, rows_.size())),
               std::make_shared<const ChatRow>(std::move(row)));
}

void ChatRows::edit(std::size_t i, const std::function<void(ChatMessage&)>& change) {
  ChatMessage copy = rows_.at(i)->message();
  change(copy);
  rows_[i] = std::make_shared<const ChatRow>(std::move(copy));
}

void ChatRows::resize(std::size_t n) {
  if (n <= rows_.size()) {
    rows_.resize(n);
    return;
  }
  while (rows_.size() < n) push_back(ChatMessage{});
}

ChatRows ChatRows::from(std::size_t start) const {
  ChatRows out;
  out.thinking_shown_ = thinking_shown_;
  if (start < rows_.size()) out.rows_.assign(rows_.begin() + static_cast<std::ptrdiff_t>(start), rows_.end());
  return out;
}

std::vector<ChatMessage> ChatRows::to_vector() const { return {begin(), end()}; }

bool ChatRows::operator==(const ChatRows& other) const {
  return std::ranges::equal(rows_, other.rows_,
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
    for (const auto& row : rows.rows()) out.value_text(row->json(thinking));
  } else {
    for (const auto& row : rows.rows()) {
      if (thinking || row->message().thinking.empty()) {
        json::write(out, row->message());
      } else {
        ui::ChatMessage shown = row->message();
        shown.thinking.clear();
        json::write(out, shown);
      }
    }
  }
  out.end_array();
}

}  // namespace corvane::util::json
