// Definitive conversation titles, asked of the title model in a task of
// their own so that no turn waits for them. A conversation is untitled,
// provisionally titled (from its first user message) or definitively titled
// (by the title model or a rename); it never moves back.
//
// Threads: any thread. title_mu_ guards the model and the conversations
// whose title task is in flight; it is taken alone.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "runtime/clock.h"
#include "runtime/task.h"
#include "state/compaction_model.h"
#include "state/session_state.h"
#include "util/uuid.h"

namespace corvane::state {

class Conversations;

class Titles {
 public:
  // No executor: title tasks never start.
  Titles(SessionState& session, Conversations& conversations, const runtime::Clock& clock,
         std::optional<boost::asio::any_io_executor> executor)
      : session_(session), conversations_(conversations), clock_(clock), executor_(std::move(executor)) {}
  Titles(const Titles&) = delete;
  Titles& operator=(const Titles&) = delete;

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

 private:
  friend class StateManager;  // sets self_
  void title_finished(const util::Uuid& id);
  static runtime::Awaitable<void> run_title_task(std::weak_ptr<Titles> self,
                                                 std::shared_ptr<const CompactionModel> model, util::Uuid id,
                                                 std::string prompt);

  SessionState& session_;
  Conversations& conversations_;
  const runtime::Clock& clock_;
  const std::optional<boost::asio::any_io_executor> executor_;
  // This part as its owner shares it; title tasks hold it weakly.
  std::weak_ptr<Titles> self_;

  mutable std::mutex title_mu_;
  std::shared_ptr<const CompactionModel> title_model_;  // guarded by title_mu_
  std::unordered_set<util::Uuid> titles_in_flight_;     // guarded by title_mu_
};

}  // namespace corvane::state
