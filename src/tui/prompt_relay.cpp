/*
 * Passes texts to the session's chat, or queues them under the mutex until attach() supplies a
 * session.
 */
#include "tui/prompt_relay.h"

#include "state/state_manager.h"
#include "util/text.h"

namespace corvane::tui {

void PromptRelay::say(std::string_view text) {
  std::string row(util::trim_whitespace(text));
  if (row.empty()) return;
  std::shared_ptr<state::StateManager> state;
  {
    std::lock_guard lock(mu_);
    if (!state_) {
      held_.push_back(std::move(row));
      return;
    }
    // The copy keeps the session alive after unlocking, so the chat is called without holding
    // `mu_`.
    state = state_;
  }
  state->chat().add_system_message(std::move(row));
}

void PromptRelay::attach(std::shared_ptr<state::StateManager> state) {
  std::vector<std::string> held;
  {
    std::lock_guard lock(mu_);
    state_ = state;
    // A null state leaves the queue untouched.
    if (state) held.swap(held_);
  }
  for (auto& row : held) state->chat().add_system_message(std::move(row));
}

}  // namespace corvane::tui
