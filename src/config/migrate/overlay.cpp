/*
 * Builds a full profile by laying an old entry's settings over a copy of the base profile. Each
 * setting present in the entry replaces the base value whole instead of merging with it, and name
 * filters go through strip_name first. Input nodes are left as they are: changes are made on
 * copies, which are then shared again.
 */
#include "config/migrate/overlay.h"

#include <utility>

#include <fmt/format.h>

#include "config/load/migration_lists.h"

namespace corvane::config::migrate {

namespace {

// Takes `name` out of the list under `key` (the key goes when nothing is
// left); whether it was there.
bool strip_list(Node& map, std::string_view key, std::string_view name) {
  const NodePtr list = get(map, key);
  if (!list || list->kind != Node::Kind::Sequence) return false;
  const NodePtr kept = remove_from_list(*list, name);
  // Equal sizes mean the name was not in the list, so the map stays untouched and the caller's
  // flag stays false.
  if (kept->items.size() == list->items.size()) return false;
  if (kept->items.empty()) {
    remove(map, key);
  } else {
    insert(map, key, kept);
  }
  return true;
}

}  // namespace

Stripped strip_name(const NodePtr& filter, std::string_view name) {
  if (!filter || filter->kind != Node::Kind::Mapping) return Stripped{filter};
  Node map = *filter;
  Stripped out;
  out.from_disabled = strip_list(map, "disabled", name);
  // {only: [delegate]} loses its list here and ends as {enabled: false}, while {only: [delegate,
  // x]} ends as {only: [x]}. Without the switch below, the first would turn from allowing one name
  // into no limit at all.
  out.from_only = strip_list(map, "only", name);
  // An allow list that named nothing else allowed nothing else.
  if (out.from_only && !has(map, "only")) insert(map, "enabled", bool_node(false));
  // {disabled: [delegate]} leaves an empty map, so the filter stays null while from_disabled is
  // true.
  if (!map.pairs.empty()) out.filter = share(std::move(map));
  return out;
}

Profile overlay_profile(std::string_view name, const Node& entry, Profile base, Notes& notes, bool& delegate) {
  Profile out = std::move(base);
  if (const NodePtr tools = get(entry, "tools")) {
    Stripped stripped = strip_name(tools, "delegate");
    // A null result is stored too, which clears the tools taken from base.
    out.tools = std::move(stripped.filter);
    // The flag is raised but never lowered, so one variable can collect the answer over several
    // profiles.
    if (stripped.from_disabled) delegate = true;
  }
  if (NodePtr memory = get(entry, "memory")) out.memory = std::move(memory);
  if (NodePtr fetch_url = get(entry, "fetch_url")) out.fetch_url = std::move(fetch_url);
  if (NodePtr mcps = get(entry, "mcp_servers")) out.mcps = std::move(mcps);
  if (const NodePtr pipelines = get(entry, "pipelines")) {
    out.agents = filter_pipeline_agents(std::move(out.agents), *pipelines, name, notes);
  }
  if (const NodePtr prompt = get(entry, "system_prompt")) {
    if (is_blank_text(*prompt)) {
      notes.push_back(
          fmt::format("profile '{}': blank system_prompt was dropped (0.23 refused to use this profile).", name));
    } else {
      // Agents that the pipelines filter removed are already gone. A blank prompt skips this loop
      // and leaves the base personas in place.
      for (Agent& agent : out.agents) {
        agent.persona = prompt;
        agent.core_guidance = false;
      }
    }
  }
  if (const NodePtr ui = get(entry, "ui")) {
    const NodePtr tabs = get(*ui, "tabs");
    if (!tabs) {
      out.ui = ui;
    } else {
      Stripped stripped = strip_name(tabs, "profile");
      if (stripped.from_disabled || stripped.from_only) {
        notes.push_back(
            fmt::format("profile '{}': ui.tabs entry 'profile' removed (the profile tab no longer exists).", name));
      }
      Node map = mapping_copy(ui);
      if (stripped.filter) {
        insert(map, "tabs", std::move(stripped.filter));
      } else {
        remove(map, "tabs");
      }
      // A ui that held nothing but tabs blocking "profile" ends empty and becomes null, replacing
      // the ui of base.
      out.ui = map.pairs.empty() ? nullptr : share(std::move(map));
    }
  }
  // Only false has an effect; true leaves the values from base.
  if (const NodePtr md = get(entry, "agents_md"); md && bool_of(*md) == false) {
    for (Agent& agent : out.agents) {
      agent.agents_md = false;
      for (Subagent& sub : agent.subagents) sub.agents_md = false;
    }
  }
  return out;
}

}  // namespace corvane::config::migrate
