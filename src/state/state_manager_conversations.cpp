// The current conversation and the conversation operations of a session:
// create, open, save, rename, delete, list, export and peek.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "log/log.h"
#include "state/chat_records.h"
#include "state/conversation_export.h"
#include "state/state_log.h"
#include "state/state_manager.h"
#include "ui/conversation_rows.h"
#include "util/expected.h"
#include "util/utf8.h"

namespace corvane::state {

namespace {

std::expected<storage::Conversation, util::Error> peek(const storage::ConversationStorage* storage,
                                                       const util::Uuid& id) {
  if (storage == nullptr) return std::unexpected(util::Error("conversation storage is not configured"));
  return storage->load(id);
}

}  // namespace

void StateManager::create_conversation(std::string name, std::string provider_name, std::string model,
                                       std::string cwd) {
  config::Selection selection;
  {
    // Copied out so that state_mu_ is free again before conversation_mu_ is taken below.
    std::shared_lock lock(state_mu_);
    selection = state_.selection;
  }
  auto record = storage::Conversation::create(std::move(name), std::move(provider_name), std::move(model),
                                              std::move(cwd));
  // An empty agent or profile keeps what create put in the record; the sub-agent models are
  // replaced even when the selection has none.
  if (!selection.agent.empty()) record.agent = std::move(selection.agent);
  if (!selection.profile.empty()) record.profile = std::move(selection.profile);
  record.subagent_models = std::move(selection.subagent_models);
  {
    std::lock_guard lock(conversation_mu_);
    conversation_ = std::move(record);
  }
  mirror_conversation_to_state();
}

// Does nothing when a conversation is already open, so a loaded one is not replaced by a blank
// one.
void StateManager::ensure_boot_conversation(const std::filesystem::path& cwd, std::string fallback_model) {
  if (has_current_conversation()) return;
  const util::CivilTime now = util::to_local_civil(utc_now());
  // Zero padding keeps the names equally wide: 3 July 2025, 9:05 local time gives "Conversation
  // 2025-07-03 09:05".
  std::string name =
      fmt::format("Conversation {:04}-{:02}-{:02} {:02}:{:02}", now.year, now.month, now.day, now.hour, now.minute);
  std::string model = get_model();
  if (model.empty()) model = std::move(fallback_model);
  create_conversation(std::move(name), get_provider_name(), std::move(model), util::decode_lossy(cwd.native()));
}

// Success alone does not mean that a conversation was opened: without storage the call succeeds
// and changes nothing. A failed load returns before open_loaded, so the session stays as it was.
std::expected<void, util::Error> StateManager::load_conversation(const util::Uuid& id) {
  if (!storage_) return {};
  auto loaded = storage_->load(id);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  open_loaded(std::move(*loaded));
  return {};
}

void StateManager::open_loaded(storage::Conversation record) {
  std::vector<ui::ChatMessage> rows = ui::chat_messages_from_conversation(record);
  std::optional<std::uint64_t> newest_response;
  for (const auto& row : rows) {
    // The largest id wins, wherever it stands: rows with 4, none and 7 give 7. With no ids at all
    // the slot below is not touched.
    if (row.response_id) newest_response = std::max(newest_response.value_or(0), *row.response_id);
  }
  // The chat is the record's message list from now on (see the header).
  record.messages.clear();
  record.messages.shrink_to_fit();
  config::Selection selection{record.profile.value_or(""), record.agent.value_or(""), record.subagent_models};
  {
    std::unique_lock state_lock(state_mu_);
    std::optional<ui::ConversationState> shown;
    std::uint64_t epoch = 0;
    StatsView stats;
    std::vector<ui::TodoItem> todos;
    {
      std::lock_guard conversation_lock(conversation_mu_);
      {
        std::lock_guard stats_lock(stats_->mu);
        stats_->stats.restore(record.metadata);
        stats = StatsView::of(stats_->stats);
      }
      {
        std::lock_guard todo_lock(todo_mu_);
        todo_list_ = record.todos;
        todos = todo_rows(todo_list_);
      }
      // The shown state and the epoch are read here because the move below takes the record's
      // contents away.
      shown = conversation_state_of(record);
      epoch = record.history_epoch;
      conversation_ = std::move(record);
    }
    state_.chat.messages = std::move(rows);
    ++chat_generation_;
    state_.selection = std::move(selection);
    show_stats(state_, stats);
    if (!todos.empty()) state_.todo.visible = true;
    state_.todo.items = std::move(todos);
    state_.conversation = std::move(shown);
    state_.history_epoch = epoch;
    publish_locked(state_);
  }
  if (newest_response) {
    std::lock_guard lock(slot_mu_);
    slot_.current_id = std::max(slot_.current_id, *newest_response);  // never lowered
  }
  // Runs after the state lock is released, because reset_bash_panel takes state_mu_ itself.
  clear_bg();
  reset_bash_panel();
}

// Returns no result, so a caller such as rename_conversation reports success whether or not the
// write worked.
void StateManager::save_conversation() { persist_or_log("Failed to save conversation"); }

std::expected<void, util::Error> StateManager::rename_conversation(std::string title) {
  {
    std::lock_guard lock(conversation_mu_);
    if (!conversation_) return std::unexpected(util::Error("No current conversation"));
    conversation_->title = std::move(title);
    // A title that is no longer provisional stops title generation: maybe_generate_title asks for
    // no new one, and apply_definitive_title drops a reply still on its way.
    conversation_->title_provisional = false;
    conversation_->updated_at = utc_now();
  }
  // Outside the block above, since the mirror step locks conversation_mu_ again.
  save_conversation();
  mirror_conversation_to_state();
  return {};
}

std::expected<void, util::Error> StateManager::delete_conversation(const util::Uuid& id) {
  if (!storage_) return std::unexpected(util::Error("Storage not configured"));
  {
    // Under the save lock, so that a save built before the delete is either
    // written before it or never: a deleted conversation does not come back.
    std::lock_guard save_lock(save_mu_);
    TRY(storage_->remove(id));
    // Set only after the removal succeeded and while save_mu_ is still held, so no save can slip
    // in between the two.
    saved_sync_[id] = std::numeric_limits<std::uint64_t>::max();
    // The removed file's space comes back once nothing holds it open.
    std::lock_guard layout_lock(layout_mu_);
    if (last_save_ && last_save_->id == id) last_save_.reset();
  }
  // Only now that the stored copy is gone does the chat go: a failed
  // delete leaves the session as it was.
  if (get_current_conversation_id() == id) {
    // The record goes before the chat: with no conversation left, clear_chat sets the history
    // epoch to 0 instead of drawing a new one for the deleted record.
    clear_current_conversation();
    clear_chat();
    mirror_conversation_to_state();
  }
  uploads_.remove_conversation(id);
  return {};
}

// No value means either no storage or a failed listing; the caller cannot tell the two apart, and
// the error is not passed on.
std::optional<std::vector<storage::ConversationSummary>> StateManager::list_conversations() const {
  if (!storage_) return std::nullopt;
  auto listed = storage_->list();
  if (!listed) return std::nullopt;
  return std::move(*listed);
}

std::expected<std::string, util::Error> StateManager::export_conversation(const util::Uuid& id,
                                                                          std::string_view format) const {
  if (!storage_) return std::unexpected(util::Error("Storage not configured"));
  // Reads the stored copy even when id is the current conversation, so changes not yet saved are
  // missing from the export.
  const storage::Conversation record = TRY(storage_->load(id));
  return export_as(record, format);
}

std::expected<std::pair<std::string, std::string>, util::Error> StateManager::peek_conversation_wire_id(
    const util::Uuid& id) const {
  storage::Conversation record = TRY(peek(storage_.get(), id));
  return std::pair{std::move(record.provider_name), std::move(record.model)};
}

std::expected<std::string, util::Error> StateManager::peek_conversation_cwd(const util::Uuid& id) const {
  storage::Conversation record = TRY(peek(storage_.get(), id));
  // The explicit move matters: a member of a local is not moved implicitly on return and would be
  // copied.
  return std::move(record.cwd);
}

std::expected<std::optional<config::Selection>, util::Error> StateManager::peek_conversation_selection(
    const util::Uuid& id) const {
  storage::Conversation record = TRY(peek(storage_.get(), id));
  // With neither agent nor profile the answer is no selection, even if the record lists sub-agent
  // models. With just one of them, the other comes back as an empty string.
  if (!record.agent && !record.profile) return std::optional<config::Selection>();
  return std::optional<config::Selection>(config::Selection{
      record.profile.value_or(""), record.agent.value_or(""), std::move(record.subagent_models)});
}

// Changes the record in memory and the shown state, but does not save. Without a current
// conversation the arguments are dropped.
void StateManager::set_conversation_wire_id(std::string provider_name, std::string model) {
  {
    std::lock_guard lock(conversation_mu_);
    if (conversation_) {
      conversation_->provider_name = std::move(provider_name);
      conversation_->model = std::move(model);
    }
  }
  mirror_conversation_to_state();
}

std::optional<storage::Conversation> StateManager::get_current_conversation() const {
  std::lock_guard lock(conversation_mu_);
  // A full copy, so the caller can read it without the lock, and changes to it do not reach the
  // session.
  return conversation_;
}

std::optional<util::Uuid> StateManager::get_current_conversation_id() const {
  std::lock_guard lock(conversation_mu_);
  if (!conversation_) return std::nullopt;
  return conversation_->id;
}

bool StateManager::has_current_conversation() const {
  std::lock_guard lock(conversation_mu_);
  return conversation_.has_value();
}

void StateManager::clear_current_conversation() {
  std::lock_guard lock(conversation_mu_);
  conversation_.reset();
}

// The caller must hold conversation_mu_. The caller also has to copy the result into
// state_.history_epoch, or the record and the state disagree.
std::optional<std::uint64_t> StateManager::renew_history_epoch_locked() {
  if (!conversation_) return std::nullopt;
  std::uint64_t epoch = 0;
  // Draws again on a repeat, so the new epoch is sure to differ from the one it replaces.
  do {
    epoch = storage::draw_history_epoch();  // never 0
  } while (epoch == conversation_->history_epoch);
  conversation_->history_epoch = epoch;
  return epoch;
}

void StateManager::clear_chat() {
  std::unique_lock state_lock(state_mu_);
  {
    std::lock_guard conversation_lock(conversation_mu_);
    // 0 stands for no conversation, which cannot be mistaken for a drawn epoch.
    state_.history_epoch = renew_history_epoch_locked().value_or(0);
  }
  state_.chat.messages.clear();
  ++chat_generation_;
  state_.chat.auto_scroll = true;
  publish_locked(state_);
}

// Empties the chat and the panels but keeps the current conversation record. The steps take their
// own locks, so call this with none of those held.
void StateManager::reset_conversation_state() {
  clear_chat();
  reset_stats();
  clear_all_todos();
  clear_bg();
  reset_bash_panel();
}

// Copies under conversation_mu_ and changes the state only after releasing it. Reaching for the
// state lock while holding conversation_mu_ would reverse the order used by clear_chat and could
// deadlock. Without a conversation it writes an empty value and epoch 0.
void StateManager::mirror_conversation_to_state() {
  std::optional<ui::ConversationState> shown;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(conversation_mu_);
    if (conversation_) {
      shown = conversation_state_of(*conversation_);
      epoch = conversation_->history_epoch;
    }
  }
  mutate([&](ui::AppState& s) {
    s.conversation = std::move(shown);
    s.history_epoch = epoch;
  });
}

}  // namespace corvane::state
