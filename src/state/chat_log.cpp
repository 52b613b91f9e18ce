// The chat log: recording, saving, the model's history and compaction.
#include "state/chat_log.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "config/settings/context_config.h"
#include "llm/completion.h"
#include "log/log.h"
#include "state/conversation_title.h"
#include "state/conversations.h"
#include "state/model_history.h"
#include "state/session_facts.h"
#include "state/state_clock.h"
#include "state/state_log.h"
#include "state/usage_stats.h"
#include "util/expected.h"
#include "util/text.h"

namespace corvane::state {

namespace {

using storage::MessageSource;
using ui::ChatMessage;
using ui::MessageRole;

bool from_sub_agent(const ChatMessage& row) { return row.source.kind == MessageSource::Kind::SubAgent; }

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

void ChatLog::update_chat(ChatMessage row) {
  parts_.session.mutate([&](ui::AppState& s) {
    s.chat.messages.push_back(std::move(row));
    s.chat.auto_scroll = true;
  });
}

void ChatLog::add_system_message(std::string text) {
  ChatMessage row;
  row.role = MessageRole::System;
  row.content = std::move(text);
  row.timestamp = local_now(clock_);
  update_chat(std::move(row));
}

void ChatLog::add_user_message(std::string text) { add_user_message_with_attachments(std::move(text), {}); }

void ChatLog::add_user_message_with_attachments(std::string text, std::vector<storage::Attachment> attachments) {
  reset_turn_state();
  std::optional<std::string> title = provisional_title(text);
  ChatMessage row;
  row.role = MessageRole::User;
  row.content = std::move(text);
  row.attachments = std::move(attachments);
  row.timestamp = local_now(clock_);
  update_chat(std::move(row));
  persist_user_turn(std::move(title));
}

void ChatLog::persist_user_turn(std::optional<std::string> title) {
  const bool titled = parts_.conversations.with_record([&](storage::Conversation* record) {
    // Only the first user turn of an untitled conversation names it.
    if (record == nullptr || !title || record->title || record->metadata.message_count != 0) return false;
    record->title = std::move(title);
    record->title_provisional = true;
    record->updated_at = utc_now(clock_);
    return true;
  });
  persist_or_log("Failed to persist user message");
  if (titled) parts_.conversations.mirror_conversation_to_state();
}

void ChatLog::add_user_message_from_background(std::string text, std::vector<std::uint32_t> proc_ids) {
  reset_turn_state();
  update_chat(ChatMessage::user_from_background(std::move(text), std::move(proc_ids)));
  persist_or_log("Failed to persist bg synthetic user message");
}

std::uint64_t ChatLog::begin_response(std::vector<storage::ThinkingBlock> blocks) {
  std::lock_guard lock(slot_mu_);
  if (!slot_.blocks.empty()) {
    log::warn(kLogTarget, "overwriting staged thinking blocks — a consumer row was skipped dropped={}",
              slot_.blocks.size());
  }
  ++slot_.current_id;
  slot_.blocks = std::move(blocks);
  return slot_.current_id;
}

std::vector<storage::ThinkingBlock> ChatLog::claim_thinking(std::uint64_t response_id) {
  std::lock_guard lock(slot_mu_);
  if (response_id != slot_.current_id) {
    log::debug(kLogTarget, "stale response claim — thinking blocks left with the open response claimed={} open={}",
               response_id, slot_.current_id);
    return {};
  }
  return std::exchange(slot_.blocks, {});
}

std::optional<std::uint64_t> ChatLog::current_response_id() const {
  std::lock_guard lock(slot_mu_);
  if (slot_.current_id == 0) return std::nullopt;
  return slot_.current_id;
}

void ChatLog::push_assistant(MessageSource source, std::string text, std::vector<storage::ThinkingBlock> thinking) {
  ChatMessage row;
  row.role = MessageRole::Agent;
  row.content = std::move(text);
  row.timestamp = local_now(clock_);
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

void ChatLog::add_tool_call(MessageSource source, std::optional<std::uint64_t> response_id, std::string tool_name,
                            std::string arguments, std::optional<std::string> call_id) {
  ChatMessage row = ChatMessage::tool_call(std::move(tool_name), std::move(arguments), std::move(call_id));
  if (source.kind != MessageSource::Kind::SubAgent) {
    row.response_id = response_id;
    if (response_id) row.thinking = claim_thinking(*response_id);
  }
  row.source = std::move(source);
  update_chat(std::move(row));
  persist_or_log("Failed to persist tool call");
}

void ChatLog::add_tool_result(MessageSource source, std::string tool_name, std::string arguments, std::string result,
                              std::optional<std::string> call_id) {
  ChatMessage row =
      ChatMessage::tool_result_row(std::move(tool_name), std::move(arguments), std::move(result), std::move(call_id));
  row.source = std::move(source);
  update_chat(std::move(row));
  persist_or_log("Failed to persist tool result");
}

void ChatLog::close_interrupted_tool_call() {
  const bool closed = parts_.session.mutate_if([](ui::AppState& s) {
    auto& rows = s.chat.messages;
    std::size_t call = rows.size();
    while (call > 0 && from_sub_agent(rows[call - 1])) --call;
    if (call == 0 || rows[call - 1].role != MessageRole::ToolCall) return false;
    --call;
    std::string text = fmt::format(
        "INTERRUPTED: the turn was stopped before `{}` returned. Its side effects may have happened; check before "
        "redoing.",
        rows[call].tool_name.value_or(""));
    // Every row after the call is a sub-agent's: quote its newest real reply.
    for (std::size_t i = rows.size(); i > call + 1; --i) {
      const ChatMessage& reply = rows[i - 1];
      if (reply.role == MessageRole::Agent && !util::trim_whitespace(reply.content).empty()) {
        text +=
            fmt::format("\n\nLast message from sub-agent `{}` before the stop:\n{}", reply.source.role, reply.content);
        break;
      }
    }
    ChatMessage result = interrupted_result(rows[call], std::move(text));
    rows.push_back(std::move(result));
    s.chat.auto_scroll = true;
    return true;
  });
  if (closed) persist_or_log("Failed to persist interrupted tool result");
}

bool ChatLog::turn_has_reply() const {
  return parts_.session.read([](const ui::AppState& s) {
    const auto& rows = s.chat.messages;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (from_sub_agent(*it)) continue;
      if (it->role == MessageRole::Agent) return true;
      if (it->role == MessageRole::User) return false;
    }
    return false;
  });
}

bool ChatLog::conversation_has_turns() const {
  return parts_.session.read([](const ui::AppState& s) {
    return std::ranges::any_of(s.chat.messages, [](const ChatMessage& row) {
      return row.role == MessageRole::User || row.role == MessageRole::Agent;
    });
  });
}

ui::ChatRows ChatLog::get_chat_messages() const {
  return parts_.session.read([](const ui::AppState& s) { return s.chat.messages; });
}

void ChatLog::reset_turn_state() {
  std::lock_guard lock(slot_mu_);
  slot_.blocks.clear();
}

void ChatLog::clear_chat() {
  parts_.session.mutate([&](ui::AppState& s) {
    s.history_epoch = parts_.conversations.with_record([](storage::Conversation* record) -> std::uint64_t {
      return record != nullptr ? Conversations::renew_history_epoch(*record) : 0;
    });
    s.chat.messages.clear();
    ++chat_generation_;
    s.chat.auto_scroll = true;
  });
}

void ChatLog::replace_rows(ui::AppState& state, std::vector<ui::ChatMessage> rows) {
  state.chat.messages = std::move(rows);
  ++chat_generation_;
}

void ChatLog::take_stored_file() {
  const std::shared_ptr<const storage::ConversationStorage>& store = parts_.conversations.storage();
  if (!store) return;
  std::optional<storage::Conversation> record;
  ui::ChatRows rows;
  std::uint64_t generation = 0;
  parts_.session.read([&](const ui::AppState& s) {
    parts_.conversations.with_record([&](storage::Conversation* current) {
      if (current != nullptr) record = *current;
    });
    rows = s.chat.messages;
    generation = chat_generation_;
  });
  if (!record) return;
  auto file = store->open_stored(record->id);
  if (!file || !*file) return;
  std::optional<SavedLayout> layout = layout_in_file(*record, rows, (*file)->fd.get());
  if (!layout) {
    log::debug(kLogTarget, "stored file of {} is not as a save writes it: the first save writes it whole",
               record->id.to_string());
    return;
  }
  layout->file = std::move(*file);
  std::lock_guard layout_lock(layout_mu_);
  // A save of this chat since knows more of it.
  if (last_save_ && last_save_->id == record->id && last_save_->generation == generation) return;
  last_save_ = std::make_shared<const LastSave>(LastSave{record->id, generation, std::move(*layout)});
}

void ChatLog::raise_response_count(std::uint64_t newest) {
  std::lock_guard lock(slot_mu_);
  slot_.current_id = std::max(slot_.current_id, newest);  // never lowered
}

std::expected<void, util::Error> ChatLog::remove_saved(const util::Uuid& id) {
  const std::shared_ptr<const storage::ConversationStorage>& store = parts_.conversations.storage();
  std::lock_guard save_lock(save_mu_);
  TRY(store->remove(id));
  saved_sync_[id] = std::numeric_limits<std::uint64_t>::max();
  // The removed file's space comes back once nothing holds it open.
  std::lock_guard layout_lock(layout_mu_);
  if (last_save_ && last_save_->id == id) last_save_.reset();
  return {};
}

// ---- Model history ----------------------------------------------------------

// Each of these takes the rows (shared, not copied) under the state lock
// and converts after releasing it: converting reads attached images from
// disk, and chat writers must not wait for that.

// The messages of the rows before the previous turn's prompt are kept:
// converting never joins rows across a history user row (a call's result
// must follow it directly, and a response's rows lie between two prompts),
// so the history of a chat that still starts with the same rows starts
// with the same messages. Rows never change (an edited row is a new one),
// so the same rows are told by their addresses. Those messages are kept as
// the request text the model's client wrote of them, joined, and not as
// messages too: either alone is about the conversation's size.
struct ChatLog::HistoryRows {
  ui::ChatRows rows;
  bool vision = false;
  bool reasoning = false;
  std::size_t excluded = 0;  // the turn's prompt (rows.size() when none)
  std::size_t split = 0;     // the rows before it are kept

