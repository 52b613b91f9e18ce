// The session's UI state and its publication: the one AppState of a
// session, the lock that guards it, the subscribers it is offered to and the
// revision count. Every part of the session's state (state_manager.h owns
// them) changes the AppState only through mutate() and is read through
// read(), so each change is published as one snapshot.
//
// Threads: any thread. state_mu_ is a reader-writer lock held for one short
// step, never across a wait; subscribers_mu_ is taken inside it by a
// publication, which only offers the snapshot to each queue. A part may take
// its own lock inside mutate() or read() (its header says so); nothing takes
// state_mu_ while holding a part's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "runtime/mpsc.h"
#include "ui/app_state.h"

namespace corvane::state {

inline constexpr std::size_t kSubscriberQueueCapacity = 64;

class SessionState {
 public:
  explicit SessionState(ui::AppState initial) : state_(std::move(initial)) {}
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  // Holds publications back while it lives: the changes made meanwhile, by
  // any thread, are published as one state when the last hold ends (none
  // when nothing changed). For changes that belong together (the user's row
  // and the turn's start; the reply and the turn's end), so a subscriber
  // gets one state instead of each step: over stdio each state is a line
  // carrying the whole chat. Hold only across a short step.
  class Hold {
   public:
    Hold(Hold&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (session_ != nullptr) session_->release_hold();
    }

   private:
    friend class SessionState;
    explicit Hold(SessionState& session) : session_(&session) {}
    SessionState* session_;
  };
  [[nodiscard]] Hold hold_publications();

  // A new queue of up to 64 snapshots whose first item is the current
  // state. A subscriber that lets 64 snapshots pile up, or drops its
  // receiver, is removed at the next publication; its queue then ends
  // after the snapshots already in it.
  [[nodiscard]] runtime::Receiver<ui::SharedAppState> subscribe();
  // A copy (sharing the chat rows), thinking blocks shown (published
  // copies write none unless display_reasoning is on).
  [[nodiscard]] ui::AppState get_state() const;
  // Publications so far (and changes counted by bump_revision); read
  // without a lock.
  [[nodiscard]] std::uint64_t revision() const { return revision_.load(); }
  // Takes effect at the next publication.
  void set_display_reasoning(bool on) { display_reasoning_.store(on); }

  // Publishes after `change` edits the state under the write lock.
  template <class F>
  void mutate(F&& change) {
    std::unique_lock lock(state_mu_);
    change(state_);
    publish_or_hold_locked();
  }
  // Publishes only when `change` (under the write lock) returns true.
  template <class F>
  bool mutate_if(F&& change) {
    std::unique_lock lock(state_mu_);
    if (!change(state_)) return false;
    publish_or_hold_locked();
    return true;
  }
  // Edits the state under the write lock without publishing: the change
  // rides with the next publication.
  template <class F>
  void edit_unpublished(F&& change) {
    std::unique_lock lock(state_mu_);
    change(state_);
  }
  // Whatever `look` returns, under the read lock.
  template <class F>
  auto read(F&& look) const {
    std::shared_lock lock(state_mu_);
    return look(static_cast<const ui::AppState&>(state_));
  }
  // Publishes the state as it is.
  void publish() {
    std::shared_lock lock(state_mu_);
    publish_or_hold_locked();
  }
  // Counts a change that subscribers get with the next publication.
  void bump_revision() { revision_.fetch_add(1); }

 private:
  // REQUIRES: state_mu_ held (either way).
  void publish_locked();
  // Publishes, or leaves the change to the end of the holds. REQUIRES:
  // state_mu_ held (either way).
  void publish_or_hold_locked() {
    if (holds_.load() > 0) {
      held_change_.store(true);
      return;
    }
    publish_locked();
  }
  void release_hold();
  void mark_thinking_shown(ui::AppState& copy) const;

  mutable std::shared_mutex state_mu_;
  ui::AppState state_;  // guarded by state_mu_
  std::atomic<std::uint64_t> revision_{0};
  std::atomic<bool> display_reasoning_{false};
  std::atomic<int> holds_{0};             // changed under state_mu_ held for writing
  std::atomic<bool> held_change_{false};  // a change waits for the holds' end

  std::mutex subscribers_mu_;
  std::vector<runtime::Sender<ui::SharedAppState>> subscribers_;  // guarded by subscribers_mu_
};

}  // namespace corvane::state
