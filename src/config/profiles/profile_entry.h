// One entry of "profiles" in either file: a local profile (its agents,
// tool, MCP and tab filters, environment, memory, fetch and vector
// settings, tab colour) or a remote one (a "remote" block and a tab
// colour). Read for shape only; resolution checks names, models and which
// kinds a file may hold. Values; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "config/profiles/agent_def.h"
#include "config/profiles/remote_profile.h"
#include "config/profiles/vector_db_config.h"
#include "config/settings/fetch_url_config.h"
#include "config/settings/memory_config.h"
#include "config/settings/name_filter.h"
#include "config/settings/tab_color.h"
#include "config/yaml/named.h"
#include "config/yaml/reader.h"

namespace corvane::config {

// The "ui" key of a profile entry.
struct UiShape {
  std::optional<NameFilter> tabs;
  std::optional<TabColor> color;
  friend bool operator==(const UiShape&, const UiShape&) = default;
};

// "struct UiShape": keys "tabs" and "color", a null one unset.
[[nodiscard]] Status read_value(const Place& place, UiShape& out);

struct ProfileEntry {
  struct Local {
    Named<AgentDef> agents;  // the first is the default; may be empty here
    NameFilter tools;        // built-in tool names
    NameFilter mcps;         // names under the global "mcps"
    std::map<std::string, std::string> env;
    MemoryConfig memory;
    FetchUrlConfig fetch_url;
    std::optional<VectorDbConfig> vector_db;
    NameFilter tabs;  // "ui" > "tabs", allow-all when unset
    std::optional<TabColor> color;
    friend bool operator==(const Local&, const Local&) = default;
  };
  struct Remote {
    RemoteDef remote;
    std::optional<TabColor> color;
    friend bool operator==(const Remote&, const Remote&) = default;
  };

  std::variant<Local, Remote> value;

  [[nodiscard]] const Local* local() const { return std::get_if<Local>(&value); }
  [[nodiscard]] const Remote* remote() const { return std::get_if<Remote>(&value); }
  // "ui" > "color" of either kind.
  [[nodiscard]] std::optional<TabColor> color() const {
    return std::visit([](const auto& v) { return v.color; }, value);
  }

  friend bool operator==(const ProfileEntry&, const ProfileEntry&) = default;
};

// A repeated key keeps its later value; no key may be null. An entry with
// "remote" is remote and may hold nothing else but "ui" > "color"; any
// other entry is local and needs "agents". Those two failures, and an
// unknown key, are reported at the entry's own path.
[[nodiscard]] Status read_value(const Place& place, ProfileEntry& out);

}  // namespace corvane::config
