// What a repository's .corvane/config.yaml may not do. That file comes with
// whatever repository the user cloned, so it may not point the vector
// database outside the repository, nor set loader or shell variables
// (or names no environment holds) for the commands it runs. The global file keeps these freedoms.
// Pure; any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "config/profiles/profile_entry.h"
#include "config/yaml/reader.h"

namespace corvane::config {

// Where a repository's db_path points outside the repository.
inline constexpr std::string_view kDbPathOutside =
    "must stay inside the repository — use a relative path that does not climb out with `..` (absolute paths and "
    "`~` are for the global config.yaml)";

// A relative path that never climbs above its starting folder: not
// absolute, not "~" or "~/...", and no ".." leading out.
[[nodiscard]] bool stays_inside(std::string_view path);

// Whether `path` is `root` or below it once every symbolic link along both
// is followed as opening them would (links to nothing too; past the first
// missing entry the rest is taken as written). A path whose links cannot
// be followed (a loop, no permission) counts as outside. Reads the file
// system (lstat, readlink); any thread.
[[nodiscard]] bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// LD_* (the dynamic loader's), BASH_ENV and ENV (read by shells at start).
[[nodiscard]] bool is_start_up_variable(std::string_view name);

// What changes how a shell starts or finds commands: BASH_FUNC_* (imported
// functions), PROMPT_COMMAND, SHELLOPTS, BASHOPTS, PS4, IFS and PATH.
[[nodiscard]] bool is_shell_variable(std::string_view name);

// A name the environment can hold: not empty, without "=" and NUL.
[[nodiscard]] bool is_env_name(std::string_view name);

// The repository rules for one profile entry that `entry` has just read:
// its vector_db's db_path, and the env maps of the profile, its agents and
// their sub-agents, each problem at the offending key's path.
[[nodiscard]] Status check_repo_profile(const Place& entry, const ProfileEntry& profile);

}  // namespace corvane::config
