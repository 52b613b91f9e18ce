// Small list and filter operations on YAML trees (yaml_tree.h) that the
// conversion of pre-0.24 configuration files uses: taking a name out of a
// filter list, asking whether an old filter lets a name through, dropping
// the agents an old `pipelines` filter excludes, quoting mapping keys for a
// note, and converting the old profile entries in order. Pure; any thread.
//
// "Text" below is a YAML string: a quoted scalar, or a plain one that does
// not read as null, a boolean or a number. Tags are looked through.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/yaml/yaml_tree.h"

namespace corvane::config::migrate {

// The node's text when it is a YAML string, else nothing.
[[nodiscard]] std::optional<std::string_view> text_of(const Node& node);

// A copy of the sequence without the elements that are text equal to
// `name`; every other element, numbers included, keeps its place.
// REQUIRES: sequence.kind == Node::Kind::Sequence.
[[nodiscard]] NodePtr remove_from_list(const Node& sequence, std::string_view name);

// Whether an old filter mapping lets `name` through: never when "enabled"
// is false; when "only" is a non-empty list, exactly when it names `name`;
// else unless a "disabled" list names it. Anything that is not a mapping
// allows everything.
[[nodiscard]] bool filter_allows(const Node& filter, std::string_view name);

// The node written as one YAML document: block style, every mapping in
// its order, a scalar plain only where it reads back as the same value,
// tags kept. Or the YAML writer's message when it refuses the tree.
[[nodiscard]] std::expected<std::string, std::string> write_yaml(const Node& node);

// The node written as YAML, trimmed; empty when it cannot be written.
[[nodiscard]] std::string key_text(const Node& node);

// The keys of `mapping` after the first `skip`, in order, each as
// "'{}'": a text key as it stands, any other by key_text. Empty when the
// node is not a mapping or has no more keys.
[[nodiscard]] std::vector<std::string> quoted_keys(const Node& mapping, std::size_t skip);

// The notes of the filter below.
[[nodiscard]] std::string pipeline_removed_note(std::string_view profile, std::string_view agent);

// Keeps, in order, the agents made from no old pipeline and those whose
// pipeline `pipelines_filter` allows; adds one note per dropped agent.
// Agent needs `name` (text) and `source` (optional text: the pipeline).
template <class Agent>
[[nodiscard]] std::vector<Agent> filter_pipeline_agents(std::vector<Agent> agents, const Node& pipelines_filter,
                                                        std::string_view profile, std::vector<std::string>& notes) {
  std::vector<Agent> kept;
  kept.reserve(agents.size());
  for (Agent& agent : agents) {
    if (!agent.source || filter_allows(pipelines_filter, *agent.source)) {
      kept.push_back(std::move(agent));
    } else {
      notes.push_back(pipeline_removed_note(profile, agent.name));
    }
  }
  return kept;
}

// The converted profiles of the old entries, in entry order: each name as
// `assign(name)` grants it, each profile as `overlay(granted, value)`
// makes it. Called in entry order, so each rename note comes right before
// that profile's own notes.
template <class Value, class Assign, class Overlay>
[[nodiscard]] auto profile_list(std::span<const std::pair<std::string, Value>> entries, Assign&& assign,
                                Overlay&& overlay)
    -> std::vector<std::pair<std::string, std::invoke_result_t<Overlay&, const std::string&, const Value&>>> {
  std::vector<std::pair<std::string, std::invoke_result_t<Overlay&, const std::string&, const Value&>>> out;
  out.reserve(entries.size());
  for (const auto& [name, value] : entries) {
    std::string granted = assign(name);
    auto profile = overlay(std::as_const(granted), value);
    out.emplace_back(std::move(granted), std::move(profile));
  }
  return out;
}

// The names of (name, value) entries; equal names collapse into one.
template <class Value>
[[nodiscard]] std::set<std::string> taken_names(std::span<const std::pair<std::string, Value>> entries) {
  std::set<std::string> out;
  for (const auto& [name, value] : entries) out.insert(name);
  return out;
}

}  // namespace corvane::config::migrate
