// The session's current conversation record and the operations on stored
// conversations: create, open, save, rename, delete, list, export and peek.
//
// The session claims the current conversation (storage::ConversationClaim)
// from the moment it is created or opened until another takes its place,
// it is deleted or cleared, or the session ends: while it holds it, no other
// session, in this process or another, opens it, so no two write one file.
//
// The current record is held without its message list: the chat rows
// (chat_log.h) are that list's source. The chat and the record only ever
// change places together, under the session state's lock and the record's
// lock at once (opening, clearing the chat, compaction), so a save can never
// write one conversation's chat into another's record.
//
// Threads: any thread. Locks, in the order they nest (a lock is only taken
// while holding the ones above it):
//   1. the session state's lock (session_state.h)
//   2. conversation_mu_        the current record and the sync count; taken
//                              alone, or inside 1 by saves (read) and by
//                              opening, clearing the chat and compaction
//                              (write)
//   3. the statistics' mutex, the todo list's mutex: each inside 2 by saves
//                              and opening, never both at once
// Errors are the storage's, unchanged, unless said otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/clock.h"
#include "state/session_state.h"
#include "storage/conversation.h"
#include "storage/conversation_storage.h"
#include "util/error.h"
#include "util/uuid.h"

namespace corvane::state {

class BgProcesses;
class ChatLog;
class ShellPanel;
class TodoPanel;
struct UploadStore;
class UsageStats;

// What a session is told when another one holds the conversation it opens.
inline constexpr std::string_view kHeldElsewhere =
    "This conversation is live in another session (another corvane process) — end that session to open it here.";

class Conversations {
 public:
  // Why a conversation could not be opened or deleted: `held` when
  // another session has it (the text is kHeldElsewhere), else the
  // storage's error.
  struct OpenError {
    bool held = false;
    util::Error error;
    [[nodiscard]] std::string full() const { return error.full(); }
  };
  // The parts an opened conversation replaces or resets.
  struct Parts {
    SessionState& session;
    ChatLog& chat;
    TodoPanel& todo;
    UsageStats& stats;
    BgProcesses& bg;
    ShellPanel& shell;
  };
  // No storage: nothing is ever written.
  Conversations(Parts parts, std::shared_ptr<const storage::ConversationStorage> storage, const UploadStore& uploads,
                const runtime::Clock& clock)
      : parts_(parts), storage_(std::move(storage)), uploads_(uploads), clock_(clock) {}
  Conversations(const Conversations&) = delete;
  Conversations& operator=(const Conversations&) = delete;

