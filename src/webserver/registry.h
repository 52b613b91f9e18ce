// The live sessions of the web server. Every conversation a browser (or a
// peer device) opens runs in one live session; sockets on the same
// conversation share it, the conversation list marks which conversations
// are live or running, and a session nobody uses any more is shut down by
// the reaper.
//
// Sessions are found by the conversation they show now (a session whose
// user loaded another conversation is found under that one), and every
// registered session is its own entry: a new session never displaces one
// still registered, so two registered sessions never show one
// conversation. A socket detaches from the very entry it attached to.
//
// Threads: every method may be called from any thread; one mutex guards
// the list for each whole call (attach holds it while a session is
// assembled, so attaches are serialised). Under it the registry takes a
// session's own locks (UI state, conversation, background processes, then
// the entry's idle mutex), never the other way round. attach blocks while
// a session is assembled: call it from the blocking pool.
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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/awaitable.h"
#include "session/session_deps.h"
#include "state/state_manager.h"
#include "util/uuid.h"

namespace corvane::ui {
struct UiAction;
}

namespace corvane::webserver {

// What the web server holds of one running session.
struct LiveSession {
  std::shared_ptr<state::StateManager> state;
  // Hands a command to the session; false once the session has ended.
  std::function<bool(ui::UiAction)> send;
  util::Uuid id;               // the conversation it was made for
  std::string model_alias;     // the model it runs on at start
  std::shared_ptr<void> keep;  // the session itself: it ends when this is released
};

// Assembles a session for a stored conversation, or a new one; the error
// text is shown to the client.
using SessionFactory = std::function<std::expected<LiveSession, std::string>(const std::optional<util::Uuid>& convo)>;

// Asked by a session before it opens (or deletes) a stored conversation:
// a hold that keeps the conversation for that session until released, or
// the text that refuses it because another session has it live.
using ConversationGate = std::function<std::expected<std::shared_ptr<void>, std::string>(const util::Uuid& convo)>;

// What the program starts a session with: the shared dependencies, the
// conversation to resume (none: a new one), the folder to work in, the
// executor its tasks run on, and the gate its conversation commands ask.
using SessionStarter = std::function<std::expected<LiveSession, std::string>(
    session::SessionDeps& deps, const std::optional<util::Uuid>& convo, const std::filesystem::path& cwd,
    const boost::asio::any_io_executor& executor, ConversationGate gate)>;

struct RegisteredSession {
  explicit RegisteredSession(LiveSession s) : session(std::move(s)) {}
  LiveSession session;
  std::atomic<std::uint64_t> sockets{0};
  std::mutex idle_mu;  // guards idle_since; a leaf
  std::optional<std::chrono::steady_clock::time_point> idle_since;
  // A conversation the session is opening (a hold of open_for): it counts
  // as shown. Guarded by the registry's mutex.
  std::optional<util::Uuid> opening;
};

enum class KillOutcome { Killed, Running, NotLive };
[[nodiscard]] std::string_view to_string(KillOutcome outcome);

class SessionRegistry : public std::enable_shared_from_this<SessionRegistry> {
 public:
  explicit SessionRegistry(SessionFactory factory);

  // The live session showing `convo` (its socket count raised), or a new
  // one for it (a new conversation without `convo`). Errors: the
  // assembly's text; nothing is registered then.
  [[nodiscard]] std::expected<std::shared_ptr<RegisteredSession>, std::string> attach(
      const std::optional<util::Uuid>& convo);
  // The gate for the session whose state is `asker`: refuses a
  // conversation another registered (or still closing) session shows or is
  // opening; otherwise `asker`'s session counts as showing it until the
  // hold is released. The registry must be owned by a shared pointer.
  [[nodiscard]] std::expected<std::shared_ptr<void>, std::string> open_for(const state::StateManager* asker,
                                                                           const util::Uuid& convo);
  // Once per successful attach, with what it returned.
  void detach(const std::shared_ptr<RegisteredSession>& session);
  // Ends the live session showing `convo` unless a turn runs in it.
  KillOutcome kill(const util::Uuid& convo);
  // Ends every session that was idle (no socket, no turn, no running
  // background process) at an earlier pass at least `ttl` before `now`.
  void reap(std::chrono::steady_clock::duration ttl,
            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  [[nodiscard]] std::set<util::Uuid> active_ids() const;
  [[nodiscard]] std::set<util::Uuid> running_ids() const;
  [[nodiscard]] std::optional<std::filesystem::path> cwd_of(const util::Uuid& convo) const;
  [[nodiscard]] std::size_t size() const;

 private:
  // The entry showing `convo`; callers hold mu_.
  [[nodiscard]] std::shared_ptr<RegisteredSession> find_locked(const util::Uuid& convo) const;

  SessionFactory factory_;
  mutable std::mutex mu_;  // guards sessions_ and closing_; taken before any session lock
  std::vector<std::shared_ptr<RegisteredSession>> sessions_;
  // Killed or reaped sessions that still have holders: until they are gone
  // their conversation is not opened again.
  std::vector<std::weak_ptr<RegisteredSession>> closing_;
};

}  // namespace corvane::webserver
