// The descriptions of the configured profiles that every frontend sees
// (ProfileInfo with its AgentInfo and SubagentInfo lists) and a session's
// current choice (Selection), with their JSON forms in both directions:
// written compactly inside the UI state, read back when another machine's
// state arrives. Plain values; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/settings/tab_color.h"
#include "util/json_read.h"

namespace corvane::config {

struct SubagentInfo {
  std::string name;
  std::string model;       // the alias of the sub-agent's model
  bool inherited = false;  // its alias equals its agent's model alias
  friend bool operator==(const SubagentInfo&, const SubagentInfo&) = default;
};

struct AgentInfo {
  std::string name;
  std::string model;  // the alias of the agent's model
  std::vector<SubagentInfo> subagents;
  friend bool operator==(const AgentInfo&, const AgentInfo&) = default;
};

// Origin texts of a description.
inline constexpr std::string_view kOriginGlobal = "global";
inline constexpr std::string_view kOriginRepo = "repo";
inline constexpr std::string_view kOriginRemote = "remote";

struct ProfileInfo {
  std::string name;
  std::string origin;             // "global", "repo" or "remote"
  bool overrides_global = false;  // a repository profile replacing a global one
  std::vector<AgentInfo> agents;  // empty for a remote profile
  TabColor color = TabColor::Red;
  std::optional<std::string> machine;  // a remote profile's endpoint origin
  friend bool operator==(const ProfileInfo&, const ProfileInfo&) = default;
};

struct Selection {
  std::string profile;
  std::string agent;
  std::map<std::string, std::string> subagent_models;  // sub-agent name to model alias
  friend bool operator==(const Selection&, const Selection&) = default;
};

// Keys in the order of the fields above, every key written ("machine" as
// null when absent) except an empty "subagent_models". Lists as arrays in
// their order; util::json::write_compact gives the text.
[[nodiscard]] nlohmann::ordered_json to_json(const SubagentInfo& info);
[[nodiscard]] nlohmann::ordered_json to_json(const AgentInfo& info);
[[nodiscard]] nlohmann::ordered_json to_json(const ProfileInfo& info);
[[nodiscard]] nlohmann::ordered_json to_json(const Selection& selection);

}  // namespace corvane::config

// Readers: keys in any order, unknown keys skipped, a repeated key refused;
// every key is required except "machine" (missing or null: none) and
// "subagent_models" (missing: empty; a repeated name keeps its later alias).
template <>
struct corvane::util::json::Codec<corvane::config::SubagentInfo> {
  static Result<corvane::config::SubagentInfo> read(Reader& reader);
};
template <>
struct corvane::util::json::Codec<corvane::config::AgentInfo> {
  static Result<corvane::config::AgentInfo> read(Reader& reader);
};
template <>
struct corvane::util::json::Codec<corvane::config::ProfileInfo> {
  static Result<corvane::config::ProfileInfo> read(Reader& reader);
};
template <>
struct corvane::util::json::Codec<corvane::config::Selection> {
  static Result<corvane::config::Selection> read(Reader& reader);
};
