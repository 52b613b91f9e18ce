/*
 * Decides what a profile in a repository's own file may set. check_repo_profile walks a local
 * profile from its database path through the environment of the profile, its agents and their
 * subagents, and returns the first refusal with the key path that leads to it. The name and path
 * tests below it are plain text predicates that look at nothing outside their argument.
 */
#include "config/repo_rules.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace corvane::config {
namespace {

// Why a repository's file may not set `name`, if it may not.
std::optional<std::string> env_refusal(const std::string& name) {
  // Comes first so that a malformed name such as "LD_A=b" is reported as malformed, not as a
  // loader variable.
  if (!is_env_name(name)) {
    return "not an environment variable name — a name must not be empty nor contain `=` or a NUL byte";
  }
  if (is_start_up_variable(name)) {
    return fmt::format("`{}` can be set only in the global config.yaml — a repository's file may not set loader or "
                       "shell start-up variables",
                       name);
  }
  if (is_shell_variable(name)) {
    return fmt::format("`{}` can be set only in the global config.yaml — a repository's file may not change how a "
                       "shell starts or finds commands",
                       name);
  }
  return std::nullopt;
}

// `at_env` is a copy, so the variable's name can be added to it and the whole moved into the
// failure. The map holds no positions, so the mark is that of the whole entry.
Status check_env(const Place& entry, const std::map<std::string, std::string>& env, KeyPath at_env) {
  for (const auto& [name, value] : env) {
    auto refusal = env_refusal(name);
    if (!refusal) continue;
    at_env.push_back(PathSeg::key(name));
    return std::unexpected(ReadFailure{std::move(at_env), std::move(*refusal), entry.node().mark});
  }
  return {};
}

}  // namespace

bool stays_inside(std::string_view path) {
  if (path.starts_with('/') || path == "~" || path.starts_with("~/")) return false;
  // Counts how many directories below the start the path is at each step. "a/../b" goes 1, 0, 1
  // and stays inside; "a/../../b" meets the second ".." at 0 and is refused, whatever follows.
  // Empty parts and "." change nothing.
  std::size_t depth = 0;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

bool is_start_up_variable(std::string_view name) {
  return name.starts_with("LD_") || name == "BASH_ENV" || name == "ENV";
}

bool is_shell_variable(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames{"PROMPT_COMMAND", "SHELLOPTS", "BASHOPTS", "PS4", "IFS", "PATH"};
  return name.starts_with("BASH_FUNC_") || std::ranges::find(kNames, name) != kNames.end();
}

// In an environment block `=` ends the name and NUL ends the whole string, so neither can be part
// of a name.
bool is_env_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Status check_repo_profile(const Place& entry, const ProfileEntry& profile) {
  const ProfileEntry::Local* local = profile.local();
  if (!local) return {};  // remote entries are refused in a repository file later on
  const KeyPath here = entry.path();
  if (local->vector_db && !stays_inside(local->vector_db->db_path)) {
    return std::unexpected(ReadFailure{
        at(here, {"vector_db", "db_path"}),
        "must stay inside the repository — use a relative path that does not climb out with `..` (absolute paths "
        "and `~` are for the global config.yaml)",
        entry.node().mark});
  }
  TRY(check_env(entry, local->env, at(here, {"env"})));
  // Each level extends the path, giving for example agents, main, subagents, helper, env, and then
  // the variable.
  for (const auto& [agent_name, agent] : local->agents) {
    TRY(check_env(entry, agent.env, at(here, {"agents", agent_name, "env"})));
    for (const auto& [sub_name, sub] : agent.subagents) {
      TRY(check_env(entry, sub.env, at(here, {"agents", agent_name, "subagents", sub_name, "env"})));
    }
  }
  return {};
}

}  // namespace corvane::config
