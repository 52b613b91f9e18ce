// Publication of the session's UI state.
#include "state/session_state.h"

#include <memory>

namespace corvane::state {

void SessionState::publish_locked() {
  // Counts the publication even when nobody subscribes.
  revision_.fetch_add(1);
  std::lock_guard lock(subscribers_mu_);
  if (subscribers_.empty()) return;
  // One copy serves every queue; state_ itself is not touched by the thinking switch.
  auto copy = std::make_shared<ui::AppState>(state_);
  mark_thinking_shown(*copy);
  const ui::SharedAppState snapshot = std::move(copy);
  // A full or abandoned queue is dropped rather than waited for; its
  // receiver still gets what is already queued.
  std::erase_if(subscribers_, [&](auto& tx) { return !tx.try_send(snapshot); });
}

SessionState::Hold SessionState::hold_publications() {
  // The write lock waits out a change in progress, so a hold cannot begin between a publisher's
  // look at holds_ and its snapshot.
  std::unique_lock lock(state_mu_);
  holds_.fetch_add(1);
  return Hold(*this);
}

void SessionState::release_hold() {
  std::unique_lock lock(state_mu_);
  // fetch_sub gives the count before the step: with two holds the first to end sees 2 and leaves,
  // the last sees 1 and goes on.
  if (holds_.fetch_sub(1) > 1) return;
  if (held_change_.exchange(false)) publish_locked();
}

void SessionState::mark_thinking_shown(ui::AppState& copy) const {
  copy.chat.messages.show_thinking(display_reasoning_.load());
}

runtime::Receiver<ui::SharedAppState> SessionState::subscribe() {
  auto [tx, rx] = runtime::bounded_channel<ui::SharedAppState>(kSubscriberQueueCapacity);
  auto copy = std::make_shared<ui::AppState>(get_state());
  mark_thinking_shown(*copy);
  (void)tx.try_send(std::move(copy));
  std::lock_guard lock(subscribers_mu_);
  subscribers_.push_back(std::move(tx));
  return std::move(rx);
}

ui::AppState SessionState::get_state() const {
  std::shared_lock lock(state_mu_);
  return state_;
}

}  // namespace corvane::state
