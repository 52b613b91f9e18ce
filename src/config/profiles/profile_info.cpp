#include "config/profiles/profile_info.h"

#include <array>

namespace corvane::config {

nlohmann::ordered_json to_json(const SubagentInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = info.name;
  out["model"] = info.model;
  out["inherited"] = info.inherited;
  return out;
}

nlohmann::ordered_json to_json(const AgentInfo& info) {
  nlohmann::ordered_json subagents = nlohmann::ordered_json::array();
  for (const SubagentInfo& s : info.subagents) subagents.push_back(to_json(s));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = info.name;
  out["model"] = info.model;
  out["subagents"] = std::move(subagents);
  return out;
}

nlohmann::ordered_json to_json(const ProfileInfo& info) {
  nlohmann::ordered_json agents = nlohmann::ordered_json::array();
  for (const AgentInfo& a : info.agents) agents.push_back(to_json(a));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = info.name;
  out["origin"] = info.origin;
  out["overrides_global"] = info.overrides_global;
  out["agents"] = std::move(agents);
  out["color"] = to_string(info.color);
  out["machine"] = info.machine ? nlohmann::ordered_json(*info.machine) : nlohmann::ordered_json();
  return out;
}

nlohmann::ordered_json to_json(const Selection& selection) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["profile"] = selection.profile;
  out["agent"] = selection.agent;
  if (!selection.subagent_models.empty()) {
    // std::map keeps the names in byte order, which is the written order.
    nlohmann::ordered_json models = nlohmann::ordered_json::object();
    for (const auto& [name, alias] : selection.subagent_models) models[name] = alias;
    out["subagent_models"] = std::move(models);
  }
  return out;
}

}  // namespace corvane::config

namespace corvane::util::json {
namespace {

Result<config::TabColor> read_color(Reader& reader) {
  static constexpr auto kNames = [] {
    std::array<std::string_view, config::kTabColors.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = config::kTabColors[i].text;
    return names;
  }();
  return config::kTabColors[TRY(reader.unit_variant(kNames))].value;
}

}  // namespace

Result<config::SubagentInfo> Codec<config::SubagentInfo>::read(Reader& reader) {
  config::SubagentInfo out;
  TRY(Record("struct SubagentInfo")
          .required("name", out.name)
          .required("model", out.model)
          .required("inherited", out.inherited)
          .read(reader));
  return out;
}

Result<config::AgentInfo> Codec<config::AgentInfo>::read(Reader& reader) {
  config::AgentInfo out;
  TRY(Record("struct AgentInfo")
          .required("name", out.name)
          .required("model", out.model)
          .required("subagents", out.subagents)
          .read(reader));
  return out;
}

Result<config::ProfileInfo> Codec<config::ProfileInfo>::read(Reader& reader) {
  config::ProfileInfo out;
  TRY(Record("struct ProfileInfo")
          .required("name", out.name)
          .required("origin", out.origin)
          .required("overrides_global", out.overrides_global)
          .required("agents", out.agents)
          .required("color", out.color, read_color)
          .optional("machine", out.machine)
          .read(reader));
  return out;
}

Result<config::Selection> Codec<config::Selection>::read(Reader& reader) {
  config::Selection out;
  TRY(Record("struct Selection")
          .required("profile", out.profile)
          .required("agent", out.agent)
          .defaulted("subagent_models", out.subagent_models)
          .read(reader));
  return out;
}

}  // namespace corvane::util::json
