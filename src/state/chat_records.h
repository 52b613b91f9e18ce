// How chat rows become stored messages, how the current conversation and
// its todo list are shown in the UI state, and the result row that closes
// a tool call cut short. Pure; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/conversation.h"
#include "storage/todo_list.h"
#include "ui/chat_message.h"
#include "ui/session_info.h"
#include "ui/todo_state.h"

namespace corvane::state {

// The stored form of one row, at the same instant in UTC. System rows and
// tool rows without a tool name are shown only: none. Images are never
// stored; summaries of tool rows are rebuilt when a conversation opens.
[[nodiscard]] std::optional<storage::Message> stored_message(const ui::ChatMessage& row);
// Every row that is stored, in order.
[[nodiscard]] std::vector<storage::Message> stored_messages(std::span<const ui::ChatMessage> rows);

// The UI's view of a conversation: its title (else its name), model,
// stored message count (from the metadata) and update time in local time.
[[nodiscard]] ui::ConversationState conversation_state_of(const storage::Conversation& conversation);

// The todo panel's rows, in the list's order, none selected.
[[nodiscard]] std::vector<ui::TodoItem> todo_rows(const storage::TodoList& list);

// A "toolresult" row answering `call` with `text`: the call's tool name,
// arguments (empty when none), call id and source.
[[nodiscard]] ui::ChatMessage interrupted_result(const ui::ChatMessage& call, std::string text);

}  // namespace corvane::state
