// The manager's construction and what it does across its parts.
#include "state/state_manager.h"

#include <utility>

namespace corvane::state {

namespace {

// Nobody can subscribe yet: no publication.
ui::AppState initial_state(const UploadStore& uploads) {
  ui::AppState state;
  state.upload_limits = uploads.limits;
  return state;
}

}  // namespace

std::shared_ptr<StateManager> StateManager::create(Options options) {
  // Not make_shared: the constructor is private.
  auto manager = std::shared_ptr<StateManager>(new StateManager(std::move(options)));
  manager->turns_.self_ = std::shared_ptr<TurnControl>(manager, &manager->turns_);
  manager->titles_.self_ = std::shared_ptr<Titles>(manager, &manager->titles_);
  return manager;
}

StateManager::StateManager(Options options)
    : clock_(*options.clock), uploads_(std::move(options.uploads)), session_(initial_state(uploads_)), facts_(session_),
      stats_(session_), todo_(session_, clock_), shell_(session_, clock_),
      bg_(session_, clock_, std::move(options.bg_registry)),
      conversations_(Conversations::Parts{session_, chat_, todo_, stats_, bg_, shell_}, std::move(options.storage),
                     uploads_, clock_),
      chat_(ChatLog::Parts{session_, conversations_, stats_, facts_}, uploads_, clock_),
      turns_(TurnControl::Parts{session_, shell_, conversations_}, clock_, std::move(options.turn_end_tx),
             options.executor),
      titles_(session_, conversations_, clock_, std::move(options.executor)) {}

void StateManager::reset_conversation_state() {
  chat_.clear_chat();
  stats_.reset_stats();
  todo_.clear_all_todos();
  bg_.clear_bg();
  shell_.reset_bash_panel();
}

}  // namespace corvane::state
