// Builds the process's SessionDeps once at start-up: the HTTP client it is
// given, the turn-end channel when notifications are on, the conversation
// store when saving is on (a store that cannot be opened is logged, and
// sessions then run without saving), and the upload store's root and
// limits. Blocks on the file system (the store's folder): call it from the
// blocking pool.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/load/config.h"
#include "session/session_deps.h"
#include "skills/skill_registry.h"

namespace corvane::boot {

struct DepsInput {
  net::HttpClient http;  // built from config.general.http
  config::Config config;
  skills::SkillRegistry skills;
  std::shared_ptr<const session::McpServers> mcp_servers;  // never null
  std::vector<std::string> boot_notices;
  std::optional<std::string> pinned_profile;
  std::optional<tools::shell::ShellKind> shell;
};

inline constexpr std::size_t kTurnEndCapacity = 64;

// With the per-user uploads root and conversations folder.
[[nodiscard]] std::shared_ptr<session::SessionDeps> session_deps(DepsInput in);

// With the two folders given: the uploads root, and the store's folder
// when "general.conversation.storage_dir" is not set.
[[nodiscard]] std::shared_ptr<session::SessionDeps> session_deps_in(DepsInput in, std::filesystem::path uploads_root,
                                                                    const std::filesystem::path& conversations_dir);

}  // namespace corvane::boot
