// The automatic migration of configuration files still in the layout used
// up to 0.23 (legacy_layout.h): the global config.yaml is converted, its
// access-token file "web-token" moved into `general.web.token`, and the
// result written over the old file once it is known to load, the old bytes
// kept as "config.yaml.pre-0.24"; then a repository's .corvane/config.yaml
// is converted against the global file the same way. A migrated file is in
// the current layout, so later runs leave it alone.
//
// Reads and writes files and blocks on disk syncs: run it once during
// start-up (or on a worker thread), before the configuration is loaded.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "config/load/migration_notices.h"

namespace corvane::config::migrate {

// Start-up: the global file of `config_dir`, then, when a working
// directory is given and the global file exists, its repository file. A
// repository failure carries the global file's Migrated of this run (the
// global file is rewritten by then).
[[nodiscard]] std::expected<AutoMigrateOutcome, AutoMigrateError> auto_migrate(
    const std::filesystem::path& config_dir, const std::optional<std::filesystem::path>& working_dir);

// The repository file of `working_dir` alone, when it is in the old layout
// and the global file of `config_dir` loads without problems. Nothing when
// there was nothing to migrate. Also for a session's configuration reload.
[[nodiscard]] std::expected<std::optional<Migrated>, AutoMigrateError> auto_migrate_repo(
    const std::filesystem::path& config_dir, const std::filesystem::path& working_dir);

// What `service install` runs before it writes an access token into
// general.web.token: the global file only, no repository.
[[nodiscard]] std::expected<AutoMigrateOutcome, AutoMigrateError> migrate_global_before_install(
    const std::filesystem::path& config_dir);

}  // namespace corvane::config::migrate
