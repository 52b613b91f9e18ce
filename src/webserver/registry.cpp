/*
 * Keeps the list of live web sessions and decides whether a caller asking for a conversation joins
 * a session, gets a new one or is refused. attach puts an entry in sessions_; kill and reap move
 * it to closing_, whose weak references block its conversation until the last holder lets go.
 * Lookups by conversation share one test, shows, and run under mu_ together with the change that
 * depends on them.
 */
#include "webserver/registry.h"

#include <algorithm>

#include "log/log.h"
#include "ui/ui_action.h"

namespace corvane::webserver {
namespace {

constexpr std::string_view kTarget = "corvane::web";

void send_exit(RegisteredSession& entry) {
  // A session already gone has nothing left to end.
  (void)entry.session.send(ui::UiAction{ui::UiAction::Command{"/exit"}});
}

bool shows(const RegisteredSession& entry, const util::Uuid& convo) {
  return entry.opening == convo || entry.session.state->conversations().get_current_conversation_id() == convo;
}

}  // namespace

std::string_view to_string(KillOutcome outcome) {
  switch (outcome) {
    case KillOutcome::Killed: return "Killed";
    case KillOutcome::Running: return "Running";
    case KillOutcome::NotLive: return "NotLive";
  }
  return "NotLive";
}

SessionRegistry::SessionRegistry(SessionFactory factory) : factory_(std::move(factory)) {}

std::shared_ptr<RegisteredSession> SessionRegistry::find_locked(const util::Uuid& convo) const {
  for (const auto& entry : sessions_) {
    if (shows(*entry, convo)) return entry;
  }
  return nullptr;
}

std::expected<std::shared_ptr<RegisteredSession>, std::string> SessionRegistry::attach(
    const std::optional<util::Uuid>& convo) {
  std::lock_guard lock(mu_);
  if (convo) {
    if (auto entry = find_locked(*convo)) {
      entry->sockets.fetch_add(1);
      return entry;
    }
    std::erase_if(closing_, [](const auto& w) { return w.expired(); });
    for (const auto& weak : closing_) {
      auto old = weak.lock();
      if (old && shows(*old, *convo)) {
        return std::unexpected(std::string("the conversation's previous session is still closing — try again"));
      }
    }
  }
  // The factory runs with mu_ held: when two sockets ask for the same stored conversation, the
  // second waits and then finds the first one's entry instead of assembling another session.
  auto made = factory_(convo);
  if (!made) return std::unexpected(std::move(made.error()));
  auto entry = std::make_shared<RegisteredSession>(std::move(*made));
  // Counted before mu_ is released, so a reap pass can't see the new entry without its socket.
  entry->sockets.store(1);
  sessions_.push_back(entry);
  return entry;
}

std::expected<std::shared_ptr<void>, std::string> SessionRegistry::open_for(const state::StateManager* asker,
                                                                            const util::Uuid& convo) {
  std::lock_guard lock(mu_);
  std::shared_ptr<RegisteredSession> self;
  for (const auto& entry : sessions_) {
    if (entry->session.state.get() == asker) {
      self = entry;
    } else if (shows(*entry, convo)) {
      return std::unexpected(std::string(
          "This conversation is live in another session — open it from the conversation list to join that session."));
    }
  }
  for (const auto& weak : closing_) {
    auto old = weak.lock();
    if (old && old.get() != self.get() && shows(*old, convo)) {
      return std::unexpected(std::string("the conversation's previous session is still closing — try again"));
    }
  }
  // An asker that is not registered gets an empty hold: a success with nothing to release.
  if (!self) return std::shared_ptr<void>();
  self->opening = convo;
  // The pointer is null, yet the deleter runs when the last copy goes and clears opening. Its weak
  // references keep neither registry nor session alive. It locks mu_, so a hold must not be
  // released while that mutex is held.
  return std::shared_ptr<void>(nullptr, [registry = weak_from_this(), entry = std::weak_ptr(self)](void*) {
    auto r = registry.lock();
    auto e = entry.lock();
    if (!r || !e) return;
    std::lock_guard lock(r->mu_);
    e->opening.reset();
  });
}

void SessionRegistry::detach(const std::shared_ptr<RegisteredSession>& session) {
  // mu_ makes the test and the decrement one step among detaches; below zero the unsigned count
  // would wrap and the session would look busy to reap.
  std::lock_guard lock(mu_);
  // The very entry attached to, whether or not it is still registered.
  if (session->sockets.load() > 0) session->sockets.fetch_sub(1);
}

KillOutcome SessionRegistry::kill(const util::Uuid& convo) {
  KillOutcome outcome = KillOutcome::NotLive;
  std::shared_ptr<RegisteredSession> gone;  // released after the lock
  {
    std::lock_guard lock(mu_);
    if (auto entry = find_locked(convo)) {
      if (entry->session.state->turns().is_running()) {
        outcome = KillOutcome::Running;
      } else {
        std::erase(sessions_, entry);
        // Noted in closing_ under the same lock that removed it, so no attach finds the
        // conversation free in between.
        closing_.push_back(entry);
        send_exit(*entry);
        gone = std::move(entry);
        outcome = KillOutcome::Killed;
      }
    }
  }
  log::warn(kTarget, "kill_session convo={} outcome={}", convo.to_string(), to_string(outcome));
  return outcome;
}

void SessionRegistry::reap(std::chrono::steady_clock::duration ttl, std::chrono::steady_clock::time_point now) {
  std::vector<std::shared_ptr<RegisteredSession>> gone;  // released after the lock
  {
    std::lock_guard lock(mu_);
    for (const auto& entry : sessions_) {
      // With a ttl of 600 s, a pass at t0 that first finds the entry idle only notes the time; one
      // at t0+599 s leaves it and one at t0+600 s collects it. A pass that finds it busy clears
      // the mark.
      const bool busy = entry->session.state->turns().is_running() ||
                        entry->session.state->bg().bg_running_count() > 0 || entry->sockets.load() > 0;
      std::lock_guard idle(entry->idle_mu);
      if (busy) {
        entry->idle_since.reset();
      } else if (!entry->idle_since) {
        entry->idle_since = now;
      } else if (now - *entry->idle_since >= ttl) {
        gone.push_back(entry);
      }
    }
    for (const auto& entry : gone) {
      std::erase(sessions_, entry);
      closing_.push_back(entry);
      send_exit(*entry);
    }
  }
}

std::set<util::Uuid> SessionRegistry::active_ids() const {
  std::set<util::Uuid> ids;
  std::lock_guard lock(mu_);
  // Goes by the current conversation alone: one still being opened is not listed, though
  // find_locked would match it.
  for (const auto& entry : sessions_) {
    if (auto id = entry->session.state->conversations().get_current_conversation_id()) ids.insert(*id);
  }
  return ids;
}

std::set<util::Uuid> SessionRegistry::running_ids() const {
  std::set<util::Uuid> ids;
  std::lock_guard lock(mu_);
  for (const auto& entry : sessions_) {
    if (!entry->session.state->turns().is_running()) continue;
    if (auto id = entry->session.state->conversations().get_current_conversation_id()) ids.insert(*id);
  }
  return ids;
}

std::optional<std::filesystem::path> SessionRegistry::cwd_of(const util::Uuid& convo) const {
  std::lock_guard lock(mu_);
  if (auto entry = find_locked(convo)) return entry->session.state->facts().session_cwd();
  return std::nullopt;
}

std::size_t SessionRegistry::size() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

}  // namespace corvane::webserver
