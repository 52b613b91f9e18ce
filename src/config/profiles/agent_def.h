// The agents of a local profile and their sub-agents, as written under
// "agents" and "subagents". Shape only: whether a model alias exists, an
// agent names a model or a sub-agent has a prompt is checked when the
// configuration is resolved. Values; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "config/settings/name_filter.h"
#include "config/yaml/named.h"
#include "config/yaml/reader.h"

namespace corvane::config {

struct SubagentDef {
  std::optional<std::string> model;  // absent: the agent's model
  std::optional<std::string> prompt;
  NameFilter skills;
  bool agents_md = false;  // off for sub-agents, on for agents
  std::map<std::string, std::string> env;

  friend bool operator==(const SubagentDef&, const SubagentDef&) = default;
};

struct AgentDef {
  std::optional<std::string> model;
  std::optional<std::string> persona;  // absent: the built-in persona
  bool core_guidance = true;
  std::optional<std::string> prompt;
  NameFilter skills;
  bool agents_md = true;
  std::map<std::string, std::string> env;  // laid over the profile's
  Named<SubagentDef> subagents;

  friend bool operator==(const AgentDef&, const AgentDef&) = default;
};

// "struct SubagentDef": model, prompt, skills, agents_md, env.
[[nodiscard]] Status read_value(const Place& place, SubagentDef& out);
// "struct AgentDef": model, persona, core_guidance, prompt, skills,
// agents_md, env, subagents.
[[nodiscard]] Status read_value(const Place& place, AgentDef& out);

}  // namespace corvane::config
