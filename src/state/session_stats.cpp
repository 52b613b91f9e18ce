/*
 * Keeps a session's token, call and cost figures, overall and per lane, and turns them into what
 * the UI shows and what is stored. Requests come in through add_request(); StatsView::of() takes a
 * plain copy of the figures, and show_stats() writes it into the UI state. Resetting, restoring
 * and compacting each raise the generation, by which late requests are told from current ones.
 * Nothing here takes a lock, so the caller must guard a shared SessionStats.
 */
#include "state/session_stats.h"

#include <algorithm>

#include "ui/app_state.h"

namespace corvane::state {

// The lane adds up its tokens, while the two token totals take the latest request's figures: after
// inputs of 40 and 50 on one lane, the lane has 90 and total_input_tokens is 50.
void SessionStats::add_request(std::string_view lane, std::uint64_t input_tokens, std::uint64_t output_tokens,
                               std::uint64_t request_generation, double cost) {
  total_input_tokens = input_tokens;
  total_output_tokens = output_tokens;
  ++total_api_calls;
  total_cost += cost;
  requests.push_back(RequestUsage{input_tokens, output_tokens, cost});
  auto it = lanes.find(lane);
  if (it == lanes.end()) it = lanes.emplace(std::string(lane), LaneStats{}).first;
  it->second.input_tokens += input_tokens;
  it->second.output_tokens += output_tokens;
  it->second.api_calls += 1;
  it->second.cost += cost;
  // A request begun before a reset or compaction has an older generation (0 against 1, say). It
  // still counts above, but must not bring back the old context size.
  if (lane == kOrchestratorLane && request_generation >= generation) last_orchestrator_input_tokens = input_tokens;
}

SortedLanes SessionStats::lanes_sorted() const {
  // The map already holds byte order; only the orchestrator moves up.
  SortedLanes out(lanes.begin(), lanes.end());
  // Stable, so the other lanes keep their order; a plain partition could shuffle them.
  std::stable_partition(out.begin(), out.end(), [](const auto& lane) { return lane.first == kOrchestratorLane; });
  return out;
}

void SessionStats::restore_lanes(std::span<const storage::LaneMetadata> stored) {
  std::map<std::string, LaneStats, std::less<>> restored;
  for (const auto& lane : stored) {
    // Of two stored rows with the same lane name, the later wins.
    restored.insert_or_assign(lane.lane, LaneStats{lane.input_tokens, lane.output_tokens, lane.api_calls, lane.cost});
  }
  lanes = std::move(restored);
}

void SessionStats::reset() {
  requests.clear();
  lanes.clear();
  total_input_tokens = 0;
  total_output_tokens = 0;
  total_api_calls = 0;
  total_cost = 0.0;
  last_orchestrator_input_tokens.reset();
  // Raised, not zeroed, so requests still under way stay recognisable as old.
  ++generation;
}

void SessionStats::restore(const storage::ConversationMetadata& stored) {
  requests.clear();
  // The stored totals become a single entry; a conversation without tokens or calls starts with an
  // empty list.
  if (stored.total_input_tokens != 0 || stored.total_output_tokens != 0 || stored.total_api_calls != 0) {
    requests.push_back(RequestUsage{stored.total_input_tokens, stored.total_output_tokens, stored.total_cost});
  }
  total_input_tokens = stored.total_input_tokens;
  total_output_tokens = stored.total_output_tokens;
  total_api_calls = stored.total_api_calls;
  total_cost = stored.total_cost;
  // Without a stored orchestrator figure, the total input stands in for the context size.
  last_orchestrator_input_tokens = stored.last_orchestrator_input_tokens.value_or(stored.total_input_tokens);
  ++generation;
  restore_lanes(stored.lanes);
}

// Lanes, calls, cost and output stay; the context size is unknown until the orchestrator's next
// request.
void SessionStats::restart_after_compaction() {
  requests.push_back(RequestUsage{});
  total_input_tokens = 0;
  last_orchestrator_input_tokens.reset();
  ++generation;
}

StatsView StatsView::of(const SessionStats& stats) {
  // An unknown context size is shown as 0.
  return StatsView{stats.lanes_sorted(),     stats.last_orchestrator_input_tokens.value_or(0),
                   stats.total_input_tokens, stats.total_output_tokens,
                   stats.total_api_calls,    stats.total_cost};
}

void show_stats(ui::AppState& state, const StatsView& view) {
  state.stats.total_input_tokens = view.input_tokens;
  state.stats.total_output_tokens = view.output_tokens;
  state.stats.total_api_calls = view.api_calls;
  state.stats.total_cost = view.cost;
  // Models are looked up now, from the state's own catalog, selection and alias; a later
  // set_catalog() leaves these rows as they are.
  state.stats.lanes = lane_rows(view.lanes, state.catalog, state.selection, state.stats.model_alias);
  state.context.current_usage = view.context_size;
}

std::vector<storage::LaneMetadata> lane_metadata(const SortedLanes& lanes) {
  std::vector<storage::LaneMetadata> out;
  out.reserve(lanes.size());
  for (const auto& [name, lane] : lanes) {
    out.push_back(storage::LaneMetadata{name, lane.input_tokens, lane.output_tokens, lane.api_calls, lane.cost});
  }
  return out;
}

std::vector<ui::LaneStat> lane_rows(const SortedLanes& lanes, std::span<const config::ProfileInfo> catalog,
                                    const config::Selection& selection, std::string_view model_alias) {
  // Stays null when the selected profile or agent is not in the catalog; lanes other than the
  // orchestrator's then get an empty model, as does a lane naming no known subagent.
  const std::vector<config::SubagentInfo>* subagents = nullptr;
  const auto profile = std::ranges::find(catalog, selection.profile, &config::ProfileInfo::name);
  if (profile != catalog.end()) {
    const auto agent = std::ranges::find(profile->agents, selection.agent, &config::AgentInfo::name);
    if (agent != profile->agents.end()) subagents = &agent->subagents;
  }
  std::vector<ui::LaneStat> rows;
  rows.reserve(lanes.size());
  for (const auto& [name, lane] : lanes) {
    std::string model;
    if (name == kOrchestratorLane) {
      model = model_alias;
    } else if (subagents != nullptr) {
      const auto sub = std::ranges::find(*subagents, name, &config::SubagentInfo::name);
      if (sub != subagents->end()) model = sub->model;
    }
    rows.push_back(
        ui::LaneStat{name, lane.input_tokens, lane.output_tokens, lane.api_calls, std::move(model), lane.cost});
  }
  return rows;
}

}  // namespace corvane::state
