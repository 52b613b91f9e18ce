/*
 * Turns chat rows into stored messages and lays those out as the bytes of a conversation file. A
 * single predicate, is_stored, decides which rows count, and the slots, the feed and the counter
 * all go through it, so they agree on what is left out. StoredRows feeds messages to the JSON list
 * writer and reports where each one ends; conversation_text and layout_in_file collect those ends
 * into a SavedLayout. A later save passes that layout back, once its file is set, to take the
 * earlier messages from disk. The functions at the end build UI values and the result row for an
 * interrupted call.
 */
#include "state/chat_records.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "storage/message_list.h"

namespace corvane::state {

using storage::Message;
using ui::MessageRole;

namespace {

// System rows and tool rows without a tool name are shown only.
bool is_stored(const ui::ChatMessage& row) {
  switch (row.role) {
    case MessageRole::ToolCall:
    case MessageRole::ToolResult: return row.tool_name.has_value();
    case MessageRole::System: return false;
    default: return true;
  }
}

// The stored forms of chat rows, written run by run (each run with slots of
// its own, so runs can be laid out on several threads).
class StoredRows final : public storage::MessageFeed {
 public:
  // Clamping `first` keeps count() from wrapping below zero; a start at or past the end gives an
  // empty feed. The rows are held by reference and must outlive the feed.
  StoredRows(const ui::ChatRows& rows, std::size_t first) : rows_(rows), first_(std::min(first, rows.size())) {}
  [[nodiscard]] std::size_t count() const override { return rows_.size() - first_; }
  // An estimate, not the exact length: a user row with 100 bytes of content and two attachments
  // gives 256 + 100 + 2 * 256 = 868. The index counts rows, including those that are not stored,
  // which give 0.
  [[nodiscard]] std::size_t rough_size(std::size_t i) const override {
    constexpr std::size_t kAllowance = 256;  // keys, timestamp, source, flags
    const ui::ChatMessage& row = rows_[first_ + i];
    if (!is_stored(row)) return 0;
    std::size_t n = kAllowance + row.content.size() + row.attachments.size() * kAllowance;
    if (row.tool_args) n += row.tool_args->size();
    if (row.tool_result) n += row.tool_result->size();
    for (const auto& block : row.thinking) n += block.text.size() + block.signature.size() + block.data.size();
    return n;
  }
  // `begin` and `end` count rows from first_, so a run may write fewer messages than its length.
  // `ended` is called after a message is written, so out.size() is then that message's end.
  void write(std::size_t begin, std::size_t end, util::json::Out& out,
             const std::function<void(std::size_t)>& ended) const override {
    StoredMessageSlots slots;
    for (std::size_t i = begin; i < end; ++i) {
      if (const Message* message = slots.of(rows_[first_ + i])) {
        util::json::write(out, *message);
        if (ended) ended(out.size());
      }
    }
  }

