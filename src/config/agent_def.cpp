/*
 * Maps the keys of an agent's and a subagent's YAML record onto their fields through Record. The
 * two lists are separate, so a key added to one must be added to the other if both should take it.
 */
#include "config/agent_def.h"

namespace corvane::config {

Status read_value(const Place& place, SubagentDef& out) {
  return Record(place, "struct SubagentDef")
      .key("model", out.model)
      .key("prompt", out.prompt)
      .key("skills", out.skills)
      .key("agents_md", out.agents_md)
      .key("env", out.env)
      .read();
}

Status read_value(const Place& place, AgentDef& out) {
  return Record(place, "struct AgentDef")
      .key("model", out.model)
      .key("persona", out.persona)
      .key("core_guidance", out.core_guidance)
      .key("prompt", out.prompt)
      .key("skills", out.skills)
      .key("agents_md", out.agents_md)
      .key("env", out.env)
      .key("subagents", out.subagents)
      .read();
}

}  // namespace corvane::config
