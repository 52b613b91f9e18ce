// The owner of one session's state. Every session has one StateManager,
// reached through a shared handle by the agent runner, the prompt hook, the
// tools and every frontend attached to the session. It owns the UI state
// snapshot (and is its only writer), the current conversation record and
// the session-wide records (todo list, statistics, background processes,
// pause gate, shell panel), publishes every change of the UI state to its
// subscribers without waiting, and saves the conversation after each chat
// event.
//
// Threads: every member may be called from any thread. All locks are plain
// blocking locks held for one short step; none is held across a co_await,
// a storage save, a model call, a file read or anything that waits for a
// frontend (a publication only offers a snapshot to a queue). Locks, and
// the order they nest in (a lock is only ever taken while holding locks
// above it in this list):
//   1. state_mu_ (reader-writer)     the AppState, provider_kind_ and the
//                                    sub-agent runs
//   2. turn_token_mu_                taken inside state_mu_ by set_running
//                                    and request_stop
//   3. subscribers_mu_               taken inside state_mu_ by publication
//   4. conversation_mu_              the current record and the sync count;
//                                    taken inside state_mu_ by saves (read),
//                                    and by loading, clearing the chat and
//                                    compaction (write), which change the
//                                    chat and the record together
//   5. stats_->mu, todo_mu_          each taken inside conversation_mu_ by
//                                    saves and loading, never both at once
// Leaves, taken alone: slot_mu_, turn_source_mu_, bash_stdin_mu_, facts_mu_,
// bg_mu_, bg_notify_mu_, title_mu_; layout_mu_ (also inside state_mu_ and
// save_mu_).
// save_mu_ orders the storage writes and deletes and is taken with no other
// lock held.
// delegation_lock_ is a coroutine lock, not one of these: one delegation
// holds it across the waits of its whole run, and it is awaited with no
// blocking lock held.
// A record with its own mutex (statistics, todo list, background registry)
// is copied and that mutex released before state_mu_ is taken to show it.
//
// Saves are synchronous: an operation that records a chat event returns
// after the storage's save returned. A failed save is logged and never
// fails the operation; the next save writes the whole conversation again.
// They are not coalesced on a writer of their own: a save holds the state
// lock only while it renders the newest rows (microseconds), and its
// caller waits about as long as writing the file's bytes would take, for
// events that come seconds apart (whole rows, never streamed text), so
// the wait holds up nothing else. What a crash can lose: a process that
// dies loses at most the event whose call had not returned; its file then
// holds the state before that event or, past the rename, after it, never
// a mixture. A power cut loses no more, as the file and its folder are
// synced before the call returns; only the index can come back older
// (see storage/file_storage.h).
//
// The current record is held without its message list: the chat rows are
// that list's source, and each save writes the file's bytes straight from
// them (chat_records.h's conversation_text) under state_mu_ read-locked and
// no other lock; the file is written after. The messages of the rows the
// newest saved file was written from are taken from that file (kept open)
// while chat_generation_ says those rows are unchanged, so a save writes
// only the rows added since: the read lock is then held for well under a
// millisecond (about 0.01 ms at 10 MB), and for the whole chat (13 to 24 ms
// at 10 MB, 75 to 90 ms at 50 MB, on a loaded machine) only by the first
// save after the chat was opened, replaced, cleared or compacted. Its metadata's message_count is the number of messages of the
// last sync (or as stored, after a load). So the chat and the record only
// ever change places together, under state_mu_ and conversation_mu_ at
// once: a save can never write one conversation's chat into another's
// record.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/profiles/profile_info.h"
#include "runtime/async_mutex.h"
#include "runtime/broadcast.h"
#include "runtime/cancellation_token.h"
#include "runtime/clock.h"
#include "runtime/mpsc.h"
#include "llm/message.h"
#include "runtime/task.h"
#include "state/bg_output.h"
#include "state/bg_registry.h"
#include "state/chat_records.h"
#include "state/compaction.h"
#include "state/compaction_model.h"
#include "state/context_manager.h"
#include "state/pause_gate.h"
#include "state/session_stats.h"
#include "state/sub_agent_guard.h"
#include "state/tool_access.h"
#include "state/turn_end.h"
#include "state/upload_store.h"
#include "storage/conversation_storage.h"
#include "storage/todo_list.h"
#include "ui/app_state.h"
#include "util/error.h"

