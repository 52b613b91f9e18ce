// The descriptions of the configured profiles that every frontend sees
// (ProfileInfo with its AgentInfo and SubagentInfo lists) and a session's
// current choice (Selection), with their JSON codecs: written inside the UI
// state, read back when another machine's state arrives. Plain values; any
// thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings/tab_color.h"
#include "util/json/codecs.h"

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

}  // namespace corvane::config

// Written with keys in the order of the fields above, every key ("machine"
// as null when absent) except an empty "subagent_models"; lists as arrays in
// their order, the colour as its name. Read with keys in any order, unknown
// keys skipped, a repeated key refused; every key is required except
// "machine" (missing or null: none) and "subagent_models" (missing: empty;
// a repeated name keeps its later alias).
namespace corvane::util::json {
template <>
struct Codec<config::SubagentInfo> : Described<config::SubagentInfo> {};
extern template struct Described<config::SubagentInfo>;
template <>
struct Codec<config::AgentInfo> : Described<config::AgentInfo> {};
extern template struct Described<config::AgentInfo>;
template <>
struct Codec<config::ProfileInfo> : Described<config::ProfileInfo> {};
extern template struct Described<config::ProfileInfo>;
template <>
struct Codec<config::Selection> : Described<config::Selection> {};
extern template struct Described<config::Selection>;
}  // namespace corvane::util::json
