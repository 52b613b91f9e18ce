// What the model is given of the chat, and the compaction bookkeeping that
// decides when the older part of the chat is replaced by a summary.
#include <algorithm>
#include <utility>

#include "config/settings/context_config.h"
#include "state/model_history.h"
#include "state/state_manager.h"

namespace corvane::state {

namespace {

using ui::ChatMessage;

// Index of the newest history row when it is a user row (the turn's
// prompt); rows.size() otherwise.
std::size_t newest_user_prompt(const ui::ChatRows& rows) {
  for (std::size_t i = rows.size(); i > 0; --i) {
    if (!is_history_row(rows[i - 1])) continue;
    return rows[i - 1].role == ui::MessageRole::User ? i - 1 : rows.size();
  }
  return rows.size();
}

}  // namespace

// Each of these takes the rows (shared, not copied) under the state lock
// and converts after releasing it: converting reads attached images from
// disk, and chat writers must not wait for that.

std::vector<llm::Message> StateManager::get_agent_history() const {
  ui::ChatRows rows;
  bool vision = false;
  {
    std::shared_lock lock(state_mu_);
    rows = state_.chat.messages;
    vision = state_.supports_vision;
  }
  ui::ChatRows selected;
  selected.reserve(rows.size());
  // The turn's prompt comes separately (build_current_turn_message).
  const std::size_t excluded = newest_user_prompt(rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i != excluded && is_history_row(rows[i])) selected.push_back(rows.row(i));
  }
  return convert_history_to_model(sanitize_tool_pairs(selected), wire_reasoning(), vision, uploads_);
}

std::optional<llm::Message> StateManager::build_current_turn_message() const {
  std::optional<ChatMessage> prompt;
  bool vision = false;
  {
    std::shared_lock lock(state_mu_);
    const auto& rows = state_.chat.messages;
    const auto found = std::find_if(rows.rbegin(), rows.rend(), [](const ChatMessage& row) {
      return row.role == ui::MessageRole::User && is_history_row(row);
    });
    if (found == rows.rend()) return std::nullopt;
    prompt = *found;
    vision = state_.supports_vision;
  }
  return llm::Message::user(user_content_from_chat_message(*prompt, vision, uploads_));
}

std::optional<std::pair<llm::Message, std::vector<llm::Message>>> StateManager::build_resumption_from_tail() const {
  ui::ChatRows chat;
  bool vision = false;
  {
    std::shared_lock lock(state_mu_);
    chat = state_.chat.messages;
    vision = state_.supports_vision;
  }
  ui::ChatRows selected;
  for (std::size_t i = 0; i < chat.size(); ++i) {
    if (is_history_row(chat[i])) selected.push_back(chat.row(i));
  }
  ui::ChatRows rows = sanitize_tool_pairs(selected);
  if (rows.size() < 2) return std::nullopt;
  const bool reasoning = wire_reasoning();
  llm::Message prompt = resumption_prompt(rows.back(), vision, uploads_);
  rows.resize(rows.size() - 1);
  return std::pair{std::move(prompt), convert_history_to_model(rows, reasoning, vision, uploads_)};
}

// ---- Compaction ----------------------------------------------------------------

std::uint64_t StateManager::uncompacted_message_count() const {
  std::shared_lock lock(state_mu_);
  return static_cast<std::uint64_t>(std::ranges::count_if(state_.chat.messages, is_eligible_for_compaction));
}

std::uint64_t StateManager::current_input_tokens() const {
  std::lock_guard lock(stats_->mu);
  return stats_->stats.last_orchestrator_input_tokens.value_or(0);
}

bool StateManager::needs_compaction() const {
  if (compaction_held_.load()) return false;
  const std::optional<ContextManager> context = context_manager();
  if (!context) return false;
  const std::uint64_t count = uncompacted_message_count();
  const std::uint64_t tokens = current_input_tokens();
  // Until a response reports its size the row count decides.
  return config::compaction_due(context->settings, context->window_size,
                                tokens > 0 ? std::optional(tokens) : std::nullopt, count);
}

std::optional<double> StateManager::compaction_threshold() const {
  const std::optional<ContextManager> context = context_manager();
  if (!context || !context->settings.enabled) return std::nullopt;
  return context->settings.threshold;
}

void StateManager::apply_compaction(CompactionResult result) {
  ChatMessage summary;
  summary.role = ui::MessageRole::Summary;
  summary.content = std::move(result.summary);
  summary.timestamp = local_now();
  {
    std::unique_lock state_lock(state_mu_);
    mark_compacted(state_.chat.messages, result.split_index, std::move(summary));
    ++chat_generation_;
    {
      std::lock_guard conversation_lock(conversation_mu_);
      if (auto epoch = renew_history_epoch_locked()) state_.history_epoch = *epoch;
    }
    publish_locked(state_);
  }
  {
    std::lock_guard lock(stats_->mu);
    stats_->stats.restart_after_compaction();
  }
  sync_stats_to_ui();
  // Saved at once: a crash or a load must not lose the summary and marks.
  save_conversation();
}

}  // namespace corvane::state
