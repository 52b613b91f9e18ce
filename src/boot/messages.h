// What start-up tells the user on standard error when it cannot go on: the
// first-run banner, one line per configuration problem, the fixed texts of
// the other start-up failures, and exit_with, which prints lines and ends
// the process at once. Texts are pure functions; printing is for the main
// thread during start-up.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/yaml/config_error.h"

namespace corvane::boot {

inline constexpr std::string_view kNoConfigError = "No config file found. See instructions above.";
inline constexpr std::string_view kMigrationAdvice =
    "Corvane cannot start with this file. Fix it and restart Corvane, or keep using Corvane 0.23 with it.";
inline constexpr std::string_view kLegacyLayout =
    "config.yaml uses the pre-0.24 layout — restart Corvane to migrate it automatically (the original is kept as "
    "config.yaml.pre-0.24)";
inline constexpr std::string_view kOnlyRemoteProfiles =
    "every profile in config.yaml is a remote profile — remote profiles open in the web UI (run corvane without "
    "--tui/--stdio)";
inline constexpr std::string_view kNoConfigDir = "cannot determine the config directory";
inline constexpr std::string_view kWebDeprecated = "warning: --web is deprecated; the web UI is now the default";

// The first-run banner for a missing config.yaml, line by line, with an
// example configuration that loads as it stands.
[[nodiscard]] std::vector<std::string> config_not_found_banner(const std::filesystem::path& missing);
void print_config_not_found_message(const std::filesystem::path& missing);

// One line per problem, in list order: "{file}: {path}: {message}", or
// "{file}: {message}" for a problem of the whole file; the file is the
// global or the repository file's path, whichever the problem is in.
[[nodiscard]] std::vector<std::string> render_config_errors(std::span<const config::ConfigError> errors,
                                                            const std::filesystem::path& global_file,
                                                            const std::filesystem::path& repo_file);

// Prints each line and a line feed to standard error and ends the process
// with status 1 at once: no clean-up, no runtime shutdown.
[[noreturn]] void exit_with(std::span<const std::string> lines);

// Lines to standard error, each followed by a line feed, flushed.
void print_lines(std::span<const std::string> lines);

}  // namespace corvane::boot
