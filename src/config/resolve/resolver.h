// The Resolver: the context one configuration check resolves its local
// profiles with (declared MCP servers and model aliases, installed skills,
// the model registry), and the checks that turn a profile entry, its
// agents and sub-agents into their resolved records (resolved_profile.h).
// Every problem goes into the caller's Sink, and every check runs whatever
// the others found, so the user sees all problems at once; unknown skill
// names are only warnings. One Resolver per check; not shared between
// threads.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/profiles/agent_def.h"
#include "config/profiles/model_registry.h"
#include "config/profiles/profile_entry.h"
#include "config/profiles/provider_entry.h"
#include "config/resolve/resolved_profile.h"
#include "config/yaml/config_error.h"
#include "config/yaml/sink.h"

namespace corvane::config {

// The built-in tools a profile's "tools" filter may name, in the order the
// message lists them. "delegate" is not filterable.
inline constexpr std::array<std::string_view, 18> kKnownTools{
    "bash",        "bash_bg",   "doc_index",        "doc_search",     "fetch_page", "fetch_url",  "file_create",
    "file_insert", "file_read", "file_str_replace", "list_directory", "pdf_read",   "powershell", "powershell_bg",
    "think",       "todo",      "view_image",       "web_search",
};

struct Resolver {
  std::vector<std::string> mcp_servers;       // every "mcps" name in file order, blank and repeated ones too
  std::vector<std::string> warnings;          // appended by the skills checks, in the order raised
  std::vector<std::string> aliases;           // every declared effective alias in file order
  std::vector<std::string> skills;            // installed skill names
  const ModelRegistry* registry = nullptr;    // borrowed; null when it could not be built
  std::optional<std::filesystem::path> home;  // expands "~" in database paths; none: kept as written

  // One local profile entry under profiles.<name>. `base_dir` anchors
  // relative database paths (the repository's folder for its profiles); a
  // repository profile's database path must also stay inside it once the
  // links on the disk are followed (repo_rules.h). Nothing when this call
  // pushed any problem.
  [[nodiscard]] std::optional<ResolvedProfile> profile(Sink& sink, std::string_view name,
                                                       const ProfileEntry::Local& entry, ProfileOrigin origin,
                                                       const std::optional<std::filesystem::path>& base_dir);

  // The agent at `base` + agents.<name>; `base` is profiles.<profile>.
  [[nodiscard]] std::optional<ResolvedAgent> agent(Sink& sink, const KeyPath& base, std::string_view name,
                                                   const AgentDef& def);

  // The sub-agent at `agent_path` + subagents.<name>. Without its own
  // model it takes a copy of `agent_model`; when that is null too (the
  // agent's problem covers it) it fails without a problem of its own.
  [[nodiscard]] std::optional<Subagent> subagent(Sink& sink, const KeyPath& agent_path, std::string_view name,
                                                 const SubagentDef& def, const ResolvedModel* agent_model);

  // A copy of the registry's model of that alias (exact), else the
  // unknown-alias problem at `path`. Without a registry: nothing and no
  // problem, as the registry's own failure has been reported.
  [[nodiscard]] std::optional<ResolvedModel> model(Sink& sink, KeyPath path, std::string_view alias) const;

  // The message model() would push, or nothing when it would push none.
  [[nodiscard]] std::optional<std::string> model_problem(std::string_view alias) const;

  // A copy of the filter, or nothing when it sets both lists; each name
  // that is no installed skill adds a warning.
  [[nodiscard]] std::optional<NameFilter> skills_filter(Sink& sink, const KeyPath& path, const NameFilter& filter);
};

// Where a registry error points in "providers": the second holder of a
// duplicate alias, the first holder of an invalid one, the zero window's
// "context_size" key (the name of all three spellings); "providers" itself
// otherwise.
[[nodiscard]] KeyPath registry_error_path(std::span<const ProviderEntry> providers, const RegistryError& error);

}  // namespace corvane::config
