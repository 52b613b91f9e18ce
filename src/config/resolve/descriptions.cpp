/*
 * Flattens resolved profiles into plain records for frontends: catalog_infos picks the local or
 * remote form per entry, and the local form calls agent_info for each agent in order. The results
 * own their strings and keep no tie to the catalog.
 */
#include "config/resolve/descriptions.h"

namespace corvane::config {

AgentInfo agent_info(const ResolvedAgent& agent) {
  AgentInfo out{agent.name(), agent.model().alias, {}};
  out.subagents.reserve(agent.subagents.size());
  for (const Subagent& s : agent.subagents) {
    // The last value marks the model as inherited. It compares aliases, so a sub-agent that names
    // the agent's alias itself counts too.
    out.subagents.push_back({s.member.name, s.member.model.alias, s.member.model.alias == out.model});
  }
  return out;
}

ProfileInfo profile_info(const ResolvedProfile& profile) {
  ProfileInfo out{profile.name,
                  std::string(from_repo(profile.origin) ? kOriginRepo : kOriginGlobal),
                  overrides_global(profile.origin),
                  {},
                  profile.color,
                  std::nullopt};
  out.agents.reserve(profile.agents.size());
  for (const ResolvedAgent& agent : profile.agents) out.agents.push_back(agent_info(agent));
  return out;
}

ProfileInfo remote_profile_info(const RemoteProfile& profile) {
  return ProfileInfo{
      profile.name, std::string(kOriginRemote), false, {}, profile.color, profile.endpoint.origin_without_slash()};
}

std::vector<ProfileInfo> catalog_infos(const Catalog& catalog) {
  std::vector<ProfileInfo> out;
  out.reserve(catalog.size());
  for (const CatalogEntry& entry : catalog) {
    // The kind has to be tested first, as the getter for the other kind returns a null pointer.
    out.push_back(entry.is_local() ? profile_info(*entry.local()) : remote_profile_info(*entry.remote()));
  }
  return out;
}

}  // namespace corvane::config
