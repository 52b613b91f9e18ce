// The current conversation and the conversation operations of a session:
// create, open, save, rename, delete, list, export and peek.
#include "state/conversations.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "state/bg_processes.h"
#include "state/chat_log.h"
#include "state/chat_records.h"
#include "state/conversation_export.h"
#include "state/shell_panel.h"
#include "state/state_clock.h"
#include "state/state_log.h"
#include "state/todo_panel.h"
#include "state/upload_store.h"
#include "state/usage_stats.h"
#include "ui/conversation_rows.h"
#include "util/expected.h"
#include "util/utf8.h"

namespace corvane::state {

namespace {

// Loads without taking a claim, so a conversation that is live in another session can still be
// peeked at.
std::expected<storage::Conversation, util::Error> peek(const storage::ConversationStorage* storage,
                                                       const util::Uuid& id) {
  if (storage == nullptr) return std::unexpected(util::Error("conversation storage is not configured"));
  return storage->load(id);
}

}  // namespace

void Conversations::create_conversation(std::string name, std::string provider_name, std::string model,
                                        std::string cwd) {
  // Copied out first, so the session state's lock is released before conversation_mu_ is taken
  // below.
  config::Selection selection = parts_.session.read([](const ui::AppState& s) { return s.selection; });
  auto record =
      storage::Conversation::create(std::move(name), std::move(provider_name), std::move(model), std::move(cwd));
  if (!selection.agent.empty()) record.agent = std::move(selection.agent);
  if (!selection.profile.empty()) record.profile = std::move(selection.profile);
  record.subagent_models = std::move(selection.subagent_models);
  // Copied because the record is moved away before the claim is kept.
  const util::Uuid id = record.id;
  // A new id is nobody else's: only a folder that takes no lock file fails.
  auto claim = take_claim(id);
  {
    std::lock_guard lock(conversation_mu_);
    conversation_ = std::move(record);
  }
  // Even when no claim could be had, the id is noted with an empty claim. holds() then answers
  // true, and a later open or delete of this conversation does not try to claim it again.
  keep_claim(id, claim ? std::move(*claim) : storage::ConversationClaim());
  mirror_conversation_to_state();
}

void Conversations::ensure_boot_conversation(const std::filesystem::path& cwd, std::string fallback_model) {
  if (has_current_conversation()) return;
  const util::CivilTime now = util::to_local_civil(utc_now(clock_));
  std::string name =
      fmt::format("Conversation {:04}-{:02}-{:02} {:02}:{:02}", now.year, now.month, now.day, now.hour, now.minute);
  auto [provider_name, model] =
      parts_.session.read([](const ui::AppState& s) { return std::pair(s.stats.provider_name, s.stats.model); });
  // Only the model falls back; the provider name is passed on as shown, even when empty.
  if (model.empty()) model = std::move(fallback_model);
  create_conversation(std::move(name), std::move(provider_name), std::move(model), util::decode_lossy(cwd.native()));
}

// True also when the claim kept for this id holds nothing. With no id noted, no id matches.
bool Conversations::holds(const util::Uuid& id) {
  std::lock_guard lock(claim_mu_);
  return claimed_ == id;
}

// Only a conversation held elsewhere is an error. Without a storage, or when claiming fails for
// another reason, the caller gets an empty claim and carries on.
std::expected<storage::ConversationClaim, Conversations::OpenError> Conversations::take_claim(const util::Uuid& id) {
  if (!storage_) return storage::ConversationClaim();
  auto claim = storage_->claim(id);
  if (claim) return std::move(*claim);
  if (claim.error().held) return std::unexpected(OpenError{true, util::Error(std::string(kHeldElsewhere))});
  log::warn(kLogTarget, "Failed to claim conversation {}: {}", id.to_string(), claim.error().error.full());
  return storage::ConversationClaim();
}

// The id and the claim change under one lock, so holds() never sees the id of one conversation
// beside the claim of another.
void Conversations::keep_claim(std::optional<util::Uuid> id, storage::ConversationClaim claim) {
  std::lock_guard lock(claim_mu_);
  claimed_ = id;
  // The one replaced is let go here, its lock file removed.
  claim_ = std::move(claim);
}

std::expected<void, Conversations::OpenError> Conversations::load_conversation(const util::Uuid& id) {
  if (!storage_) return {};
  // Claimed before it is read, so that what is read is the last writer's.
  std::optional<storage::ConversationClaim> claim;
  // Reopening the conversation this session already holds keeps its claim. A new claim stays in
  // this local until the load has worked, so a failure leaves the session's present claim in
  // place.
  if (!holds(id)) claim = TRY(take_claim(id));
  auto loaded = storage_->load(id);
  if (!loaded) return std::unexpected(OpenError{false, std::move(loaded).error()});
  open_loaded(std::move(*loaded));
  // Swapped only after the new record is in place: until then the former conversation is still
  // current and must stay claimed.
  if (claim) keep_claim(id, std::move(*claim));
  parts_.chat.take_stored_file();
  return {};
}

void Conversations::open_loaded(storage::Conversation record) {
  std::vector<ui::ChatMessage> rows = ui::chat_messages_from_conversation(record);
  std::optional<std::uint64_t> newest_response;
  // The highest id counts, whatever the row order: ids 3, none, 7 and 5 give 7. If no row has one,
  // the response count is left alone.
  for (const auto& row : rows) {
    if (row.response_id) newest_response = std::max(newest_response.value_or(0), *row.response_id);
  }
  // The chat is the record's message list from now on (see the header).
  record.messages.clear();
  // clear() alone keeps the capacity, and this record lives for as long as the conversation is
  // current.
  record.messages.shrink_to_fit();
  // The sub-agent models are copied, not moved, because the record still needs them when it
  // becomes the current one.
  config::Selection selection{record.profile.value_or(""), record.agent.value_or(""), record.subagent_models};
  // The session state's lock is held for the whole swap. The record changes in the inner block and
  // the rows just after it, but a save needs this lock too and so cannot fall between them.
  parts_.session.mutate([&](ui::AppState& s) {
    std::optional<ui::ConversationState> shown;
    std::uint64_t epoch = 0;
    StatsView stats;
    std::vector<ui::TodoItem> todos;
    {
      std::lock_guard conversation_lock(conversation_mu_);
      stats = parts_.stats.restore(record.metadata);
      todos = parts_.todo.restore(record.todos);
      // The shown state and the epoch must be taken before the record is moved into conversation_.
      shown = conversation_state_of(record);
      epoch = record.history_epoch;
      conversation_ = std::move(record);
    }
    parts_.chat.replace_rows(s, std::move(rows));
    s.selection = std::move(selection);
    show_stats(s, stats);
    if (!todos.empty()) s.todo.visible = true;
    s.todo.items = std::move(todos);
    s.conversation = std::move(shown);
    s.history_epoch = epoch;
  });
  if (newest_response) parts_.chat.raise_response_count(*newest_response);
  parts_.bg.clear_bg();
  parts_.shell.reset_bash_panel();
}

void Conversations::save_conversation() { parts_.chat.persist_or_log("Failed to save conversation"); }

// The lock ends before the save and the mirroring, since mirror_conversation_to_state takes the
// same non-recursive mutex. A failed save is only logged: the new title stays in the record and
// the call still succeeds.
std::expected<void, util::Error> Conversations::rename_conversation(std::string title) {
  {
    std::lock_guard lock(conversation_mu_);
    if (!conversation_) return std::unexpected(util::Error("No current conversation"));
    conversation_->title = std::move(title);
    conversation_->title_provisional = false;
    conversation_->updated_at = utc_now(clock_);
  }
  save_conversation();
  mirror_conversation_to_state();
  return {};
}

std::expected<void, Conversations::OpenError> Conversations::delete_conversation(const util::Uuid& id) {
  if (!storage_) return std::unexpected(OpenError{false, util::Error("Storage not configured")});
  // Held while the file goes: a session that has it would write it back.
  std::optional<storage::ConversationClaim> claim;
  // A claim taken here is only for the length of the delete. If the conversation is the current
  // one, its claim is already held and clear_current_conversation lets it go.
  if (!holds(id)) claim = TRY(take_claim(id));
  if (auto removed = parts_.chat.remove_saved(id); !removed) {
    return std::unexpected(OpenError{false, std::move(removed).error()});
  }
  // Only now that the stored copy is gone does the chat go: a failed
  // delete leaves the session as it was.
  if (get_current_conversation_id() == id) {
    // The record goes before the chat. A save that comes in between finds no record in
    // sync_for_save and has nothing to write, so the deleted file does not come back.
    clear_current_conversation();
    parts_.chat.clear_chat();
    mirror_conversation_to_state();
  }
  uploads_.remove_conversation(id);
  return {};
}

// The storage's error is dropped here. A working store without conversations gives an empty list,
// not none.
std::optional<std::vector<storage::ConversationSummary>> Conversations::list_conversations() const {
  if (!storage_) return std::nullopt;
  auto listed = storage_->list();
  if (!listed) return std::nullopt;
  return std::move(*listed);
}

std::expected<std::string, util::Error> Conversations::export_conversation(const util::Uuid& id,
                                                                           std::string_view format) const {
  if (!storage_) return std::unexpected(util::Error("Storage not configured"));
  // Read from the store, so changes to the current conversation that are not yet saved are missing
  // from the export. No claim is needed.
  const storage::Conversation record = TRY(storage_->load(id));
  return export_as(record, format);
}

std::expected<std::pair<std::string, std::string>, util::Error> Conversations::peek_conversation_wire_id(
    const util::Uuid& id) const {
  storage::Conversation record = TRY(peek(storage_.get(), id));
  return std::pair{std::move(record.provider_name), std::move(record.model)};
}

std::expected<std::string, util::Error> Conversations::peek_conversation_cwd(const util::Uuid& id) const {
  storage::Conversation record = TRY(peek(storage_.get(), id));
  return std::move(record.cwd);
}

std::expected<std::optional<config::Selection>, util::Error> Conversations::peek_conversation_selection(
    const util::Uuid& id) const {
  storage::Conversation record = TRY(peek(storage_.get(), id));
  // Sub-agent models alone do not count as a selection. With just one of agent and profile set,
  // the other comes back as an empty string.
  if (!record.agent && !record.profile) return std::optional<config::Selection>();
  return std::optional<config::Selection>(
      config::Selection{record.profile.value_or(""), record.agent.value_or(""), std::move(record.subagent_models)});
}

// Without a current record the two values are dropped, and the mirroring then shows no
// conversation.
void Conversations::set_conversation_wire_id(std::string provider_name, std::string model) {
  {
    std::lock_guard lock(conversation_mu_);
    if (conversation_) {
      conversation_->provider_name = std::move(provider_name);
      conversation_->model = std::move(model);
    }
  }
  mirror_conversation_to_state();
}

// The fields are copied because the selection itself is moved into the session state afterwards.
// The two locks are taken one after the other: taking the session's inside conversation_mu_ would
// reverse the lock order.
void Conversations::set_selection(config::Selection selection) {
  {
    std::lock_guard lock(conversation_mu_);
    if (conversation_) {
      conversation_->profile = selection.profile;
      conversation_->agent = selection.agent;
      conversation_->subagent_models = selection.subagent_models;
    }
  }
  parts_.session.mutate([&](ui::AppState& s) { s.selection = std::move(selection); });
}

std::optional<storage::Conversation> Conversations::get_current_conversation() const {
  std::lock_guard lock(conversation_mu_);
  return conversation_;
}

std::optional<util::Uuid> Conversations::get_current_conversation_id() const {
  std::lock_guard lock(conversation_mu_);
  if (!conversation_) return std::nullopt;
  return conversation_->id;
}

bool Conversations::has_current_conversation() const {
  std::lock_guard lock(conversation_mu_);
  return conversation_.has_value();
}

void Conversations::clear_current_conversation() {
  {
    std::lock_guard lock(conversation_mu_);
    conversation_.reset();
  }
  // An empty claim without an id replaces the old one, so another session can open the
  // conversation from here on.
  keep_claim(std::nullopt, storage::ConversationClaim());
}

// Draws again if the present epoch comes up, so a reader comparing epochs always sees a change.
// The caller must guard the record; no lock is taken here.
std::uint64_t Conversations::renew_history_epoch(storage::Conversation& record) {
  std::uint64_t epoch = 0;
  do {
    epoch = storage::draw_history_epoch();  // never 0
  } while (epoch == record.history_epoch);
  record.history_epoch = epoch;
  return epoch;
}

// Updates the current record itself, not just the copy, so the next mirroring shows the new count
// and time as well.
std::optional<Conversations::SaveSync> Conversations::sync_for_save(std::size_t message_count) {
  std::lock_guard lock(conversation_mu_);
  if (!conversation_) return std::nullopt;
  storage::Conversation& record = *conversation_;
  record.metadata.message_count = message_count;
  parts_.stats.write_metadata(record.metadata);
  record.todos = parts_.todo.get_todo_list();
  record.updated_at = utc_now(clock_);
  SaveSync sync;
  // Numbered under the same lock that guards the copy, so a higher number always means a later
  // state of the record. The number advances even without a storage.
  sync.sync = ++sync_count_;
  if (storage_) sync.record.emplace(record);  // cheap: the record holds no messages
  return sync;
}

// Copies under conversation_mu_ and publishes after releasing it. Calling mutate inside the lock
// would nest the two the opposite way to open_loaded, and the two threads could deadlock.
void Conversations::mirror_conversation_to_state() {
  std::optional<ui::ConversationState> shown;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(conversation_mu_);
    if (conversation_) {
      shown = conversation_state_of(*conversation_);
      epoch = conversation_->history_epoch;
    }
  }
  parts_.session.mutate([&](ui::AppState& s) {
    s.conversation = std::move(shown);
    s.history_epoch = epoch;
  });
}

}  // namespace corvane::state
