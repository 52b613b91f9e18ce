// The session's statistics.
#include "state/usage_stats.h"

#include <mutex>
#include <string_view>

namespace corvane::state {

// The request is counted under the lock, and the lock's block ends before the UI sync, because
// view_of() takes the same mutex again.
void UsageStats::add_request(const storage::MessageSource& source, std::uint64_t input_tokens,
                             std::uint64_t output_tokens, std::uint64_t generation, double cost) {
  // The view points into `source`, which outlives the call; a sub-agent's lane is its role.
  const std::string_view lane =
      source.kind == storage::MessageSource::Kind::SubAgent ? std::string_view(source.role) : kOrchestratorLane;
  {
    std::lock_guard lock(stats_->mu);
    stats_->stats.add_request(lane, input_tokens, output_tokens, generation, cost);
  }
  sync_stats_to_ui();
}

namespace {

// Copies the figures out under the lock, so the callers change the UI state without holding it.
StatsView view_of(SharedSessionStats& shared) {
  std::lock_guard lock(shared.mu);
  return StatsView::of(shared.stats);
}

}  // namespace

void UsageStats::sync_stats_to_ui() {
  const StatsView view = view_of(*stats_);
  session_.mutate([&](ui::AppState& s) { show_stats(s, view); });
}

void UsageStats::sync_stats_to_ui_if_changed() {
  const StatsView view = view_of(*stats_);
  session_.mutate_if([&](ui::AppState& s) {
    // Copies of the shown figures are kept to compare after the update; the context usage lies
    // outside `stats` and needs its own comparison. Returning false means nothing changed.
    const ui::SessionState shown = s.stats;
    const std::uint64_t usage = s.context.current_usage;
    show_stats(s, view);
    return !(s.stats == shown) || s.context.current_usage != usage;
  });
}

void UsageStats::show_stats_unpublished() {
  const StatsView view = view_of(*stats_);
  session_.edit_unpublished([&](ui::AppState& s) { show_stats(s, view); });
}

SessionStats UsageStats::get_stats() const {
  std::lock_guard lock(stats_->mu);
  return stats_->stats;
}

void UsageStats::reset_stats() {
  {
    std::lock_guard lock(stats_->mu);
    stats_->stats.reset();
  }
  sync_stats_to_ui();
}

std::uint64_t UsageStats::current_input_tokens() const {
  std::lock_guard lock(stats_->mu);
  // A result of 0 can therefore also mean that no count is known yet.
  return stats_->stats.last_orchestrator_input_tokens.value_or(0);
}

void UsageStats::write_metadata(storage::ConversationMetadata& metadata) const {
  // Held over the whole copy, so totals and lanes belong to the same moment.
  std::lock_guard lock(stats_->mu);
  const SessionStats& stats = stats_->stats;
  metadata.total_input_tokens = stats.total_input_tokens;
  metadata.total_output_tokens = stats.total_output_tokens;
  metadata.total_api_calls = stats.total_api_calls;
  metadata.total_cost = stats.total_cost;
  metadata.last_orchestrator_input_tokens = stats.last_orchestrator_input_tokens;
  metadata.lanes = lane_metadata(stats.lanes_sorted());
}

StatsView UsageStats::restore(const storage::ConversationMetadata& metadata) {
  // One lock covers both steps, so no request can be counted between the restore and the view.
  std::lock_guard lock(stats_->mu);
  stats_->stats.restore(metadata);
  return StatsView::of(stats_->stats);
}

void UsageStats::restart_after_compaction() {
  {
    std::lock_guard lock(stats_->mu);
    stats_->stats.restart_after_compaction();
  }
  sync_stats_to_ui();
}

}  // namespace corvane::state
