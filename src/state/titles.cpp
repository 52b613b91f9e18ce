// Definitive conversation titles, asked of the title model in a task of
// their own so that no turn waits for them.
#include "state/titles.h"

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "log/log.h"
#include "state/conversation_title.h"
#include "state/conversations.h"
#include "state/state_clock.h"
#include "state/state_log.h"
#include "util/text.h"

namespace corvane::state {

void Titles::init_title_model(std::shared_ptr<const CompactionModel> model) {
  std::shared_ptr<const CompactionModel> old;  // released outside the lock
  std::lock_guard lock(title_mu_);
  old = std::exchange(title_model_, std::move(model));
}

std::shared_ptr<const CompactionModel> Titles::get_title_model() const {
  std::lock_guard lock(title_mu_);
  return title_model_;
}

void Titles::maybe_generate_title() {
  const std::optional<util::Uuid> id = conversations_.with_record([](const storage::Conversation* record) {
    if (record == nullptr || (record->title && !record->title_provisional)) return std::optional<util::Uuid>();
    return std::optional(record->id);
  });
  if (!id) return;
  std::shared_ptr<const CompactionModel> model = get_title_model();
  std::weak_ptr<Titles> self = self_;
  if (!model || self.expired() || !executor_) return;
  // The rows are shared, so only their list is taken under the lock; the
  // texts are copied after it.
  const ui::ChatRows rows = session_.read([](const ui::AppState& s) { return s.chat.messages; });
  if (!enough_for_title(rows)) return;
  const std::vector<TitlePair> pairs = title_pairs(rows);
  {
    // One request per conversation at a time: a turn's end and the next
    // message would otherwise each start one, and a slow model pile them up.
    std::lock_guard lock(title_mu_);
    if (!titles_in_flight_.insert(*id).second) return;
  }
  runtime::spawn(*executor_, run_title_task(std::move(self), std::move(model), *id, title_prompt(pairs)));
}

runtime::Awaitable<void> Titles::run_title_task(std::weak_ptr<Titles> self,
                                                std::shared_ptr<const CompactionModel> model, util::Uuid id,
                                                std::string prompt) {
  // Lets the next title request of this conversation start however the
  // task ends: reply, failure, or the runtime destroying it unfinished.
  struct InFlight {
    std::weak_ptr<Titles> titles;
    util::Uuid id;
    ~InFlight() {
      if (auto alive = titles.lock()) alive->title_finished(id);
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
  if (auto titles = self.lock()) titles->apply_definitive_title(id, std::move(title));
}

void Titles::title_finished(const util::Uuid& id) {
  std::lock_guard lock(title_mu_);
  titles_in_flight_.erase(id);
}

void Titles::apply_definitive_title(const util::Uuid& id, std::string title) {
  const bool applied = conversations_.with_record([&](storage::Conversation* record) {
    if (record == nullptr) return false;
    if (record->id != id) {
      log::debug(kLogTarget, "Dropping generated title for stale conversation {}; slot is now {}", id.to_string(),
                 record->id.to_string());
      return false;
    }
    // A rename by the user, or an earlier title, won.
    if (record->title && !record->title_provisional) return false;
    record->title = std::move(title);
    record->title_provisional = false;
    record->updated_at = utc_now(clock_);
    return true;
  });
  if (!applied) return;
  conversations_.save_conversation();
  conversations_.mirror_conversation_to_state();
}

}  // namespace corvane::state
