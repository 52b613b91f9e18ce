// Re-reading a session's configuration: the skills, the global config.yaml
// and the working directory's .corvane/config.yaml, swapped into the
// session's RebuildContext only when the whole load succeeds, with the
// binding re-resolved for why the reload happened. The repository file is
// only read here, never rewritten: changing it is the user's to ask for.
//
// Reads files and blocks: run it on the blocking pool. Only the agent
// loop's task may hold the context while it runs.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assembly/agent_builder.h"
#include "config/resolve/binding.h"
#include "state/state_manager.h"

namespace corvane::agent {

struct ReloadReason {
  // Keep the binding while the conversation has turns, else find it again.
  struct Plain {};
  // The session moved to another directory.
  struct ChangeDir {};
  // A stored conversation was opened with this selection.
  struct SavedSelection {
    std::optional<std::string> profile;
    std::optional<std::string> agent;
    std::map<std::string, std::string> subagent_models;
  };
  std::variant<Plain, ChangeDir, SavedSelection> value;
};

// Where the global file lives; none: not known (the reload then fails
// with the not-found notice).
struct ReloadPaths {
  std::optional<std::filesystem::path> config_dir;
};

// The notices, in the order they arose, one system row each. The skills
// are always renewed; the configuration, the binding, the catalog, the
// selection and the tabs only when the reload succeeded.
[[nodiscard]] std::vector<std::string> reload_config(assembly::RebuildContext& context, state::StateManager& state,
                                                     const std::filesystem::path& cwd, const ReloadReason& reason,
                                                     const ReloadPaths& paths);

// The binding of a stored selection in `config` under the pin, with a
// warning line for each part that no longer exists.
[[nodiscard]] std::pair<config::Bound, std::vector<std::string>> resolve_saved_selection(
    const config::Config& config, const std::optional<std::string>& profile, const std::optional<std::string>& agent,
    const std::map<std::string, std::string>& subagent_models, const std::optional<std::string>& pinned);

// `bound` with `previous`'s sub-agent models applied, and a warning line
// per override that could not be carried.
[[nodiscard]] std::pair<config::Bound, std::vector<std::string>> carry_overrides(config::Bound bound,
                                                                                 const config::Bound& previous,
                                                                                 const config::ModelRegistry& registry);

}  // namespace corvane::agent
