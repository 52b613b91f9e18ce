/*
 * Holds a repository's profile entry to limits on its database path and environment names, and
 * tells whether a path on disk ends up below a given folder. check_repo_profile goes from the
 * profile down to its sub-agents and reports a problem with the path of the offending key.
 * stays_inside judges the text of a path alone, whereas resolves_inside reads the file system
 * through follow_links. No state is kept between calls.
 */
#include "config/resolve/repo_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "util/text.h"

namespace corvane::config {
namespace {

// Why a repository's file may not set `name`, if it may not.
std::optional<std::string> env_refusal(const std::string& name) {
  // This test comes first, so a name such as LD_X=1 is reported as malformed and not as a loader
  // variable.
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

Status check_env(const Place& entry, const std::map<std::string, std::string>& env, KeyPath at_env) {
  for (const auto& [name, value] : env) {
    auto refusal = env_refusal(name);
    if (!refusal) continue;
    // at_env is this call's own copy, so the name can be appended in place: a bad PATH of agent
    // main ends in agents, main, env, PATH. The mark below is the whole entry's, which leaves the
    // path to name the key.
    at_env.push_back(PathSeg::key(name));
    return std::unexpected(ReadFailure{std::move(at_env), std::move(*refusal), entry.node().mark});
  }
  return {};
}

namespace fs = std::filesystem;

// What the system follows on one path before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// `path` made absolute, with its symbolic links followed and "." and ".."
// applied entry by entry as the system does; nothing when that fails.
std::optional<fs::path> follow_links(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> todo;  // the entries still to walk, the next one last
  const fs::path relative = absolute.relative_path();
  // Pushed in reverse, so that the back of the vector is the next entry: a/b/c is stored as c, b,
  // a.
  for (auto it = relative.end(); it != relative.begin();) todo.push_back(*--it);
  fs::path done = absolute.root_path();  // always an existing, link-free folder
  int links = 0;
  while (!todo.empty()) {
    const fs::path part = std::move(todo.back());
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // done holds no links, so its parent by text is its real parent. At the root parent_path
      // returns the root again, as the system does for "..".
      done = done.parent_path();
      continue;
    }
    fs::path next = done / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      // Other errors, such as a folder that may not be searched, leave the real location unknown,
      // which resolves_inside counts as outside.
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      // Nothing of the rest exists yet, so no link can lie on it.
      for (; !todo.empty(); todo.pop_back()) next /= todo.back();
      return util::normalize_lexical(next);
    }
    if (!S_ISLNK(st.st_mode)) {
      done = std::move(next);
      continue;
    }
    // Forty links are followed and the 41st gives up, which also ends a link that points to
    // itself.
    if (++links > kMaxLinks) return std::nullopt;
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    // A relative target starts from the folder that holds the link, which done still is; an
    // absolute one starts again from the root.
    if (target.is_absolute()) done = target.root_path();
    // The target's entries go on top of those still waiting. With x.db left, the target ../outside
    // makes the list x.db, outside, "..", so ".." is walked next and x.db last.
    const fs::path rest = target.relative_path();
    for (auto it = rest.end(); it != rest.begin();) todo.push_back(*--it);
  }
  return done;
}

}  // namespace

bool resolves_inside(const fs::path& root, const fs::path& path) {
  const auto real_root = follow_links(root);
  const auto real_path = follow_links(path);
  if (!real_root || !real_path) return false;
  // The root must run out before the first difference. Comparing whole entries keeps /a/repository
  // from passing as below /a/repo, and the root itself counts as inside.
  return std::mismatch(real_root->begin(), real_root->end(), real_path->begin(), real_path->end()).first ==
         real_root->end();
}

bool stays_inside(std::string_view path) {
  if (path.starts_with('/') || path == "~" || path.starts_with("~/")) return false;
  std::size_t depth = 0;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part == "..") {
      // In a/../../b the depth goes 1, 0, and the second ".." fails at once, even if later entries
      // would lead back in.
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
  static constexpr std::array<std::string_view, 6> kNames{
      "PROMPT_COMMAND", "SHELLOPTS", "BASHOPTS", "PS4", "IFS", "PATH"};
  return name.starts_with("BASH_FUNC_") || std::ranges::find(kNames, name) != kNames.end();
}

bool is_env_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Status check_repo_profile(const Place& entry, const ProfileEntry& profile) {
  const ProfileEntry::Local* local = profile.local();
  if (!local) return {};  // remote entries are refused in a repository file later on
  const KeyPath here = entry.path();
  // A profile without a vector_db has no path to check.
  if (local->vector_db && !stays_inside(local->vector_db->db_path)) {
    return std::unexpected(
        ReadFailure{at(here, {"vector_db", "db_path"}), std::string(kDbPathOutside), entry.node().mark});
  }
  TRY(check_env(entry, local->env, at(here, {"env"})));
  for (const auto& [agent_name, agent] : local->agents) {
    TRY(check_env(entry, agent.env, at(here, {"agents", agent_name, "env"})));
    for (const auto& [sub_name, sub] : agent.subagents) {
      TRY(check_env(entry, sub.env, at(here, {"agents", agent_name, "subagents", sub_name, "env"})));
    }
  }
  return {};
}

}  // namespace corvane::config
