// The whole global file and the whole repository file read into their
// root records. Reading stops at the first problem, which comes back as a
// ReadFailure; reader_error turns it into the ConfigError shown. Pure; any
// thread.
#pragma once

#include <string_view>

#include "config/load/config_file.h"
#include "config/profiles/profile_entry.h"
#include "config/profiles/provider_entry.h"
#include "config/settings/general.h"
#include "config/settings/mcp_server_config.h"
#include "config/yaml/reader.h"

namespace corvane::config {

using ConfigFile = BasicConfigFile<ProviderEntry, McpServerConfig, ProfileEntry, General>;
using RepoFile = BasicRepoFile<ProfileEntry>;

// config.yaml of the configuration directory, its text or its parsed tree.
[[nodiscard]] Read<ConfigFile> read_config_file(std::string_view text);
[[nodiscard]] Read<ConfigFile> read_config_file(const Document& doc);

// A repository's .corvane/config.yaml; its profiles also keep the
// repository rules (repo_rules.h).
[[nodiscard]] Read<RepoFile> read_repo_file(std::string_view text);
[[nodiscard]] Read<RepoFile> read_repo_file(const Document& doc);

}  // namespace corvane::config
