// The checked forms of a local profile, its agents and their sub-agents:
// what sessions, tools and the model layer use once the configuration is
// loaded. Built by the Resolver (resolver.h), immutable afterwards and
// shared read-only between threads through the catalog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/profiles/model_registry.h"
#include "config/profiles/vector_db_config.h"
#include "config/settings/fetch_url_config.h"
#include "config/settings/memory_config.h"
#include "config/settings/name_filter.h"
#include "config/settings/tab_color.h"

namespace corvane::config {

// Which file a profile came from; stored in one byte.
enum class ProfileOrigin : std::uint8_t {
  Repo = 0,                 // repository file, no global profile of that name
  RepoOverridesGlobal = 1,  // repository file, replacing the global local profile of that name
  Global = 2,
};

[[nodiscard]] constexpr bool from_repo(ProfileOrigin origin) { return origin != ProfileOrigin::Global; }
[[nodiscard]] constexpr bool overrides_global(ProfileOrigin origin) {
  return origin == ProfileOrigin::RepoOverridesGlobal;
}

// Where a profile's vector database lies.
struct DbPathSpec {
  enum class Kind {
    Settled,   // final, used unchanged
    Relative,  // a global profile's relative path as written; the store anchors it
  };
  Kind kind = Kind::Settled;
  std::filesystem::path path;
  friend bool operator==(const DbPathSpec&, const DbPathSpec&) = default;
};

struct VectorSpec {
  DbPathSpec db_path;
  EmbeddingsConfig embeddings;
  friend bool operator==(const VectorSpec&, const VectorSpec&) = default;
};

// How an agent's system prompt opens.
struct Head {
  enum class Kind {
    BuiltIn,      // the built-in persona, then the core guidance
    Persona,      // `persona`, then the core guidance
    PersonaOnly,  // `persona` alone (core_guidance: false)
  };
  Kind kind = Kind::BuiltIn;
  std::string persona;  // trimmed; empty for BuiltIn
  friend bool operator==(const Head&, const Head&) = default;
};

// What agents and sub-agents share.
struct Member {
  std::string name;
  ResolvedModel model;  // its alias is the effective alias
  NameFilter skills;
  std::map<std::string, std::string> env;
  bool agents_md = true;
  friend bool operator==(const Member&, const Member&) = default;
};

struct Subagent {
  Member member;
  std::string prompt;  // exactly as written, never blank
  friend bool operator==(const Subagent&, const Subagent&) = default;
};

struct ResolvedAgent {
  Head head;
  Member member;
  std::optional<std::string> prompt;  // the instructions exactly as written
  std::vector<Subagent> subagents;    // file order

  [[nodiscard]] const std::string& name() const { return member.name; }
  [[nodiscard]] const ResolvedModel& model() const { return member.model; }
  friend bool operator==(const ResolvedAgent&, const ResolvedAgent&) = default;
};

struct ResolvedProfile {
  std::string name;
  ProfileOrigin origin = ProfileOrigin::Global;
  std::vector<ResolvedAgent> agents;  // file order, never empty; the first is the default
  NameFilter tools;
  NameFilter mcps;
  std::map<std::string, std::string> env;
  MemoryConfig memory;
  FetchUrlConfig fetch_url;
  std::optional<VectorSpec> vector_db;
  std::vector<std::string> tabs;  // the visible tabs, in display order
  TabColor color = TabColor::Red;

  [[nodiscard]] const ResolvedAgent& default_agent() const { return agents.front(); }
  friend bool operator==(const ResolvedProfile&, const ResolvedProfile&) = default;
};

}  // namespace corvane::config