namespace corvane::config {
enum class ProviderType;  // config/settings/provider_kinds.h
}

namespace corvane::vector {
class VectorStore;  // the active profile's vector database; only kept and handed out here
}

namespace corvane::state {

inline constexpr std::size_t kSubscriberQueueCapacity = 64;

// What request_stop did.
struct StopOutcome {
  enum class Kind {
    NotRunning,  // no turn runs, or its token is already cancelled: nothing changed
    Deferred,    // stop_pending set: the turn ends after the tool call now running
    Stopped,     // the turn's token was cancelled at once
  };
  Kind kind = Kind::NotRunning;
  bool shell_killed = false;  // Stopped while the shell panel showed a running command
  [[nodiscard]] bool operator==(const StopOutcome&) const = default;
};

// Implements the parts tools use (tool_access.h) with the members below.
class StateManager final : public std::enable_shared_from_this<StateManager>,
                           public TodoListAccess,
                           public ShellPanelAccess,
                           public BgProcessAccess {
 public:
  struct Options {
    std::shared_ptr<const storage::ConversationStorage> storage;  // none: nothing is ever written
    UploadStore uploads = UploadStore::in_default_root();
    std::optional<runtime::BroadcastSender<TurnEnd>> turn_end_tx;  // none: notifications are off
    runtime::Clock* clock = &runtime::real_clock();                // outlives the manager
    // The session's background processes; none: none can be started.
    std::unique_ptr<BgRegistry> bg_registry;
    // Where title tasks and pause watchers run; none: they never start.
    std::optional<boost::asio::any_io_executor> executor;
  };

  // The session's manager, with the upload limits in the UI state.
  [[nodiscard]] static std::shared_ptr<StateManager> create(Options options);

  StateManager(const StateManager&) = delete;
  StateManager& operator=(const StateManager&) = delete;

  // ---- Publication -------------------------------------------------------

  // A new queue of up to 64 snapshots whose first item is the current
  // state. A subscriber that lets 64 snapshots pile up, or drops its
  // receiver, is removed at the next publication; its queue then ends
  // after the snapshots already in it.
  [[nodiscard]] runtime::Receiver<ui::SharedAppState> subscribe();
  // A copy (sharing the chat rows), thinking blocks shown (published
  // copies write none unless display_reasoning is on).
  [[nodiscard]] ui::AppState get_state() const;
  // Publications so far (and welcome panels set); read without a lock.
  [[nodiscard]] std::uint64_t revision() const { return revision_.load(); }

  // ---- Facts of the UI state (each publishes unless said otherwise) ------

  void set_status(std::optional<std::string> text);
  void set_command_running(bool running);
  void request_exit();
  [[nodiscard]] bool exit_requested() const;
  void increment_pending_input();  // saturating
  void decrement_pending_input();  // never below 0; publishes even at 0
  void set_pending_input_count(std::uint64_t count);
  // Not published: the flag rides with the next publication.
  void set_final_broadcast(bool is_final);
  void set_catalog(std::vector<config::ProfileInfo> catalog);
  void set_visible_tabs(std::vector<std::string> tabs);
  void set_profile_pinned(bool pinned);
  void set_supports_vision(bool supports);
  void set_model(std::string model);
  [[nodiscard]] std::string get_model() const;
  void set_provider_name(std::string name);
  [[nodiscard]] std::string get_provider_name() const;
  void set_model_alias(std::string alias);
  [[nodiscard]] std::string get_model_alias() const;
  // The active model's provider type, which decides how a stop request is
  // carried out (the provider name shown is the user's own label). Not
  // shown, not published.
  void set_provider_kind(std::optional<config::ProviderType> kind);
  [[nodiscard]] std::optional<config::ProviderType> provider_kind() const;
  // Not published: the revision grows by one, subscribers get the panel
  // with the next publication.
  void set_welcome(ui::WelcomeState welcome);
  // Change the welcome panel when there is one; publish only a change.
  void update_welcome_cwd(const std::filesystem::path& cwd);
  void update_welcome_for_model(std::string provider_name, std::string model, std::uint64_t max_tokens,
                                bool cost_tracking);
  // Also recorded in the current conversation (saved with the next save).
  void set_selection(config::Selection selection);
  // Installs the context settings and shows window size, threshold and
  // whether compaction is on.
  void init_context_manager(ContextManager context);
  [[nodiscard]] std::optional<ContextManager> context_manager() const;
  // Not published.
  void set_vector(std::shared_ptr<vector::VectorStore> store);
  [[nodiscard]] std::shared_ptr<vector::VectorStore> vector_store() const;
  void set_session_cwd(std::filesystem::path cwd);
  [[nodiscard]] std::filesystem::path session_cwd() const;
  void set_wire_reasoning(bool on);
  [[nodiscard]] bool wire_reasoning() const { return wire_reasoning_.load(); }
  // Takes effect at the next publication.
  void set_display_reasoning(bool on) { display_reasoning_.store(on); }
  [[nodiscard]] const UploadStore& uploads() const { return uploads_; }
  [[nodiscard]] const std::shared_ptr<PauseGate>& pause_gate() const { return pause_gate_; }
  // The clock its times come from (turn start, background cooldowns).
  [[nodiscard]] runtime::Clock& clock() const { return clock_; }

  // ---- Chat recording and saving -----------------------------------------
  // Every row is appended and published before anything is saved.

  // Appends a complete row; not saved.
  void update_chat(ui::ChatMessage row);
  // A "system" row: shown, never stored.
  void add_system_message(std::string text);
  // A user row; the first one of an untitled conversation gives it a
  // provisional title. Saved.
  void add_user_message(std::string text);
  void add_user_message_with_attachments(std::string text, std::vector<storage::Attachment> attachments);
  // A user row made from background-process output; no title. Saved.
  void add_user_message_from_background(std::string text, std::vector<std::uint32_t> proc_ids);

  // Opens the main agent's next model response with its thinking blocks,
  // returning its number (from 1). Blocks no row claimed are dropped with
  // a warning.
  std::uint64_t begin_response(std::vector<storage::ThinkingBlock> blocks);
  // The open response's blocks, to the first row of that response to ask;
  // nothing for a later row or another response's number.
  [[nodiscard]] std::vector<storage::ThinkingBlock> claim_thinking(std::uint64_t response_id);
  [[nodiscard]] std::optional<std::uint64_t> current_response_id() const;

  // An "agent" row. A sub-agent's row keeps `thinking` and no response
  // number; any other row takes the open response's number and blocks.
  // Saved.
  void push_assistant(storage::MessageSource source, std::string text,
                      std::vector<storage::ThinkingBlock> thinking);
  // A "toolcall" row; outside sub-agents it takes the given response's
  // number and claims its blocks. Saved.
  void add_tool_call(storage::MessageSource source, std::optional<std::uint64_t> response_id, std::string tool_name,
                     std::string arguments, std::optional<std::string> call_id);
  // A "toolresult" row. Saved.
  void add_tool_result(storage::MessageSource source, std::string tool_name, std::string arguments,
                       std::string result, std::optional<std::string> call_id);
  // When the newest row not from a sub-agent is a tool call, answers it
  // with an "INTERRUPTED" result (quoting the newest non-blank sub-agent
  // reply after it) and saves; otherwise does nothing.
  void close_interrupted_tool_call();

  // The newest user or agent row (sub-agents passed over) is an agent row.
  [[nodiscard]] bool turn_has_reply() const;
  // The chat holds any user or agent row.
  [[nodiscard]] bool conversation_has_turns() const;
  // A copy of all rows, thinking blocks included.
  [[nodiscard]] ui::ChatRows get_chat_messages() const;

  // Copies the chat, statistics and todo list into the current record and
  // saves it. Success without a storage or a current conversation; a save
  // that finds a newer state of the same conversation already saved
  // writes nothing.
  [[nodiscard]] std::expected<void, util::Error> persist_current();
  // Shows the current record (its name, model, count, time) and its
  // history epoch in the UI state, or no conversation and epoch 0.
  void mirror_conversation_to_state();

  // ---- Conversations -----------------------------------------------------
  // Errors are the storage's, unchanged, unless said otherwise.

  // A new current record (replacing any, unsaved) with the selection's
  // profile, agent (each only when not empty) and sub-agent models. Not
  // written until the next save.
  void create_conversation(std::string name, std::string provider_name, std::string model, std::string cwd);
  // Creates "Conversation {local %Y-%m-%d %H:%M}" with the shown provider
  // and model (`fallback_model` when none is shown) in `cwd` (lossily
  // decoded) when no conversation is current.
  void ensure_boot_conversation(const std::filesystem::path& cwd, std::string fallback_model);
  // Opens a stored conversation: its chat rows, statistics, todo list,
  // selection and history epoch replace the session's, background
  // processes are cleared and the shell panel reset. Its provider, model
  // and folder are not applied (callers peek and apply them). Success
  // without a storage; on an error nothing changes.
  [[nodiscard]] std::expected<void, util::Error> load_conversation(const util::Uuid& id);
  // persist_current, a failure logged as "Failed to save conversation: …".
  void save_conversation();
  // A definitive title, saved and shown; the stored name stays. "No
  // current conversation" without one.
  [[nodiscard]] std::expected<void, util::Error> rename_conversation(std::string title);
  // Deletes the stored conversation, then, only when that succeeded, leaves
  // no current conversation if it was current (empty chat, epoch 0) and
  // removes its uploads. "Storage not configured" without a storage.
  [[nodiscard]] std::expected<void, util::Error> delete_conversation(const util::Uuid& id);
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
  // A copy of the current record (without messages, see above).
  [[nodiscard]] std::optional<storage::Conversation> get_current_conversation() const;
  [[nodiscard]] std::optional<util::Uuid> get_current_conversation_id() const;
  [[nodiscard]] bool has_current_conversation() const;
  // Leaves no current conversation; publishes nothing.
  void clear_current_conversation();
  // Empties the chat and gives the current record a new history epoch
  // (0 shown without one), so frontends fetch the whole chat again.
  void clear_chat();
  // clear_chat, reset_stats, clear_all_todos, clear_bg, reset_bash_panel.
  void reset_conversation_state();

  // ---- Titles ------------------------------------------------------------
  // A conversation is untitled, provisionally titled (from its first user
  // message) or definitively titled (by the title model or a rename); it
  // never moves back.

  // The model that writes titles; replaces any earlier one.
  void init_title_model(std::shared_ptr<const CompactionModel> model);
  [[nodiscard]] std::shared_ptr<const CompactionModel> get_title_model() const;
  // Starts a title task when the current conversation has no definitive
  // title, a title model and an executor are there, the chat holds enough
  // (title_pairs, enough_for_title) and no title task of this conversation
  // is in flight. Never waits for it. A failed or blank reply is logged
  // and leaves the title as it was; a later call may try again.
  void maybe_generate_title();
  // Sets, saves and shows a definitive title when `id` is still current
  // and has none; otherwise drops it.
  void apply_definitive_title(const util::Uuid& id, std::string title);

  // ---- Model history -----------------------------------------------------
  // Built afresh from the chat rows for every model call (model_history.h);
  // attached images are read after the state lock is released.

  // Every history row but the newest when that is a user row (the turn's
  // prompt), in pairs, converted.
  [[nodiscard]] std::vector<llm::Message> get_agent_history() const;
  // The newest user row that is neither compacted nor a sub-agent's.
  [[nodiscard]] std::optional<llm::Message> build_current_turn_message() const;
  // The newest history row as the prompt and all before it as history;
  // none with fewer than two rows.
  [[nodiscard]] std::optional<std::pair<llm::Message, std::vector<llm::Message>>> build_resumption_from_tail() const;

  // ---- Compaction --------------------------------------------------------

  // Whether compaction is due now (config::compaction_due over the rows
  // that count and the main agent's last input tokens). False without
  // context settings.
  [[nodiscard]] bool needs_compaction() const;
  // While held, needs_compaction() is false: a turn whose kept rows alone
  // stay over the threshold goes on without compacting again.
  void hold_compaction(bool held) { compaction_held_.store(held); }
  // The threshold fraction while compaction is installed and enabled.
  [[nodiscard]] std::optional<double> compaction_threshold() const;
  // Marks the summarised rows, inserts the summary row, renews the history
  // epoch (with a current conversation), publishes, restarts the context
  // accounting, then saves.
  void apply_compaction(CompactionResult result);
  // Rows neither compacted nor a sub-agent's.
  [[nodiscard]] std::uint64_t uncompacted_message_count() const;
  // The main agent's latest input tokens, 0 when none is known.
  [[nodiscard]] std::uint64_t current_input_tokens() const;

  // ---- Background processes ----------------------------------------------
  // Registry errors come back unchanged; the UI's bg record follows every
  // start, successful stop, clear, drain with output and load.

  // Fails with "bg notify channel not attached (agent loop not ready)"
  // until the session task attached its poke sender.
  [[nodiscard]] std::expected<ui::BgListEntry, BgError> start_bg(BgStartParams params) override;
  [[nodiscard]] std::expected<BgStopResult, BgError> stop_bg(std::uint32_t id) override;
  [[nodiscard]] std::vector<ui::BgListEntry> list_bg() const override;
  void clear_bg();
  [[nodiscard]] std::expected<void, BgError> send_bg_line(std::uint32_t id, std::string_view line) override;
  // Shows the running count and the five lowest ids; publishes.
  void update_bg_state();
  // Replaces (and so may close) the poke channel the waker listens on.
  void attach_bg_notify(BgPokeSender tx);
  void detach_bg_notify();
  [[nodiscard]] std::uint64_t bg_running_count() const;
  void reset_bg_cooldowns();
  [[nodiscard]] std::optional<runtime::Clock::TimePoint> next_bg_poke_deadline() const;
  // The output now due as the "[bg output]" user turn; none when nothing is.
  [[nodiscard]] std::optional<SyntheticTurn> drain_bg_output_into_synthetic_turn();

  // ---- Sub-agent runs ----------------------------------------------------
  // The UI shows the newest run still going; each run's guard takes only
  // its own run away. Pausing works on the shown run through the session's
  // pause gate: "running" → "pausing" (asked) → "paused" (its sub-agent
  // waits at a checkpoint) → "running" (resumed).

  // Resets the gate, shows the run as running and, with an executor,
  // starts a watcher that follows the gate's parked flag.
  [[nodiscard]] SubAgentRunGuard begin_sub_agent(std::string role, bool pausable);
  // "running" → "pausing" for a pausable shown run, then asks the gate.
  void request_pause();
  // "pausing" or "paused" → "running", then lets the gate go.
  void resume();
  // parked: "pausing" → "paused"; not parked: "paused" → "running";
  // publishes only a change.
  void set_sub_agent_pause(bool parked);
  // Held by a delegation from before its run begins until after it ended,
  // so that the session's runs take turns: two at once would share the one
  // pause gate, and a pause or its resume would reach the wrong run.
  [[nodiscard]] const std::shared_ptr<runtime::AsyncMutex>& delegation_lock() const { return delegation_lock_; }

  // ---- Turns, stop requests and statistics -------------------------------

  // Remembers the source for the turn-end notice, then set_running(true).
  void begin_turn(TurnSource source);
  // true: a fresh turn token is in place before "running" is published (so
  // a stop that sees the turn running reaches its token), the start time
  // is taken. false: start time and status line cleared. Both clear
  // stop_pending and publish.
  void set_running(bool running);
  // set_running(false), then the TurnEnd notice of the turn begun last, at
  // most once per begin_turn, when notifications are on and a
  // conversation is current.
  void end_turn(TurnOutcome outcome);
  // The first request of a turn is deferred; a second one, one for an
  // Ollama provider, or one while the shown sub-agent is pausing or paused
  // cancels the turn's token at once.
  StopOutcome request_stop();
  [[nodiscard]] bool stop_pending() const;
  [[nodiscard]] bool is_running() const;
  // Shares the running turn's cancellation state.
  [[nodiscard]] runtime::CancellationToken turn_cancel_token() const;
  // Cancels the turn's token, drops the shell input and resets the shell
  // panel; true when the panel showed a running command.
  bool stop_turn_processes();
  // Drops staged thinking blocks; the response count stays.
  void reset_turn_state();
  // One model request's usage, under the sub-agent's role or
  // "orchestrator"; then the UI statistics follow.
  void add_request(const storage::MessageSource& source, std::uint64_t input_tokens, std::uint64_t output_tokens,
                   std::uint64_t generation, double cost);
  void sync_stats_to_ui();
  [[nodiscard]] SessionStats get_stats() const;
  void reset_stats();
  // The statistics the main agent's prompt hook records into.
  [[nodiscard]] const std::shared_ptr<SharedSessionStats>& stats() const { return stats_; }

  // ---- Todo list ---------------------------------------------------------
  // The texts returned are the list's own, handed to the model.

  [[nodiscard]] std::string list_todos() const override;
  // The panel opens for the first tasks of an empty list only.
  std::string add_todo(std::string_view task) override;
  std::string add_todos(std::span<const std::string> tasks) override;
  std::string remove_todo(std::uint64_t id) override;
  std::string update_todo_status(std::uint64_t id, storage::TodoStatus status) override;
  std::string clear_completed_todos() override;
  // Empty, numbering from 1 again.
  void clear_all_todos();
  [[nodiscard]] storage::TodoList get_todo_list() const;
  void sync_todo_to_ui();
  void show_todo_panel();  // publishes even when already shown
  void toggle_todo_panel();
  [[nodiscard]] bool is_todo_panel_visible() const;

  // ---- Shell panel -------------------------------------------------------

  // From any state: running, shown automatically.
  void start_bash_panel(std::string command, std::uint32_t pid) override;
  // While running (otherwise ignored, nothing published).
  void update_bash_panel_tail(std::vector<std::string> tail) override;
  void finish_bash_panel(std::int32_t exit_code, std::vector<std::string> tail) override;
  // Idle and automatic; publishes only a change.
  void reset_bash_panel();
  void toggle_bash_panel_visibility();
  void set_bash_stdin_tx(runtime::UnboundedSender<std::string> tx) override;
  void clear_bash_stdin_tx() override;
  // Offers a typed line to the running command; true when it was not
  // delivered (no command takes input, or it stopped taking it).
  [[nodiscard]] bool try_forward_bash_stdin(std::string line);

 private:
  explicit StateManager(Options options);

  // REQUIRES: state_mu_ held (either way) over `state`, which is state_.
  void publish_locked(const ui::AppState& state);
  // Publishes after `change` edits the state under the write lock.
  template <class F>
  void mutate(F&& change) {
    std::unique_lock lock(state_mu_);
    change(state_);
    publish_locked(state_);
  }
  void mark_thinking_shown(ui::AppState& copy) const;
  [[nodiscard]] ui::LocalTime local_now() const;
  [[nodiscard]] util::Timestamp utc_now() const;
  // Saves and logs a failure as "{what}: {error}".
  void persist_or_log(std::string_view what);
  void persist_user_turn(std::optional<std::string> provisional_title);
  // Runs one adding operation on the list and shows the result.
  std::string add_tasks(const std::function<std::string(storage::TodoList&, util::Timestamp)>& add);
  // REQUIRES: todo_mu_ held.
  [[nodiscard]] bool todo_has(std::uint64_t id) const;
  // REQUIRES: conversation_mu_ held (inside state_mu_, write, so that the
  // caller shows it at once). A new epoch for the current record, never 0
  // nor its present one; none without a record.
  [[nodiscard]] std::optional<std::uint64_t> renew_history_epoch_locked();
  // The stored record as the session shows it, in one step (see above).
  void open_loaded(storage::Conversation record);
  void end_sub_agent_run(std::uint64_t run);
  void title_finished(const util::Uuid& id);
  static runtime::Awaitable<void> run_title_task(std::weak_ptr<StateManager> self,
                                               std::shared_ptr<const CompactionModel> model, util::Uuid id,
                                               std::string prompt);
  // Reads the registry under bg_mu_; an empty registry when there is none.
  template <class F>
  auto with_registry(F&& use) const {
    std::lock_guard lock(bg_mu_);
    return use(bg_registry_.get());
  }
  friend class SubAgentRunGuard;

  runtime::Clock& clock_;
  const std::shared_ptr<const storage::ConversationStorage> storage_;
  const UploadStore uploads_;
  const std::optional<runtime::BroadcastSender<TurnEnd>> turn_end_tx_;
  const std::shared_ptr<PauseGate> pause_gate_;
  const std::shared_ptr<runtime::AsyncMutex> delegation_lock_ = std::make_shared<runtime::AsyncMutex>();
  const std::shared_ptr<SharedSessionStats> stats_;

  mutable std::shared_mutex state_mu_;
  ui::AppState state_;                                 // guarded by state_mu_
  // Counts the changes to the chat other than rows added at its end
  // (replaced, cleared, rows marked compacted); guarded by state_mu_. A
  // save takes messages from the file of an earlier save only while it is
  // unchanged: whatever changes a row in place must count here.
  std::uint64_t chat_generation_ = 0;
  std::optional<config::ProviderType> provider_kind_;  // guarded by state_mu_
  std::atomic<std::uint64_t> revision_{0};

  std::mutex subscribers_mu_;
  std::vector<runtime::Sender<ui::SharedAppState>> subscribers_;  // guarded by subscribers_mu_

  mutable std::mutex conversation_mu_;
  std::optional<storage::Conversation> conversation_;  // guarded by conversation_mu_; messages kept empty
  std::uint64_t sync_count_ = 0;                       // guarded by conversation_mu_

  std::mutex save_mu_;
  // The newest sync written, per conversation: an older one is not written
  // after it. Guarded by save_mu_.
  std::unordered_map<util::Uuid, std::uint64_t> saved_sync_;

  // The newest file written of the current chat, and where its messages
  // lie; guarded by layout_mu_ (a leaf), set in the order of the syncs.
  struct LastSave {
    util::Uuid id;
    std::uint64_t generation = 0;  // chat_generation_ when written
    SavedLayout layout;
  };
  mutable std::mutex layout_mu_;
  std::shared_ptr<const LastSave> last_save_;

  mutable std::mutex todo_mu_;
  storage::TodoList todo_list_ = storage::TodoList::new_list();  // guarded by todo_mu_

  struct ResponseSlot {
    std::vector<storage::ThinkingBlock> blocks;  // staged for the open response
    std::uint64_t current_id = 0;                // responses opened so far
  };
  mutable std::mutex slot_mu_;
  ResponseSlot slot_;  // guarded by slot_mu_

  mutable std::shared_mutex turn_token_mu_;
  runtime::CancellationToken turn_token_;  // guarded by turn_token_mu_

  std::mutex turn_source_mu_;
  std::optional<TurnSource> turn_source_;  // guarded by turn_source_mu_

  mutable std::shared_mutex bash_stdin_mu_;
  std::optional<runtime::UnboundedSender<std::string>> bash_stdin_tx_;  // guarded by bash_stdin_mu_

  // Small facts read and replaced whole.
  mutable std::mutex facts_mu_;
  std::filesystem::path session_cwd_;                 // guarded by facts_mu_
  std::optional<ContextManager> context_manager_;     // guarded by facts_mu_
  std::shared_ptr<vector::VectorStore> vector_store_;  // guarded by facts_mu_

  mutable std::mutex bg_mu_;
  const std::unique_ptr<BgRegistry> bg_registry_;  // guarded by bg_mu_; may be null

  mutable std::shared_mutex bg_notify_mu_;
  std::optional<BgPokeSender> bg_notify_tx_;  // guarded by bg_notify_mu_

  mutable std::mutex title_mu_;
  std::shared_ptr<const CompactionModel> title_model_;  // guarded by title_mu_
  std::unordered_set<util::Uuid> titles_in_flight_;     // guarded by title_mu_

  // Sub-agent runs still going, oldest first; the newest is shown.
  struct SubAgentEntry {
    std::uint64_t run = 0;
    std::string role;
    bool pausable = false;
  };
  std::vector<SubAgentEntry> sub_agent_runs_;  // guarded by state_mu_
  std::uint64_t sub_agent_run_count_ = 0;     // guarded by state_mu_

  const std::optional<boost::asio::any_io_executor> executor_;

  std::atomic<bool> wire_reasoning_{true};
  std::atomic<bool> display_reasoning_{false};
  std::atomic<bool> compaction_held_{false};
};

}  // namespace corvane::state
