/*
 * Converts old pipelines to agents in two passes over the list. The first pass checks and collects
 * all names, the second assigns final names through one Namer and builds each agent with
 * pipeline_agent. The single section goes through the same function after the list, reshaped to
 * look like a list entry. The first error ends the conversion, and notices are added in the order
 * the steps run.
 */
#include "config/migrate/pipelines.h"

#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "config/load/migration_lists.h"
#include "util/expected.h"

namespace corvane::config::migrate {
namespace {

constexpr std::string_view kTeam = "team";

// Two values are the same when they write the same YAML (a quoted and a
// plain "default" are one text).
bool same_value(const Node& a, const Node& b) { return key_text(a) == key_text(b); }

}  // namespace

Converted<Agent> pipeline_agent(Origin origin, const NodePtr& orchestrator, const NodePtr& agents,
                                const NodePtr& default_model, const MainPrompt& main_prompt, Notes& notes) {
  Agent agent;
  agent.name = std::move(origin.name);
  agent.source = std::move(origin.source);
  agent.model = get(orchestrator, "model");
  // The model stays null when neither the orchestrator nor the defaults name one.
  if (!agent.model) agent.model = default_model;
  agent.prompt = get(orchestrator, "prompt");

  // A blank persona counts as missing, so it can neither override the main persona nor suppress
  // the notice below.
  const NodePtr persona = non_blank_value(get(orchestrator, "persona"));
  switch (main_prompt.kind) {
    case MainPrompt::Kind::SystemPrompt:
      // A system prompt wins even over a persona set on the orchestrator, whereas in the Persona
      // case the orchestrator's own value comes first.
      agent.persona = main_prompt.value;
      agent.core_guidance = false;
      break;
    case MainPrompt::Kind::Persona: agent.persona = persona ? persona : main_prompt.value; break;
    case MainPrompt::Kind::None:
      agent.persona = persona;
      if (!persona) {
        notes.push_back(fmt::format(
            "agent '{}' previously ran without the built-in persona; it now gets it — set a persona to change that.",
            agent.name));
      }
      break;
  }

  // Missing agents, or agents that are not a mapping, give an agent without sub-agents rather than
  // an error.
  if (agents && agents->kind == Node::Kind::Mapping) {
    for (const auto& [key, entry] : agents->pairs) {
      const auto name = text_of(*key);
      // The key is added to the label to locate the error: a key 5 in the first list entry is
      // reported at "pipelines[0].agents.5".
      if (!name)
        return std::unexpected(MigrateError::name_not_text(fmt::format("{}.{}", origin.label, key_text(*key))));
      Subagent sub;
      sub.name = std::string(*name);
      sub.model = get(*entry, "model");
      // The default is written out only where the agent's model differs from it. With default a
      // and orchestrator model b, a sub-agent without a model gets a; if the orchestrator also
      // uses a, the sub-agent's model stays unset.
      if (!sub.model && default_model && (!agent.model || !same_value(*agent.model, *default_model))) {
        sub.model = default_model;
      }
      sub.prompt = get(*entry, "prompt");
      sub.skills = get(*entry, "skills");
      sub.env = get(*entry, "env");
      if (const NodePtr md = get(*entry, "agents_md"); md && bool_of(*md) == true) sub.agents_md = true;
      agent.subagents.push_back(std::move(sub));
    }
  }
  return agent;
}

Converted<std::vector<Agent>> pipeline_agents(const Node& root, std::string_view main_name,
                                              const NodePtr& default_model, const MainPrompt& main_prompt,
                                              Notes& notes) {
  const NodePtr single = get(root, "pipeline");
  bool single_used = false;
  if (single) {
    const NodePtr enabled = get(*single, "enabled");
    // A section without `enabled` counts as disabled.
    single_used = enabled && bool_of(*enabled) == true;
    if (!single_used) notes.push_back("pipeline was disabled and was dropped.");
  }

  const NodePtr list = get(root, "pipelines");
  if (list && list->kind != Node::Kind::Sequence)
    return std::unexpected(MigrateError::of(MigrateError::Kind::PipelinesNotList));
  const std::vector<NodePtr> entries = list ? list->items : std::vector<NodePtr>{};

  // Names are gathered before the first is assigned, so a generated name cannot take one that a
  // later entry owns. For entries a, a and a-2, the second becomes a-3 and the third keeps a-2.
  std::set<std::string> reserved;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const NodePtr name = get(*entries[i], "name");
    if (!name) return std::unexpected(MigrateError::pipeline_without_name(i));
    const auto text = text_of(*name);
    if (!text) return std::unexpected(MigrateError::name_not_text(fmt::format("pipelines[{}].name", i)));
    reserved.insert(std::string(*text));
  }
  if (single_used) reserved.insert(std::string(kTeam));
  Namer namer(std::string(main_name), std::move(reserved), "pipeline");

  std::vector<Agent> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The first pass returned an error for a missing or non-text name, so both dereferences have a
    // value here.
    const std::string old_name(*text_of(*get(*entries[i], "name")));
    Origin origin{namer.assign(old_name, notes), fmt::format("pipelines[{}].agents", i), old_name};
    out.push_back(TRY(pipeline_agent(std::move(origin), get(*entries[i], "orchestrator"), get(*entries[i], "agents"),
                                     default_model, main_prompt, notes)));
  }
  if (single_used) {
    // The single section has just a prompt for its orchestrator, so it is wrapped as {prompt:
    // ...}. Without one the pointer stays null. Either way the model comes from default_model.
    NodePtr orchestrator;
    if (NodePtr prompt = get(*single, "orchestrator_prompt")) {
      Node map = new_mapping();
      insert(map, "prompt", std::move(prompt));
      orchestrator = share(std::move(map));
    }
    // A list entry called "team" was assigned first, so this agent then becomes "team-2", while
    // its source stays "team".
    Origin origin{namer.assign(kTeam, notes), "pipeline.agents", std::string(kTeam)};
    out.push_back(TRY(
        pipeline_agent(std::move(origin), orchestrator, get(*single, "agents"), default_model, main_prompt, notes)));
  }
  return out;
}

}  // namespace corvane::config::migrate
