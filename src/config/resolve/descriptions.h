// The descriptions frontends get of a loaded catalog: a ProfileInfo per
// entry (profile_info.h) with an AgentInfo per agent. Pure; any thread.
#pragma once

#include <vector>

#include "config/profiles/profile_info.h"
#include "config/profiles/remote_profile.h"
#include "config/resolve/catalog.h"
#include "config/resolve/resolved_profile.h"

namespace corvane::config {

// The agent's name and model alias, and per sub-agent its name, alias and
// whether that alias is the agent's.
[[nodiscard]] AgentInfo agent_info(const ResolvedAgent& agent);

// A local profile: origin "global" or "repo", its agents in order, its
// resolved colour, no machine.
[[nodiscard]] ProfileInfo profile_info(const ResolvedProfile& profile);

// A remote profile: origin "remote", no agents, its colour, and its
// endpoint's origin as the machine.
[[nodiscard]] ProfileInfo remote_profile_info(const RemoteProfile& profile);

// One description per entry, in catalog order.
[[nodiscard]] std::vector<ProfileInfo> catalog_infos(const Catalog& catalog);

}  // namespace corvane::config
