// The session's statistics: the requests and tokens per lane and the main
// agent's context size, shared with the main agent's prompt hook, shown in
// the UI state and saved with the conversation.
//
// Threads: any thread. The statistics' own mutex (SharedSessionStats::mu)
// is taken alone, or inside the session state's lock and the current
// record's lock when a conversation is saved or opened (chat_log.h); it is
// released before the UI state is changed.
#pragma once

#include <cstdint>
#include <memory>

#include "state/session_state.h"
#include "state/session_stats.h"
#include "storage/conversation.h"

namespace corvane::state {

class UsageStats {
 public:
  explicit UsageStats(SessionState& session) : session_(session), stats_(std::make_shared<SharedSessionStats>()) {}
  UsageStats(const UsageStats&) = delete;
  UsageStats& operator=(const UsageStats&) = delete;

  // One model request's usage, under the sub-agent's role or
  // "orchestrator"; then the UI statistics follow.
  void add_request(const storage::MessageSource& source, std::uint64_t input_tokens, std::uint64_t output_tokens,
                   std::uint64_t generation, double cost);
  void sync_stats_to_ui();
  // Publishes the figures only when they differ from those shown.
  void sync_stats_to_ui_if_changed();
  // Shows the figures with the next publication, for a caller whose own
  // change follows at once (the main agent's completion is followed by its
  // tool call or its reply): one state carries both.
  void show_stats_unpublished();
  [[nodiscard]] SessionStats get_stats() const;
  void reset_stats();
  // The main agent's latest input tokens, 0 when none is known.
  [[nodiscard]] std::uint64_t current_input_tokens() const;
  // The statistics the main agent's prompt hook records into.
  [[nodiscard]] const std::shared_ptr<SharedSessionStats>& shared() const { return stats_; }

  // For a save: the figures the conversation file keeps.
  void write_metadata(storage::ConversationMetadata& metadata) const;
  // For an opened conversation: its figures replace the session's; the
  // caller shows the view in the same change. Publishes nothing.
  [[nodiscard]] StatsView restore(const storage::ConversationMetadata& metadata);
  // After a compaction (SessionStats::restart_after_compaction); shown.
  void restart_after_compaction();

 private:
  SessionState& session_;
  const std::shared_ptr<SharedSessionStats> stats_;
};

}  // namespace corvane::state