  [[nodiscard]] bool splits_at(std::size_t i) const {
    return rows[i].role == ui::MessageRole::User && is_history_row(rows[i]);
  }
};

ChatLog::HistoryRows ChatLog::history_rows() const {
  HistoryRows h;
  std::tie(h.rows, h.vision) =
      parts_.session.read([](const ui::AppState& s) { return std::pair(s.chat.messages, s.supports_vision); });
  h.reasoning = parts_.facts.wire_reasoning();
  // The turn's prompt comes separately (build_current_turn_message).
  h.excluded = newest_user_prompt(h.rows);
  for (std::size_t i = std::min(h.excluded, h.rows.size()); i > 0; --i) {
    if (h.splits_at(i - 1)) {
      h.split = i - 1;
      break;
    }
  }
  return h;
}

std::vector<llm::Message> ChatLog::convert_rows(const HistoryRows& h, std::size_t begin, std::size_t end) const {
  ui::ChatRows selected;
  for (std::size_t i = begin; i < end; ++i) {
    if (i != h.excluded && is_history_row(h.rows[i])) selected.push_back(h.rows.row(i));
  }
  return convert_history_to_model(sanitize_tool_pairs(selected), h.reasoning, h.vision, uploads_);
}

bool ChatLog::extend_history_memo(const HistoryRows& h, llm::CompletionModel& writer) const {
  HistoryMemo& memo = history_memo_;
  const void* const encoding = writer.history_encoding();
  const std::size_t kept = memo.rows.size();
  bool fits = memo.reasoning == h.reasoning && memo.vision == h.vision && memo.encoding == encoding &&
              kept <= h.split && (kept == 0 || h.splits_at(kept));
  for (std::size_t i = 0; fits && i < kept; ++i) fits = memo.rows[i] == h.rows.row(i);
  if (!fits) memo = HistoryMemo{{}, h.reasoning, h.vision, encoding, {}};
  if (memo.rows.size() >= h.split) return true;
  std::string items;
  if (!writer.write_history(convert_rows(h, memo.rows.size(), h.split), items)) {
    memo = HistoryMemo{{}, h.reasoning, h.vision, encoding, {}};
    return false;
  }
  if (!items.empty()) {
    llm::Message run{llm::UserMessage{}, std::make_shared<llm::WireMemo>()};
    (void)run.memo->text(encoding, [&](std::string& text) {
      text = std::move(items);
      return true;
    });
    memo.runs.push_back(std::move(run));
  }
  for (std::size_t i = memo.rows.size(); i < h.split; ++i) memo.rows.push_back(h.rows.row(i));
  return true;
}

std::vector<llm::Message> ChatLog::get_agent_history(llm::CompletionModel* writer) const {
  const HistoryRows h = history_rows();
  if (writer != nullptr && writer->history_encoding() != nullptr) {
    std::vector<llm::Message> history;
    bool written = false;
    {
      std::lock_guard lock(history_mu_);
      written = extend_history_memo(h, *writer);
      if (written) {
        // With room for the prompt and a round of calls, which the agent adds.
        history.reserve(history_memo_.runs.size() + (h.rows.size() - h.split) + 3);
        history.assign(history_memo_.runs.begin(), history_memo_.runs.end());
      }
    }
    if (written) {
      std::vector<llm::Message> recent = convert_rows(h, h.split, h.rows.size());
      std::move(recent.begin(), recent.end(), std::back_inserter(history));
      return history;
    }
  } else if (writer != nullptr) {
    std::lock_guard lock(history_mu_);
    history_memo_ = HistoryMemo{};
  }
  return convert_rows(h, 0, h.rows.size());
}

void ChatLog::prepare_history(llm::CompletionModel& writer) const {
  if (writer.history_encoding() == nullptr) {
    std::lock_guard lock(history_mu_);
    history_memo_ = HistoryMemo{};
    return;
  }
  const HistoryRows h = history_rows();
  std::lock_guard lock(history_mu_);
  (void)extend_history_memo(h, writer);
}

std::optional<llm::Message> ChatLog::build_current_turn_message() const {
  auto [prompt, vision] = parts_.session.read([](const ui::AppState& s) {
    const auto& rows = s.chat.messages;
    const auto found = std::find_if(rows.rbegin(), rows.rend(), [](const ChatMessage& row) {
      return row.role == ui::MessageRole::User && is_history_row(row);
    });
    return std::pair(found == rows.rend() ? std::nullopt : std::optional<ChatMessage>(*found), s.supports_vision);
  });
  if (!prompt) return std::nullopt;
  return llm::Message::user(user_content_from_chat_message(*prompt, vision, uploads_));
}

std::optional<std::pair<llm::Message, std::vector<llm::Message>>> ChatLog::build_resumption_from_tail() const {
  auto [chat, vision] =
      parts_.session.read([](const ui::AppState& s) { return std::pair(s.chat.messages, s.supports_vision); });
  ui::ChatRows selected;
  for (std::size_t i = 0; i < chat.size(); ++i) {
    if (is_history_row(chat[i])) selected.push_back(chat.row(i));
  }
  ui::ChatRows rows = sanitize_tool_pairs(selected);
  if (rows.size() < 2) return std::nullopt;
  const bool reasoning = parts_.facts.wire_reasoning();
  llm::Message prompt = resumption_prompt(rows.back(), vision, uploads_);
  rows.resize(rows.size() - 1);
  return std::pair{std::move(prompt), convert_history_to_model(rows, reasoning, vision, uploads_)};
}

// ---- Compaction ----------------------------------------------------------------

std::uint64_t ChatLog::uncompacted_message_count() const {
  return parts_.session.read([](const ui::AppState& s) {
    return static_cast<std::uint64_t>(s.chat.messages.count_if(is_eligible_for_compaction));
  });
}

bool ChatLog::needs_compaction() const {
  if (compaction_held_.load()) return false;
  const std::optional<ContextManager> context = parts_.facts.context_manager();
  if (!context) return false;
  const std::uint64_t count = uncompacted_message_count();
  const std::uint64_t tokens = parts_.stats.current_input_tokens();
  // Until a response reports its size the row count decides.
  return config::compaction_due(context->settings, context->window_size,
                                tokens > 0 ? std::optional(tokens) : std::nullopt, count);
}

std::optional<double> ChatLog::compaction_threshold() const {
  const std::optional<ContextManager> context = parts_.facts.context_manager();
  if (!context || !context->settings.enabled) return std::nullopt;
  return context->settings.threshold;
}

void ChatLog::apply_compaction(CompactionResult result) {
  ChatMessage summary;
  summary.role = ui::MessageRole::Summary;
  summary.content = std::move(result.summary);
  summary.timestamp = local_now(clock_);
  parts_.session.mutate([&](ui::AppState& s) {
    mark_compacted(s.chat.messages, result.split_index, std::move(summary));
    ++chat_generation_;
    parts_.conversations.with_record([&](storage::Conversation* record) {
      if (record != nullptr) s.history_epoch = Conversations::renew_history_epoch(*record);
    });
  });
  parts_.stats.restart_after_compaction();
  // Saved at once: a crash or a load must not lose the summary and marks.
  persist_or_log("Failed to save conversation");
}

// ---- Saving -----------------------------------------------------------------

std::expected<void, util::Error> ChatLog::persist_current() {
  // The file's bytes are written straight from one view of the chat, in
  // the order of the syncs, under the state's read lock only; the file is
  // written after every lock is released, so a slow disk holds up neither
  // publication nor the current record. The messages of rows the newest
  // saved file was written from, unchanged since, are taken from that file.
  const std::shared_ptr<const storage::ConversationStorage>& store = parts_.conversations.storage();
  std::optional<storage::Conversation> to_save;
  ChatText text;
  std::uint64_t sync = 0;
  std::uint64_t generation = 0;
  const auto built = parts_.session.read([&](const ui::AppState& s) -> std::expected<bool, util::Error> {
    auto synced = parts_.conversations.sync_for_save(stored_count(s.chat.messages));
    if (!synced || !synced->record) return false;
    to_save = std::move(synced->record);
    sync = synced->sync;
    // The chat cannot change places with another conversation's while the
    // read lock is held, so the copy and the rows belong together.
    generation = chat_generation_;
    std::shared_ptr<const LastSave> last;
    {
      std::lock_guard layout_lock(layout_mu_);
      last = last_save_;
    }
    const bool same_chat = last && last->id == to_save->id && last->generation == generation;
    // A save of every row goes straight into the new file as it is built.
    std::shared_ptr<storage::StagedText> staged;
    if (!same_chat) staged = TRY(store->stage(to_save->id));
    text = conversation_text(*to_save, s.chat.messages, same_chat ? &last->layout : nullptr, std::move(staged));
    return true;
  });
  if (!built) return std::unexpected(built.error());
  if (!*built) return {};
  std::lock_guard save_lock(save_mu_);
  std::uint64_t& newest = saved_sync_[to_save->id];
  if (newest >= sync) return {};
  auto file = store->save_text(*to_save, text.text);
  if (!file) {
    // The next save writes every row again rather than lean on that file.
    std::lock_guard layout_lock(layout_mu_);
    last_save_.reset();
    return std::unexpected(std::move(file).error());
  }
  newest = sync;
  std::shared_ptr<const LastSave> saved;
  if (*file) {
    text.layout.file = std::move(*file);
    saved = std::make_shared<const LastSave>(LastSave{to_save->id, generation, std::move(text.layout)});
  }
  std::lock_guard layout_lock(layout_mu_);
  last_save_ = std::move(saved);
  return {};
}

void ChatLog::persist_or_log(std::string_view what) {
  if (auto saved = persist_current(); !saved) log::error(kLogTarget, "{}: {}", what, saved.error().full());
}

}  // namespace corvane::state
