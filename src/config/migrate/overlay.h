// Old profiles, which were small overlays on the root settings, as
// complete profiles; and taking one name out of an old allow/block filter
// (`enabled`, `only`, `disabled`). Pure; any thread.
#pragma once

#include <string_view>

#include "config/migrate/records.h"

namespace corvane::config::migrate {

struct Stripped {
  NodePtr filter;              // nullptr when nothing of the filter is left
  bool from_disabled = false;  // the name was taken out of `disabled`
  bool from_only = false;      // ... out of `only`
};

// The filter without `name`: a `disabled` list loses it (and goes when
// left empty); an `only` list that named it loses it, and when no `only`
// is left the filter is switched off (`enabled: false`). Anything but a
// mapping comes back unchanged.
[[nodiscard]] Stripped strip_name(const NodePtr& filter, std::string_view name);

// `base` with the old entry's settings applied: tools (without
// "delegate"; `delegate` is raised when it was blocked), memory,
// fetch_url, mcp_servers as mcps, the pipelines filter on the agents made
// from pipelines, system_prompt on every agent, ui without the removed
// profile tab, agents_md false on every agent and sub-agent. Every other
// key is dropped. `name` is only for the notices.
[[nodiscard]] Profile overlay_profile(std::string_view name, const Node& entry, Profile base, Notes& notes,
                                      bool& delegate);

}  // namespace corvane::config::migrate
