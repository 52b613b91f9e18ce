#include "state/chat_records.h"

#include <utility>

namespace corvane::state {

using ui::MessageRole;
using storage::Message;

std::optional<Message> stored_message(const ui::ChatMessage& row) {
  const util::Timestamp at = row.timestamp.instant;
  switch (row.role) {
    case MessageRole::User:
      return Message{Message::User{row.content, row.attachments, row.compacted, row.source, at}};
    case MessageRole::Agent:
      return Message{
          Message::Assistant{row.content, row.compacted, row.source, row.thinking, at, row.response_id}};
    case MessageRole::ToolCall:
      if (!row.tool_name) return std::nullopt;
      return Message{Message::ToolCall{*row.tool_name, row.tool_args.value_or(""), row.call_id, row.compacted,
                                       row.source, row.thinking, at, row.response_id}};
    case MessageRole::ToolResult:
      if (!row.tool_name) return std::nullopt;
      return Message{Message::ToolResult{*row.tool_name, row.tool_args.value_or(""), row.tool_result.value_or(""),
                                         row.call_id, row.compacted, row.source, at}};
    case MessageRole::Summary:
      return Message{Message::Summary{row.content, at}};
    case MessageRole::System:
      break;
  }
  return std::nullopt;
}

std::vector<Message> stored_messages(std::span<const ui::ChatMessage> rows) {
  std::vector<Message> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    if (auto message = stored_message(row)) out.push_back(std::move(*message));
  }
  return out;
}

ui::ConversationState conversation_state_of(const storage::Conversation& conversation) {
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
  row.source = call.source;
  return row;
}

}  // namespace corvane::state
