#include "ui/conversation_rows.h"

#include <variant>

namespace corvane::ui {
namespace {

using storage::Message;

// Every row carries the stored instant in local time; the other fields
// the message's kind says.
ChatMessage with_stored(ChatMessage row, util::Timestamp at, bool compacted, const storage::MessageSource& source) {
  row.timestamp = LocalTime::of(at);
  row.compacted = compacted;
  row.source = source;
  return row;
}

ChatMessage plain(MessageRole role, const std::string& content) {
  ChatMessage row;
  row.role = role;
  row.content = content;
  return row;
}

struct ToRow {
  ChatMessage operator()(const Message::User& m) const {
    ChatMessage row = with_stored(plain(MessageRole::User, m.content), m.timestamp, m.compacted, m.source);
    row.attachments = m.attachments;
    return row;
  }
  ChatMessage operator()(const Message::Assistant& m) const {
    ChatMessage row = with_stored(plain(MessageRole::Agent, m.content), m.timestamp, m.compacted, m.source);
    row.thinking = m.thinking;
    row.response_id = m.response_id;
    return row;
  }
  // Tool rows go through the live builders so their summaries come out the same.
  ChatMessage operator()(const Message::ToolCall& m) const {
    ChatMessage row =
        with_stored(ChatMessage::tool_call(m.tool_name, m.arguments, m.call_id), m.timestamp, m.compacted, m.source);
    row.thinking = m.thinking;
    row.response_id = m.response_id;
    return row;
  }
  ChatMessage operator()(const Message::ToolResult& m) const {
    return with_stored(ChatMessage::tool_result_row(m.tool_name, m.arguments, m.result, m.call_id), m.timestamp,
                       m.compacted, m.source);
  }
  ChatMessage operator()(const Message::Summary& m) const {
    // A summary row is never shown as compacted.
    return with_stored(plain(MessageRole::Summary, m.content), m.timestamp, false, storage::MessageSource::human());
  }
};

}  // namespace

std::vector<ChatMessage> chat_messages_from_conversation(const storage::Conversation& conversation) {
  std::vector<ChatMessage> rows;
  rows.reserve(conversation.messages.size());
  for (const auto& message : conversation.messages) rows.push_back(std::visit(ToRow{}, message.value));
  return rows;
}

}  // namespace corvane::ui