 private:
  const ui::ChatRows& rows_;
  const std::size_t first_;
};

}  // namespace

// The slots keep the previous row's values, so each case must set every field that an earlier row
// may have filled. A field added to one case and set only conditionally would leak from one row
// into the next.
Message* StoredMessageSlots::of(const ui::ChatMessage& row) {
  if (!is_stored(row)) return nullptr;
  const util::Timestamp at = row.timestamp.instant;
  // Assigning member by member keeps each text's buffer.
  const auto assign = [](std::string& to, const std::optional<std::string>& from) {
    if (from) {
      to = *from;
    } else {
      // An absent text must empty the slot, or the arguments or result of an earlier tool row
      // would be stored with this one.
      to.clear();
    }
  };
  // What every kind but the summary takes from the row.
  const auto shared = [&](auto& m) {
    m.compacted = row.compacted;
    m.source = row.source;
    m.timestamp = at;
  };
  // What a model's reply (text or tool call) takes besides.
  const auto reply = [&](auto& m) {
    shared(m);
    m.thinking = row.thinking;
    m.response_id = row.response_id;
  };
  switch (row.role) {
    case MessageRole::User: {
      auto& m = std::get<Message::User>(slots_[0].value);
      m.content = row.content;
      m.attachments = row.attachments;
      shared(m);
      return &slots_[0];
    }
    case MessageRole::Agent: {
      auto& m = std::get<Message::Assistant>(slots_[1].value);
      m.content = row.content;
      reply(m);
      return &slots_[1];
    }
    case MessageRole::ToolCall: {
      auto& m = std::get<Message::ToolCall>(slots_[2].value);
      // is_stored has already turned away tool rows without a name, so the optional holds a value
      // here.
      m.tool_name = *row.tool_name;
      assign(m.arguments, row.tool_args);
      m.call_id = row.call_id;
      reply(m);
      return &slots_[2];
    }
    case MessageRole::ToolResult: {
      auto& m = std::get<Message::ToolResult>(slots_[3].value);
      m.tool_name = *row.tool_name;
      assign(m.arguments, row.tool_args);
      assign(m.result, row.tool_result);
      m.call_id = row.call_id;
      shared(m);
      return &slots_[3];
    }
    case MessageRole::Summary: {
      auto& m = std::get<Message::Summary>(slots_[4].value);
      m.content = row.content;
      m.timestamp = at;
      return &slots_[4];
    }
    case MessageRole::System: break;
  }
  return nullptr;
}

std::optional<Message> stored_message(const ui::ChatMessage& row) {
  StoredMessageSlots slots;
  Message* message = slots.of(row);
  if (message == nullptr) return std::nullopt;
  // Moving out is fine because the slots end with this call; stored_messages has to copy, since
  // its slots serve the next row too.
  return std::move(*message);
}

std::vector<Message> stored_messages(const ui::ChatRows& rows) {
  std::vector<Message> out;
  out.reserve(rows.size());
  StoredMessageSlots slots;
  for (const auto& row : rows) {
    if (const Message* message = slots.of(row)) out.push_back(*message);
  }
  return out;
}

std::size_t stored_count(const ui::ChatRows& rows) { return rows.count_if(is_stored); }

namespace {

// Checks the text written into it against a file's bytes from its start,
// reading the file a window at a time; no copy of the whole text is held.
class FileMatch final : public util::json::Sink {
 public:
  explicit FileMatch(int fd) : fd_(fd), window_(kWindow), file_(kWindow) {}

  // The filled bytes are compared before the window is resized or handed out again, as the writer
  // will overwrite them. With `least` 0 the call only checks what is left.
  std::span<char> next(std::size_t filled, std::size_t least) override {
    if (filled != 0) check(filled);
    if (least == 0) return {};
    if (window_.size() < least) window_.resize(least);
    return window_;
  }
  // Every byte matched and the file holds no more.
  [[nodiscard]] bool matched() {
    char extra = 0;
    // pread gives 0 only at the end of the file; a further byte (1) or a read error (-1) both
    // count as no match.
    return same_ && ::pread(fd_, &extra, 1, static_cast<off_t>(at_)) == 0;
  }

 private:
  static constexpr std::size_t kWindow = std::size_t{128} << 10;

