// Chat recording: every chat event becomes a row, is published, and (for
// the events the conversation file keeps) is saved. Thinking blocks of a
// model response wait in the response slot for the first row of that
// response.
#include <fmt/format.h>

#include <utility>

#include "log/log.h"
#include "state/chat_records.h"
#include "state/conversation_title.h"
#include "state/state_log.h"
#include "state/state_manager.h"
#include "util/text.h"

namespace corvane::state {

namespace {

using storage::MessageSource;
using ui::ChatMessage;
using ui::MessageRole;

bool from_sub_agent(const ChatMessage& row) { return row.source.kind == MessageSource::Kind::SubAgent; }

}  // namespace

void StateManager::update_chat(ChatMessage row) {
  mutate([&](ui::AppState& s) {
    s.chat.messages.push_back(std::move(row));
    s.chat.auto_scroll = true;
  });
}

void StateManager::add_system_message(std::string text) {
  ChatMessage row;
  row.role = MessageRole::System;
  row.content = std::move(text);
  row.timestamp = local_now();
  update_chat(std::move(row));
}

void StateManager::add_user_message(std::string text) { add_user_message_with_attachments(std::move(text), {}); }

void StateManager::add_user_message_with_attachments(std::string text,
                                                     std::vector<storage::Attachment> attachments) {
  reset_turn_state();
  std::optional<std::string> title = provisional_title(text);
  ChatMessage row;
  row.role = MessageRole::User;
  row.content = std::move(text);
  row.attachments = std::move(attachments);
  row.timestamp = local_now();
  update_chat(std::move(row));
  persist_user_turn(std::move(title));
}

void StateManager::persist_user_turn(std::optional<std::string> title) {
  bool titled = false;
  {
    std::lock_guard lock(conversation_mu_);
    // Only the first user turn of an untitled conversation names it.
    if (conversation_ && title && !conversation_->title && conversation_->metadata.message_count == 0) {
      conversation_->title = std::move(title);
      conversation_->title_provisional = true;
      conversation_->updated_at = utc_now();
      titled = true;
    }
  }
  persist_or_log("Failed to persist user message");
  if (titled) mirror_conversation_to_state();
}

void StateManager::add_user_message_from_background(std::string text, std::vector<std::uint32_t> proc_ids) {
  reset_turn_state();
  update_chat(ChatMessage::user_from_background(std::move(text), std::move(proc_ids)));
  persist_or_log("Failed to persist bg synthetic user message");
}

std::uint64_t StateManager::begin_response(std::vector<storage::ThinkingBlock> blocks) {
  std::lock_guard lock(slot_mu_);
  if (!slot_.blocks.empty()) {
    log::warn(kLogTarget, "overwriting staged thinking blocks — a consumer row was skipped dropped={}",
              slot_.blocks.size());
  }
  ++slot_.current_id;
  slot_.blocks = std::move(blocks);
  return slot_.current_id;
}

std::vector<storage::ThinkingBlock> StateManager::claim_thinking(std::uint64_t response_id) {
  std::lock_guard lock(slot_mu_);
  if (response_id != slot_.current_id) {
    log::debug(kLogTarget, "stale response claim — thinking blocks left with the open response claimed={} open={}",
               response_id, slot_.current_id);
    return {};
  }
  return std::exchange(slot_.blocks, {});
}

std::optional<std::uint64_t> StateManager::current_response_id() const {
  std::lock_guard lock(slot_mu_);
  if (slot_.current_id == 0) return std::nullopt;
  return slot_.current_id;
}

void StateManager::push_assistant(MessageSource source, std::string text,
                                  std::vector<storage::ThinkingBlock> thinking) {
  ChatMessage row;
  row.role = MessageRole::Agent;
  row.content = std::move(text);
  row.timestamp = local_now();
  if (source.kind == MessageSource::Kind::SubAgent) {
    row.thinking = std::move(thinking);
  } else {
    row.response_id = current_response_id();
    if (row.response_id) row.thinking = claim_thinking(*row.response_id);
  }
  row.source = std::move(source);
  update_chat(std::move(row));
  persist_or_log("Failed to persist assistant message");
}

void StateManager::add_tool_call(MessageSource source, std::optional<std::uint64_t> response_id,
                                 std::string tool_name, std::string arguments, std::optional<std::string> call_id) {
  ChatMessage row = ChatMessage::tool_call(std::move(tool_name), std::move(arguments), std::move(call_id));
  if (source.kind != MessageSource::Kind::SubAgent) {
    row.response_id = response_id;
    if (response_id) row.thinking = claim_thinking(*response_id);
  }
  row.source = std::move(source);
  update_chat(std::move(row));
  persist_or_log("Failed to persist tool call");
}

void StateManager::add_tool_result(MessageSource source, std::string tool_name, std::string arguments,
                                   std::string result, std::optional<std::string> call_id) {
  ChatMessage row = ChatMessage::tool_result_row(std::move(tool_name), std::move(arguments), std::move(result),
                                                 std::move(call_id));
  row.source = std::move(source);
  update_chat(std::move(row));
  persist_or_log("Failed to persist tool result");
}

void StateManager::close_interrupted_tool_call() {
  {
    std::unique_lock lock(state_mu_);
    auto& rows = state_.chat.messages;
    std::size_t call = rows.size();
    while (call > 0 && from_sub_agent(rows[call - 1])) --call;
    if (call == 0 || rows[call - 1].role != MessageRole::ToolCall) return;
    --call;
    std::string text = fmt::format(
        "INTERRUPTED: the turn was stopped before `{}` returned. Its side effects may have happened; check before "
        "redoing.",
        rows[call].tool_name.value_or(""));
    // Every row after the call is a sub-agent's: quote its newest real reply.
    for (std::size_t i = rows.size(); i > call + 1; --i) {
      const ChatMessage& reply = rows[i - 1];
      if (reply.role == MessageRole::Agent && !util::trim_whitespace(reply.content).empty()) {
        text += fmt::format("\n\nLast message from sub-agent `{}` before the stop:\n{}", reply.source.role,
                            reply.content);
        break;
      }
    }
    ChatMessage result = interrupted_result(rows[call], std::move(text));
    rows.push_back(std::move(result));
    state_.chat.auto_scroll = true;
    publish_locked(state_);
  }
  persist_or_log("Failed to persist interrupted tool result");
}

bool StateManager::turn_has_reply() const {
  std::shared_lock lock(state_mu_);
  const auto& rows = state_.chat.messages;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (from_sub_agent(*it)) continue;
    if (it->role == MessageRole::Agent) return true;
    if (it->role == MessageRole::User) return false;
  }
  return false;
}

bool StateManager::conversation_has_turns() const {
  std::shared_lock lock(state_mu_);
  for (const auto& row : state_.chat.messages) {
    if (row.role == MessageRole::User || row.role == MessageRole::Agent) return true;
  }
  return false;
}

ui::ChatRows StateManager::get_chat_messages() const {
  std::shared_lock lock(state_mu_);
  return state_.chat.messages;
}

}  // namespace corvane::state
