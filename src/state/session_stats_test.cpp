#include "state/session_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::state {
namespace {

std::vector<std::string> names(const SortedLanes& lanes) {
  std::vector<std::string> out;
  for (const auto& [name, lane] : lanes) out.push_back(name);
  return out;
}

TEST(StateSessionStats, RequestsAddUpPerLaneAndTheContextSizeFollowsTheOrchestrator) {
  SessionStats stats;
  stats.add_request("orchestrator", 1000, 50, 0, 0.0);
  stats.add_request("orchestrator", 1200, 80, 0, 0.5);
  stats.add_request("researcher", 300, 20, 0, 0.25);  // replaces the totals, not the context size
  stats.add_request("Orchestrator", 900, 9, 0, 0.0);  // an ordinary lane
  EXPECT_EQ(stats.total_input_tokens, 900u);
  EXPECT_EQ(stats.total_output_tokens, 9u);
  EXPECT_EQ(stats.total_api_calls, 4u);
  EXPECT_EQ(stats.total_cost, 0.75);
  EXPECT_EQ(stats.last_orchestrator_input_tokens, 1200u);
  EXPECT_EQ(stats.requests.size(), 4u);
  EXPECT_EQ(stats.lanes.at("orchestrator"), (LaneStats{2200, 130, 2, 0.5}));

  // A response measured under an older generation counts everywhere but
  // the context size; an equal generation sets it.
  stats.generation = 3;
  stats.add_request("orchestrator", 5000, 1, 2, 0.0);
  EXPECT_EQ(stats.last_orchestrator_input_tokens, 1200u);
  EXPECT_EQ(stats.lanes.at("orchestrator").api_calls, 3u);
  stats.add_request("orchestrator", 700, 1, 3, 0.0);
  EXPECT_EQ(stats.last_orchestrator_input_tokens, 700u);

  stats.reset();
  SessionStats fresh;
  fresh.generation = 4;
  EXPECT_EQ(stats, fresh);
}

TEST(StateSessionStats, LaneOrder) {
  const std::vector<std::vector<std::string>> cases[] = {
      {{"zeta", "orchestrator", "alpha", "Beta"}, {"orchestrator", "Beta", "alpha", "zeta"}},
      {{"reviewer", "Planner", "planner", "orchestrator"}, {"orchestrator", "Planner", "planner", "reviewer"}},
      {{"abc", "ab", "Orchestrator"}, {"Orchestrator", "ab", "abc"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SessionStats stats;
    for (const auto& lane : c[0]) stats.add_request(lane, 1, 1, 0, 0.0);
    EXPECT_EQ(names(stats.lanes_sorted()), c[1]);
  }
}

TEST(StateSessionStats, RestoringLanesReplacesThemAndTheLaterEntryWins) {
  SessionStats stats;
  stats.add_request("gone", 1, 1, 0, 0.0);
  const std::vector<storage::LaneMetadata> stored = {
      {"orchestrator", 10, 1, 10, 0.0}, {"a", 1, 1, 1, 0.0}, {"orchestrator", 30, 3, 3, 1.5}};
  stats.restore_lanes(stored);
  EXPECT_EQ(stats.lanes_sorted(), (SortedLanes{{"orchestrator", {30, 3, 3, 1.5}}, {"a", {1, 1, 1, 0.0}}}));
  EXPECT_EQ(stats.total_api_calls, 1u);  // nothing else changes
  EXPECT_EQ(lane_metadata(stats.lanes_sorted()),
            (std::vector<storage::LaneMetadata>{{"orchestrator", 30, 3, 3, 1.5}, {"a", 1, 1, 1, 0.0}}));
  stats.restore_lanes({});
  EXPECT_TRUE(stats.lanes.empty());
}

TEST(StateSessionStats, LaneRowsNameTheSelectedAgentsSubAgentModels) {
  config::ProfileInfo work;
  work.name = "work";
  work.agents.push_back(config::AgentInfo{"writer", "sonnet", {{"researcher", "opus", false}}});
  work.agents.push_back(config::AgentInfo{"coder", "sonnet", {{"researcher", "haiku", false}}});
  const std::vector<config::ProfileInfo> catalog = {work};
  const SortedLanes lanes = {{"orchestrator", {1, 2, 3, 0.5}}, {"researcher", {4, 5, 6, 0.0}}};

  struct Case {
    config::Selection selection;
    std::string researcher_model;
  };
  const Case cases[] = {
      {{"work", "coder", {}}, "haiku"},
      {{"work", "writer", {}}, "opus"},
      {{"work", "nobody", {}}, ""},
      {{"home", "coder", {}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection.agent + "@" + c.selection.profile);
    EXPECT_EQ(lane_rows(lanes, catalog, c.selection, "sonnet-alias"),
              (std::vector<ui::LaneStat>{{"orchestrator", 1, 2, 3, "sonnet-alias", 0.5},
                                         {"researcher", 4, 5, 6, c.researcher_model, 0.0}}));
  }
}

}  // namespace
}  // namespace corvane::state
