// Definitive conversation titles, asked of the title model in a task of
// their own so that no turn waits for them.
#include <boost/asio/awaitable.hpp>
#include <utility>

#include "log/log.h"
#include "state/conversation_title.h"
#include "state/state_log.h"
#include "state/state_manager.h"
#include "util/text.h"

namespace corvane::state {

void StateManager::init_title_model(std::shared_ptr<const CompactionModel> model) {
  std::shared_ptr<const CompactionModel> old;  // released outside the lock
  std::lock_guard lock(title_mu_);
  old = std::exchange(title_model_, std::move(model));
}

std::shared_ptr<const CompactionModel> StateManager::get_title_model() const {
  std::lock_guard lock(title_mu_);
  return title_model_;
}

void StateManager::maybe_generate_title() {
  util::Uuid id;
  {
    std::lock_guard lock(conversation_mu_);
    if (!conversation_ || (conversation_->title && !conversation_->title_provisional)) return;
    id = conversation_->id;
  }
  std::shared_ptr<const CompactionModel> model = get_title_model();
  std::weak_ptr<StateManager> self = weak_from_this();
  if (!model || self.expired() || !executor_) return;
  std::vector<TitlePair> pairs;
  {
    std::shared_lock lock(state_mu_);
    pairs = title_pairs(state_.chat.messages);
  }
  if (!enough_for_title(pairs)) return;
  {
    // One request per conversation at a time: a turn's end and the next
    // message would otherwise each start one, and a slow model pile them up.
    std::lock_guard lock(title_mu_);
    if (!titles_in_flight_.insert(id).second) return;
  }
  runtime::spawn(*executor_, run_title_task(std::move(self), std::move(model), id, title_prompt(pairs)));
}

runtime::Awaitable<void> StateManager::run_title_task(std::weak_ptr<StateManager> self,
                                                      std::shared_ptr<const CompactionModel> model, util::Uuid id,
                                                      std::string prompt) {
  // Lets the next title request of this conversation start however the
  // task ends: reply, failure, or the runtime destroying it unfinished.
  struct InFlight {
    std::weak_ptr<StateManager> manager;
    util::Uuid id;
    ~InFlight() {
      if (auto alive = manager.lock()) alive->title_finished(id);
    }
  } in_flight{self, id};
  auto reply = co_await model->summarize(std::move(prompt));
  if (!reply) {
    log::warn(kLogTarget, "Failed to generate conversation title: {}", reply.error().to_string());
    co_return;
  }
  std::string title = clamp_title(*reply);
  // A blank title would be definitive and stop titling for good.
  if (title.empty()) {
    log::warn(kLogTarget, "Failed to generate conversation title: the model's reply was blank");
    co_return;
  }
  if (auto manager = self.lock()) manager->apply_definitive_title(id, std::move(title));
}

void StateManager::title_finished(const util::Uuid& id) {
  std::lock_guard lock(title_mu_);
  titles_in_flight_.erase(id);
}

void StateManager::apply_definitive_title(const util::Uuid& id, std::string title) {
  {
    std::lock_guard lock(conversation_mu_);
    if (!conversation_) return;
    if (conversation_->id != id) {
      log::debug(kLogTarget, "Dropping generated title for stale conversation {}; slot is now {}", id.to_string(),
                 conversation_->id.to_string());
      return;
    }
    // A rename by the user, or an earlier title, won.
    if (conversation_->title && !conversation_->title_provisional) return;
    conversation_->title = std::move(title);
    conversation_->title_provisional = false;
    conversation_->updated_at = utc_now();
  }
  save_conversation();
  mirror_conversation_to_state();
}

}  // namespace corvane::state
