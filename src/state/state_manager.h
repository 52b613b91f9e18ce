// The owner of one session's state. Every session has one StateManager,
// reached through a shared handle by the agent runner, the prompt hook, the
// tools and every frontend attached to the session. It owns the parts of
// the session's state and hands them out; each part owns its data and its
// lock and publishes through the one session state:
//   session()        the UI state, its lock, subscribers and revision
//                    (session_state.h)
//   facts()          the small facts: status, exit, model shown, welcome
//                    panel, context settings, folder (session_facts.h)
//   chat()           the chat log with its saving, the model's history and
//                    compaction (chat_log.h)
//   conversations()  the current record and the stored conversations
//                    (conversations.h)
//   stats()          the statistics (usage_stats.h)
//   todo()           the todo list and its panel (todo_panel.h)
//   shell()          the shell panel (shell_panel.h)
//   bg()             the background processes (bg_processes.h)
//   turns()          turns, stop requests, sub-agent runs and pausing
//                    (turn_control.h)
//   titles()         definitive titles (titles.h)
// A tool holds the one part it uses through tool_access.h.
//
// Threads: every member of every part may be called from any thread. All
// locks are plain blocking locks held for one short step; none is held
// across a co_await, a storage save, a model call, a file read or anything
// that waits for a frontend (a publication only offers a snapshot to a
// queue). Only the session state's lock has others taken inside it:
//   the session state's lock
//     → the current record's lock (conversations.h)
//         → the statistics' lock, the todo list's lock (never both)
//     → the turn lock (turn_control.h), the chat log's layout lock, the
//       subscribers' lock
// Every other lock is taken alone, except that the chat log's save lock is
// taken with no other lock held and the layout lock inside it. The
// delegation lock (turns().delegation_lock()) is a coroutine lock, not one
// of these: one delegation holds it across the waits of its whole run, and
// it is awaited with no blocking lock held. A part with a lock of its own
// (statistics, todo list, background registry) copies what it shows and
// releases that lock before it changes the UI state.
//
// The save-path guarantees (synchronous saves, the newest sync wins, only
// rows added since the last save are written) are chat_log.h's; the chat
// and the current record change places together (conversations.h).
#pragma once

#include <memory>
#include <optional>

#include "runtime/broadcast.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "state/bg_processes.h"
#include "state/bg_registry.h"
#include "state/chat_log.h"
#include "state/conversations.h"
#include "state/session_facts.h"
#include "state/session_state.h"
#include "state/shell_panel.h"
#include "state/titles.h"
#include "state/todo_panel.h"
#include "state/tool_access.h"
#include "state/turn_control.h"
#include "state/turn_end.h"
#include "state/upload_store.h"
#include "state/usage_stats.h"
#include "storage/conversation_storage.h"

namespace corvane::state {

class StateManager final : public std::enable_shared_from_this<StateManager> {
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

  // ---- The parts ---------------------------------------------------------

  [[nodiscard]] SessionState& session() { return session_; }
  [[nodiscard]] const SessionState& session() const { return session_; }
  [[nodiscard]] SessionFacts& facts() { return facts_; }
  [[nodiscard]] const SessionFacts& facts() const { return facts_; }
  [[nodiscard]] ChatLog& chat() { return chat_; }
  [[nodiscard]] const ChatLog& chat() const { return chat_; }
  [[nodiscard]] Conversations& conversations() { return conversations_; }
  [[nodiscard]] const Conversations& conversations() const { return conversations_; }
  [[nodiscard]] UsageStats& stats() { return stats_; }
  [[nodiscard]] const UsageStats& stats() const { return stats_; }
  [[nodiscard]] TodoPanel& todo() { return todo_; }
  [[nodiscard]] const TodoPanel& todo() const { return todo_; }
  [[nodiscard]] ShellPanel& shell() { return shell_; }
  [[nodiscard]] const ShellPanel& shell() const { return shell_; }
  [[nodiscard]] BgProcesses& bg() { return bg_; }
  [[nodiscard]] const BgProcesses& bg() const { return bg_; }
  [[nodiscard]] TurnControl& turns() { return turns_; }
  [[nodiscard]] const TurnControl& turns() const { return turns_; }
  [[nodiscard]] Titles& titles() { return titles_; }
  [[nodiscard]] const Titles& titles() const { return titles_; }

  // Shared handles of the parts tools hold; each keeps the manager alive.
  [[nodiscard]] std::shared_ptr<TodoListAccess> todo_access() { return {shared_from_this(), &todo_}; }
  [[nodiscard]] std::shared_ptr<ShellPanelAccess> shell_access() { return {shared_from_this(), &shell_}; }
  [[nodiscard]] std::shared_ptr<BgProcessAccess> bg_access() { return {shared_from_this(), &bg_}; }

  // ---- Across the parts --------------------------------------------------

  // Empties the chat (a new history epoch), the statistics and the todo
  // list, clears the background processes and resets the shell panel.
  void reset_conversation_state();
  [[nodiscard]] const UploadStore& uploads() const { return uploads_; }
  // The clock its times come from (turn start, background cooldowns).
  [[nodiscard]] runtime::Clock& clock() const { return clock_; }

 private:
  explicit StateManager(Options options);

  runtime::Clock& clock_;
  const UploadStore uploads_;

  // The parts, in the order they are made; the chat log and the
  // conversations know each other, neither is used before both are made.
  SessionState session_;
  SessionFacts facts_;
  UsageStats stats_;
  TodoPanel todo_;
  ShellPanel shell_;
  BgProcesses bg_;
  Conversations conversations_;
  ChatLog chat_;
  TurnControl turns_;
  Titles titles_;
};

}  // namespace corvane::state