  // A new current record (replacing any, unsaved) with the selection's
  // profile, agent (each only when not empty) and sub-agent models, and
  // claimed. Not written until the next save.
  void create_conversation(std::string name, std::string provider_name, std::string model, std::string cwd);
  // Creates "Conversation {local %Y-%m-%d %H:%M}" with the shown provider
  // and model (`fallback_model` when none is shown) in `cwd` (lossily
  // decoded) when no conversation is current.
  void ensure_boot_conversation(const std::filesystem::path& cwd, std::string fallback_model);
  // Opens a stored conversation: its chat rows, statistics, todo list,
  // selection and history epoch replace the session's, background
  // processes are cleared and the shell panel reset. Its provider, model
  // and folder are not applied (callers peek and apply them). It is
  // claimed first (refused while another session holds it). Success
  // without a storage; on an error nothing changes.
  [[nodiscard]] std::expected<void, OpenError> load_conversation(const util::Uuid& id);
  // Saves (ChatLog::persist_current), a failure logged as "Failed to save
  // conversation: …".
  void save_conversation();
  // A definitive title, saved and shown; the stored name stays. "No
  // current conversation" without one.
  [[nodiscard]] std::expected<void, util::Error> rename_conversation(std::string title);
  // Deletes the stored conversation, then, only when that succeeded, leaves
  // no current conversation if it was current (empty chat, epoch 0) and
  // removes its uploads. Refused (`held`) while another session holds it,
  // which would write it back. "Storage not configured" without a storage.
  [[nodiscard]] std::expected<void, OpenError> delete_conversation(const util::Uuid& id);
  // Newest first; none without a storage or when listing failed.
  [[nodiscard]] std::optional<std::vector<storage::ConversationSummary>> list_conversations() const;
  // The conversation store the session saves to; null without one. For
  // readers that must tell a failed listing from an empty one.
  [[nodiscard]] const std::shared_ptr<const storage::ConversationStorage>& storage() const { return storage_; }
  // The stored conversation as "json" or "markdown"/"md" (conversation_export.h).
  // "Storage not configured" without a storage; the format is checked
  // after the load.
  [[nodiscard]] std::expected<std::string, util::Error> export_conversation(const util::Uuid& id,
                                                                            std::string_view format) const;
  // Facts of a stored conversation, read without opening it; "conversation
  // storage is not configured" without a storage.
  [[nodiscard]] std::expected<std::pair<std::string, std::string>, util::Error> peek_conversation_wire_id(
      const util::Uuid& id) const;  // (provider name, model)
  [[nodiscard]] std::expected<std::string, util::Error> peek_conversation_cwd(const util::Uuid& id) const;
  // None when it has neither profile nor agent.
  [[nodiscard]] std::expected<std::optional<config::Selection>, util::Error> peek_conversation_selection(
      const util::Uuid& id) const;
  // Records the model identity in the current record (saved with the next
  // save) and shows it.
  void set_conversation_wire_id(std::string provider_name, std::string model);
  // Shown, and recorded in the current conversation (saved with the next
  // save).
  void set_selection(config::Selection selection);
  // A copy of the current record (without messages, see above).
  [[nodiscard]] std::optional<storage::Conversation> get_current_conversation() const;
  [[nodiscard]] std::optional<util::Uuid> get_current_conversation_id() const;
  [[nodiscard]] bool has_current_conversation() const;
  // Leaves no current conversation (and lets go of its claim); publishes
  // nothing.
  void clear_current_conversation();
  // Shows the current record (its name, model, count, time) and its
  // history epoch in the UI state, or no conversation and epoch 0.
  void mirror_conversation_to_state();

  // Whatever `use` returns of the current record (null without one) under
  // its lock; see the lock order above.
  template <class F>
  auto with_record(F&& use) {
    std::lock_guard lock(conversation_mu_);
    return use(conversation_ ? &*conversation_ : nullptr);
  }
  // What a save writes: the record with the given message count, the
  // statistics, the todo list and the time, numbered in the order of the
  // syncs. None without a current record; no record copy without a
  // storage. REQUIRES: the session state's lock held (either way), so that
  // the count belongs to the rows being written.
  struct SaveSync {
    std::optional<storage::Conversation> record;
    std::uint64_t sync = 0;
  };
  [[nodiscard]] std::optional<SaveSync> sync_for_save(std::size_t message_count);
  // A new history epoch for the record, never 0 nor its present one.
  static std::uint64_t renew_history_epoch(storage::Conversation& record);

 private:
  // The stored record as the session shows it, in one step (see above).
  void open_loaded(storage::Conversation record);
  // Whether this session's claim is on `id`.
  [[nodiscard]] bool holds(const util::Uuid& id);
  // A new claim on `id`; one that holds nothing when the lock file cannot
  // be made (logged: the folder then takes no save either).
  [[nodiscard]] std::expected<storage::ConversationClaim, OpenError> take_claim(const util::Uuid& id);
  // Makes `claim` (of `id`) the current record's, letting go of the one it
  // replaces.
  void keep_claim(std::optional<util::Uuid> id, storage::ConversationClaim claim);

  const Parts parts_;
  const std::shared_ptr<const storage::ConversationStorage> storage_;
  const UploadStore& uploads_;
  const runtime::Clock& clock_;

  mutable std::mutex conversation_mu_;
  std::optional<storage::Conversation> conversation_;  // guarded by conversation_mu_; messages kept empty
  std::uint64_t sync_count_ = 0;                       // guarded by conversation_mu_
  // The claim of the current record, and whose it is (none: holds nothing).
  std::mutex claim_mu_;  // guards the two; a leaf
  std::optional<util::Uuid> claimed_;
  storage::ConversationClaim claim_;
};

}  // namespace corvane::state
