// Writes the web access token into the global config.yaml as
// general.web.token, keeping every other key and value in its order (the
// file's comments and layout are not kept), refusing a result the
// configuration check would refuse, and saving through the configuration's
// atomic save (the old file kept as config.yaml.bak). Blocking file work;
// any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/load/migration_notices.h"

namespace corvane::install {

// The rewrite of a pre-0.24 global file (configuration directory, no
// repository) that runs before the token is written.
using MigrateGlobal = std::function<std::expected<config::AutoMigrateOutcome, config::AutoMigrateError>(
    const std::filesystem::path& config_dir, const std::optional<std::filesystem::path>& repo_root)>;

// `token` is the trimmed, non-empty --token. The lines to print (the
// migration's notices, then "Wrote general.web.token to ..."), or the
// error's whole text.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> write_token_to_config(
    const std::filesystem::path& config_dir, std::string_view token, const MigrateGlobal& migrate);

}  // namespace corvane::install
