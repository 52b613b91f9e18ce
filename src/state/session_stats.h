// Token and cost statistics of a session's model requests, split into
// lanes: "orchestrator" is the main agent, every other lane a sub-agent
// role. The record has no lock of its own: whoever shares it holds
// SharedSessionStats::mu around every call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/profiles/profile_info.h"
#include "storage/conversation.h"
#include "ui/stats_state.h"

namespace corvane::ui {
struct AppState;
}

namespace corvane::state {

// The main agent's lane. Configurations refuse a sub-agent of this name, so
// the lane never belongs to anyone else.
inline constexpr std::string_view kOrchestratorLane = "orchestrator";

// Sums over one lane's requests.
struct LaneStats {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t api_calls = 0;
  double cost = 0.0;
  [[nodiscard]] bool operator==(const LaneStats&) const = default;
};

struct RequestUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  double cost = 0.0;
  [[nodiscard]] bool operator==(const RequestUsage&) const = default;
};

using SortedLanes = std::vector<std::pair<std::string, LaneStats>>;

struct SessionStats {
  // The main agent's context size: input tokens of its latest request
  // recorded under the current generation.
  std::optional<std::uint64_t> last_orchestrator_input_tokens;
  std::vector<RequestUsage> requests;                   // oldest first
  std::map<std::string, LaneStats, std::less<>> lanes;  // keyed in byte order
  std::uint64_t total_input_tokens = 0;                 // of the latest request, not a sum
  std::uint64_t total_output_tokens = 0;                // of the latest request, not a sum
  std::uint64_t total_api_calls = 0;
  double total_cost = 0.0;
  // Raised by every reset, compaction and conversation load, so a response
  // measured before one of them cannot set the new context size.
  std::uint64_t generation = 0;

  // Records one request under `lane`; the context size follows only for
  // the orchestrator lane and a generation no older than the current one.
  void add_request(std::string_view lane, std::uint64_t input_tokens, std::uint64_t output_tokens,
                   std::uint64_t generation, double cost);
  // "orchestrator" first, then the other lanes in byte order of their names.
  [[nodiscard]] SortedLanes lanes_sorted() const;
  // Replaces the lane map with the stored lanes; a name listed twice keeps
  // its later figures. Nothing else changes.
  void restore_lanes(std::span<const storage::LaneMetadata> stored);
  // Empties requests and lanes, zeroes the totals, forgets the context size
  // and starts a new generation.
  void reset();
  // The figures a stored conversation kept: its totals as one request (none
  // when all are 0), its lanes, and its context size (the stored one, else
  // its input total), in a new generation.
  void restore(const storage::ConversationMetadata& stored);
  // After a compaction: an empty request, no input total, no context size
  // until the next main-agent response, in a new generation.
  void restart_after_compaction();

  [[nodiscard]] bool operator==(const SessionStats&) const = default;
};

// The session's statistics as the state manager and the main agent's
// prompt hook share them.
struct SharedSessionStats {
  std::mutex mu;
  SessionStats stats;  // guarded by mu
};

// What the UI shows of the statistics, copied out under their lock.
struct StatsView {
  SortedLanes lanes;
  std::uint64_t context_size = 0;  // the main agent's last input tokens, 0 when unknown
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t api_calls = 0;
  double cost = 0.0;

  [[nodiscard]] static StatsView of(const SessionStats& stats);
};

// Shows the figures in `state`: totals, lane rows (named after the state's
// catalog, selection and model alias) and the context usage.
void show_stats(ui::AppState& state, const StatsView& view);

// The conversation file's lane list, in the given (sorted) order.
[[nodiscard]] std::vector<storage::LaneMetadata> lane_metadata(const SortedLanes& lanes);

// The UI rows of the sorted lanes. The orchestrator row names `model_alias`;
// a sub-agent row names the model of the sub-agent of that name under the
// selected profile and agent of `catalog` (first match by exact name), or
// nothing when there is none.
[[nodiscard]] std::vector<ui::LaneStat> lane_rows(const SortedLanes& lanes,
                                                  std::span<const config::ProfileInfo> catalog,
                                                  const config::Selection& selection, std::string_view model_alias);

}  // namespace corvane::state
