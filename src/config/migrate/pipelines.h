// The pipelines of a pre-0.24 file as agents: the single `pipeline`
// section and each entry of the `pipelines` list become one agent whose
// sub-agents are the pipeline's agents. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/migrate/records.h"

namespace corvane::config::migrate {

// Who one pipeline is while its agent is built.
struct Origin {
  std::string name;    // the agent's name, from the pipeline namer
  std::string label;   // "pipelines[{i}].agents" or "pipeline.agents", for error paths
  std::string source;  // the pipeline's old name ("team" for the single section)
};

// The agents of every kept pipeline of `root`, list entries first, then
// the single section (kept only when its `enabled` is true). Names come
// from a namer that has given out `main_name` and reserves every pipeline
// name. Notices: a dropped single section, then per pipeline its rename
// and whether it now gets the built-in persona.
[[nodiscard]] Converted<std::vector<Agent>> pipeline_agents(const Node& root, std::string_view main_name,
                                                            const NodePtr& default_model, const MainPrompt& main_prompt,
                                                            Notes& notes);

[[nodiscard]] Converted<Agent> pipeline_agent(Origin origin, const NodePtr& orchestrator, const NodePtr& agents,
                                              const NodePtr& default_model, const MainPrompt& main_prompt,
                                              Notes& notes);

}  // namespace corvane::config::migrate
