// The configuration steps of start-up: the automatic migration of pre-0.24
// files, the skills, Config::load with its failures, the catalog checks of
// the terminal and stdio modes and of --profile. Each failure that is the
// user's to fix comes back as a Stop with its fixed lines; a missing or
// unmigratable global file in a windowed web session comes back as the web
// launch that shows it in the browser instead.
//
// Reads files and blocks: run it on the blocking pool during start-up.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/cli.h"
#include "config/load/config.h"
#include "config/load/migration_notices.h"
#include "skills/skill_registry.h"
#include "util/paths.h"

namespace corvane::boot {

// Start-up ends with status 1: `lines` go to standard error as they are,
// then, when there is one, "Error: " and `error`. Without an error the
// process ends at once after the lines.
struct Stop {
  std::vector<std::string> lines;
  std::optional<std::string> error;
};

// The places start-up reads, computed once.
struct StartPaths {
  std::filesystem::path cwd;  // empty when the current directory cannot be read
  std::filesystem::path config_dir;
  std::filesystem::path global_file;  // config_dir / "config.yaml"
  std::filesystem::path repo_dir;     // cwd / ".corvane"
  std::filesystem::path repo_file;    // repo_dir / "config.yaml"

  [[nodiscard]] static StartPaths of(std::filesystem::path cwd, std::filesystem::path config_dir);
};

// The rewrite of pre-0.24 files in place: the configuration directory and,
// unless --profile is given, the working directory as the repository root.
using Migrator = std::function<std::expected<config::AutoMigrateOutcome, config::AutoMigrateError>(
    const std::filesystem::path& config_dir, const std::optional<std::filesystem::path>& repo_root)>;

// Lines start-up shows the user on standard error.
using Say = std::function<void(std::string_view line)>;

struct Loaded {
  config::Config config;
  skills::SkillRegistry skills;
  std::vector<std::string> notices;  // the migration's, shown again in the first session
};
struct FirstRunLaunch {};  // no config.yaml yet: the browser's first-run set-up
struct ProblemLaunch {     // the global file could not be migrated: the browser shows why
  std::string text;
};
using Configured = std::variant<Loaded, FirstRunLaunch, ProblemLaunch>;

struct ConfigureInput {
  const StartPaths& paths;
  const cli::Cli& cli;
  bool windowed = false;  // web mode in a desktop session without SSH
  const Migrator& migrate;
  const util::DirEnv& dirs;  // where the global skills folder is
  const Say& say;
};

[[nodiscard]] std::expected<Configured, Stop> configure(const ConfigureInput& in);

}  // namespace corvane::boot
