/*
 * Turns the migration's records into YAML nodes, hands out unique names and words the migration
 * errors. Conversion runs from the inside out: a profile converts its agents, and an agent its
 * sub-agents, each stored under its name, which is why the name is not part of the value itself.
 * Namer keeps state between calls, so the order in which names are assigned decides who keeps a
 * contested one.
 */
#include "config/migrate/records.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace corvane::config::migrate {
namespace {

void insert_flag(Node& map, std::string_view key, std::optional<bool> flag) {
  // An unset flag writes no key, which differs from writing false.
  if (flag) insert(map, key, bool_node(*flag));
}

}  // namespace

NodePtr Subagent::into_value() const {
  Node map = new_mapping();
  // Here and in the other into_value methods, the order of the inserts sets the order of the keys
  // in a new mapping.
  insert_some(map, "model", model);
  insert_some(map, "prompt", prompt);
  insert_some(map, "skills", skills);
  insert_flag(map, "agents_md", agents_md);
  insert_some(map, "env", env);
  return share(std::move(map));
}

NodePtr Agent::into_value() const {
  Node map = new_mapping();
  insert_some(map, "model", model);
  insert_some(map, "persona", persona);
  insert_flag(map, "core_guidance", core_guidance);
  insert_some(map, "prompt", prompt);
  insert_flag(map, "agents_md", agents_md);
  // The key is left out when there are no sub-agents, unlike `agents` in a profile, which is
  // written even when empty.
  if (!subagents.empty()) {
    Node subs = new_mapping();
    for (const Subagent& sub : subagents) insert(subs, sub.name, sub.into_value());
    insert(map, "subagents", share(std::move(subs)));
  }
  return share(std::move(map));
}

NodePtr Profile::into_value() const {
  Node map = new_mapping();
  insert_some(map, "tools", tools);
  insert_some(map, "mcps", mcps);
  insert_some(map, "fetch_url", fetch_url);
  insert_some(map, "env", env);
  insert_some(map, "memory", memory);
  insert_some(map, "vector_db", vector_db);
  insert_some(map, "ui", ui);
  Node agent_map = new_mapping();
  for (const Agent& agent : agents) insert(agent_map, agent.name, agent.into_value());
  insert(map, "agents", share(std::move(agent_map)));
  return share(std::move(map));
}

// The initializer copies `first` into used_ before the body moves it away; moving it earlier would
// put an empty name into used_.
Namer::Namer(std::string first, std::set<std::string> reserved, std::string kind)
    : used_{first}, reserved_(std::move(reserved)), kind_(std::move(kind)) {
  reserved_.insert(std::move(first));
}

// "default" counts as taken from the start, so an old profile of that name becomes "default-2", or
// "default-3" if another old profile is already called "default-2".
Namer Namer::profiles(std::set<std::string> old_names) { return Namer("default", std::move(old_names), "profile"); }

std::string Namer::assign(std::string_view name, Notes& notes) {
  // reserved_ is not consulted here: a reserved name is kept for whoever asks for it by name and
  // is barred only to generated candidates.
  if (used_.insert(std::string(name)).second) return std::string(name);
  // The unsigned counter wraps to 0 after its largest value, which ends the loop.
  for (std::uint32_t n = 2; n != 0; ++n) {
    std::string candidate = fmt::format("{}-{}", name, n);
    if (used_.contains(candidate) || reserved_.contains(candidate)) continue;
    notes.push_back(fmt::format("{} '{}' was renamed to '{}' (name collision).", kind_, name, candidate));
    used_.insert(candidate);
    return candidate;
  }
  return std::string(name);  // unreachable: an input holds far fewer names
}

MigrateError MigrateError::pipeline_without_name(std::size_t index) {
  return MigrateError{Kind::PipelineWithoutName, index, {}};
}

MigrateError MigrateError::name_not_text(std::string path) {
  return MigrateError{Kind::NameNotText, 0, std::move(path)};
}

MigrateError MigrateError::model_required(std::string type) {
  return MigrateError{Kind::ModelRequired, 0, std::move(type)};
}

std::string MigrateError::to_string() const {
  switch (kind) {
    case Kind::NotMapping: return "the config root is not a mapping";
    case Kind::PipelinesNotList: return "`pipelines` is not a list";
    case Kind::PipelineWithoutName: return fmt::format("pipelines[{}] has no `name`", index);
    // `text` holds a path for this kind, but a provider type for ModelRequired.
    case Kind::NameNotText: return fmt::format("{}: a name must be a string", text);
    case Kind::ProviderWithoutType: return "provider: has no `type`";
    case Kind::ModelRequired: return fmt::format("provider.config.model is required for type {}", text);
  }
  return {};
}

}  // namespace corvane::config::migrate
