/*
 * Reads one agent or sub-agent by pairing each YAML key with the field it fills; a key that is
 * left out leaves the field at its header default. The tests expect unknown-key errors to list the
 * keys in the order paired here.
 */
#include "config/profiles/agent_def.h"

namespace corvane::config {

Status read_value(const Place& place, SubagentDef& out) {
  return Record(place, "struct SubagentDef")
      .defaulted("model", out.model)
      .defaulted("prompt", out.prompt)
      .defaulted("skills", out.skills)
      .defaulted("agents_md", out.agents_md)
      .defaulted("env", out.env)
      .read();
}

Status read_value(const Place& place, AgentDef& out) {
  return Record(place, "struct AgentDef")
      .defaulted("model", out.model)
      .defaulted("persona", out.persona)
      .defaulted("core_guidance", out.core_guidance)
      .defaulted("prompt", out.prompt)
      .defaulted("skills", out.skills)
      .defaulted("agents_md", out.agents_md)
      .defaulted("env", out.env)
      .defaulted("subagents", out.subagents)
      .read();
}

}  // namespace corvane::config
