/*
 * Takes start-up from the files on disk to a loaded configuration, a web launch or a Stop. The
 * steps depend on each other: migration comes first because the load reads the files it may
 * rewrite, and skills come before the load because it is given their names. The catalog checks
 * then look at what was loaded. A failed step returns at once, so later steps can count on the
 * earlier results.
 */
#include "boot/configuration.h"

#include <fmt/format.h>

#include "boot/messages.h"
#include "config/resolve/binding.h"
#include "log/log.h"
#include "util/text.h"

namespace corvane::boot {
namespace {

constexpr std::string_view kTarget = "corvane::boot";

Stop stop_lines(std::vector<std::string> lines) { return Stop{std::move(lines), std::nullopt}; }
Stop stop_line(std::string line) { return stop_lines({std::move(line)}); }

// What start-up does with each reason Config::load gave no configuration.
std::expected<Configured, Stop> load_failed(const config::ConfigLoadError& error, const ConfigureInput& in) {
  using config::ConfigLoadError;
  if (const auto* e = std::get_if<ConfigLoadError::NotFound>(&error.value)) {
    // A missing file is a normal result here, not a failure: the browser takes over.
    if (in.windowed) return FirstRunLaunch{};
    return std::unexpected(Stop{config_not_found_banner(e->path), std::string(kNoConfigError)});
  }
  if (const auto* e = std::get_if<ConfigLoadError::Legacy>(&error.value)) {
    return std::unexpected(stop_line(fmt::format("{}: {}", util::display_path(e->path), kLegacyLayout)));
  }
  if (const auto* e = std::get_if<ConfigLoadError::Io>(&error.value)) {
    return std::unexpected(stop_line(fmt::format("cannot read {}: {}", util::display_path(e->path), e->reason)));
  }
  // The last kind is taken without a test. A new kind of load error needs its own branch above, or
  // std::get throws here.
  const auto& problems = std::get<ConfigLoadError::Invalid>(error.value).problems;
  return std::unexpected(stop_lines(render_config_errors(problems, in.paths.global_file, in.paths.repo_file)));
}

}  // namespace

StartPaths StartPaths::of(std::filesystem::path cwd, std::filesystem::path config_dir) {
  StartPaths p;
  // The derived paths are built before cwd and config_dir are moved from. A cwd of /work gives
  // /work/.corvane/config.yaml; an empty one gives the relative .corvane/config.yaml.
  p.global_file = config_dir / "config.yaml";
  p.repo_dir = cwd / ".corvane";
  p.repo_file = p.repo_dir / "config.yaml";
  p.cwd = std::move(cwd);
  p.config_dir = std::move(config_dir);
  return p;
}

std::expected<Configured, Stop> configure(const ConfigureInput& in) {
  const bool pinned = in.cli.profile.has_value();
  std::vector<std::string> notices;
  // With --profile no repository root is passed, so the repository's file is not offered for
  // rewriting.
  auto migrated = in.migrate(in.paths.config_dir, pinned ? std::nullopt : std::optional(in.paths.cwd));
  if (migrated) {
    notices = migrated->notices();
    for (const auto& line : notices) in.say(line);
  } else if (in.windowed && !migrated.error().repo) {
    // Only a failure of the global file opens the browser. A repository failure takes the branch
    // below even in a windowed session.
    const std::string text = migrated.error().to_string();
    in.say(text);
    return ProblemLaunch{text};
  } else {
    // A global file rewritten before the repository file failed stays
    // rewritten: say so before the failure.
    std::vector<std::string> lines;
    if (migrated.error().global) lines = migrated.error().global->notices();
    lines.push_back(migrated.error().to_string());
    lines.emplace_back(kMigrationAdvice);
    return std::unexpected(stop_lines(std::move(lines)));
  }

  auto skills = skills::load_default_skills(in.paths.cwd, in.dirs);
  // These warnings go to the log, unlike the configuration's, which are shown to the user.
  for (const auto& warning : skills.warnings) log::warn(kTarget, "{}", warning);

  const auto skill_names = skills.registry.names();
  auto config = config::Config::load_from(in.paths.config_dir, in.paths.cwd, pinned, skill_names);
  if (!config) return load_failed(config.error(), in);
  // A repository's file brings its own keys and values into these texts.
  for (const auto& warning : config->warnings) in.say("warning: " + util::terminal_safe(warning));

  const auto* home = config->catalog.home();
  // A catalog without a home profile passes this check. A pinned profile is left to the check
  // below, and the web mode may open with remote profiles alone.
  if (in.cli.mode() != cli::Mode::Web && !pinned && home && !home->is_local()) {
    return std::unexpected(stop_line(std::string(kOnlyRemoteProfiles)));
  }
  if (pinned) {
    // Only checked here; every session and the web launch bind again.
    if (auto bound = config::start_bound(config->catalog, *in.cli.profile); !bound) {
      return std::unexpected(stop_line(bound.error()));
    }
  }
  return Loaded{std::move(*config), std::move(skills.registry), std::move(notices)};
}

}  // namespace corvane::boot