  void check(std::size_t n) {
    if (!same_) return;
    if (file_.size() < n) file_.resize(n);
    std::size_t got = 0;
    // A read may return less than asked: with n = 1000 and 600 bytes read, the next asks for 400
    // at at_ + 600. Reaching the file's end early means the file is shorter than the text.
    while (got < n) {
      const ssize_t r = ::pread(fd_, file_.data() + got, n - got, static_cast<off_t>(at_ + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        same_ = false;
        return;
      }
      got += static_cast<std::size_t>(r);
    }
    same_ = std::memcmp(file_.data(), window_.data(), n) == 0;
    at_ += n;
  }

  // Borrowed: it is never closed here, and pread leaves its file offset where it was.
  int fd_;
  std::vector<char> window_, file_;
  std::uint64_t at_ = 0;
  bool same_ = true;
};

}  // namespace

std::optional<SavedLayout> layout_in_file(const storage::Conversation& record, const ui::ChatRows& rows, int fd) {
  SavedLayout layout;
  FileMatch match(fd);
  storage::write_conversation(match, record, [&](util::json::Out& list) {
    layout.list_start = list.size();
    storage::write_message_list(list, StoredRows(rows, 0), {},
                                [&](std::size_t end) { layout.ends.push_back(end - layout.list_start); });
  });
  // The layout was gathered from the text being written, so it describes the file only when every
  // byte agreed.
  if (!match.matched()) return std::nullopt;
  layout.rows = rows.size();
  return layout;
}

ChatText conversation_text(const storage::Conversation& record, const ui::ChatRows& rows, const SavedLayout* earlier,
                           std::shared_ptr<storage::StagedText> staged) {
  ChatText out;
  SavedLayout& layout = out.layout;
  std::optional<storage::ConversationText::Reused> reused;
  std::size_t first_row = 0;
  std::uint64_t taken = 0;  // bytes of the list taken from the earlier file
  // If the earlier layout covers more rows than there are now, it is ignored and the whole list is
  // written.
  if (earlier != nullptr && earlier->file != nullptr && earlier->rows <= rows.size()) {
    first_row = earlier->rows;
    layout.ends = earlier->ends;
    // When none of the earlier rows was stored there is nothing to take, yet first_row still
    // passes over them.
    if (!layout.ends.empty()) {
      taken = layout.ends.back();
      reused = storage::ConversationText::Reused{earlier->file, earlier->list_start, taken, 0};
    }
  }
  const auto write_messages = [&](util::json::Out& list) {
    layout.list_start = list.size();
    if (reused) {
      // The list's position is known only once the text before it has been written, so it is
      // filled in here.
      reused->at = static_cast<std::size_t>(layout.list_start);
      list.items_elsewhere();
    }
    // Ends are kept as if the whole list stood in one file: with list_start 40 and 250 bytes
    // taken, a new message ending at 175 is recorded as 175 - 40 + 250 = 385.
    storage::write_message_list(list, StoredRows(rows, first_row), {},
                                [&](std::size_t end) { layout.ends.push_back(end - layout.list_start + taken); });
  };
  if (staged && !reused) {
    storage::write_conversation(*staged, record, write_messages);
    out.text.staged = std::move(staged);
  } else {
    out.text.text = storage::conversation_pieces(record, write_messages);
  }
  // This must follow the writing, because write_messages reads `reused` and sets its `at`.
  out.text.reused = std::move(reused);
  layout.rows = rows.size();
  return out;
}

ui::ConversationState conversation_state_of(const storage::Conversation& conversation) {
  // A title that is set but empty still takes the place of the name, as value_or looks only at
  // presence.
  return ui::ConversationState{
      .id = conversation.id.to_string(),
      .name = conversation.title.value_or(conversation.name),
      .model = conversation.model,
      .message_count = conversation.metadata.message_count,
      .updated_at = ui::LocalTime::of(conversation.updated_at),
  };
}

std::vector<ui::TodoItem> todo_rows(const storage::TodoList& list) {
  std::vector<ui::TodoItem> items;
  items.reserve(list.tasks.size());
  for (const auto& task : list.tasks) {
    items.push_back(ui::TodoItem{.id = task.id,
                                 .text = task.task,
                                 .completed = task.status == storage::TodoStatus::Completed,
                                 .status = task.status,
                                 .selected = false});
  }
  return items;
}

ui::ChatMessage interrupted_result(const ui::ChatMessage& call, std::string text) {
  ui::ChatMessage row = ui::ChatMessage::tool_result_row(call.tool_name.value_or(""), call.tool_args.value_or(""),
                                                         std::move(text), call.call_id);
  // find_needed_tool_calls_chat pairs a result with its call by id and source, so a differing
  // source would leave the call without its answer.
  row.source = call.source;
  return row;
}

}  // namespace corvane::state
