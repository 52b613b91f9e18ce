// SessionDeps: what every session of the process is assembled from, made
// once at start-up and shared (reference counted) by the start-up code, the
// session assembly and the web server. Never changed after it is made,
// except that the first session takes the start-up notices.
//
// Threads: any thread may read it; take_boot_notices() locks.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/load/config.h"
#include "net/http_client.h"
#include "runtime/broadcast.h"
#include "skills/skill_registry.h"
#include "state/turn_end.h"
#include "state/upload_store.h"
#include "storage/conversation_storage.h"
#include "tools/shell/shell_kind.h"

namespace corvane::mcp {
class McpServerHandle;  // mcp/server_handle.h
}

namespace corvane::session {

using McpServers = std::vector<mcp::McpServerHandle>;

class SessionDeps {
 public:
  // The program's one HTTP client, made by start-up with the loaded
  // "general.http" time-outs: every provider, tool, download and vector
  // store of every session sends through it.
  net::HttpClient http;
  std::shared_ptr<const config::Config> config;   // as loaded at start-up
  std::shared_ptr<const McpServers> mcp_servers;  // never null; in configuration order
  skills::SkillRegistry skills;
  std::optional<tools::shell::ShellKind> shell;  // none: no shell tools
  state::UploadStore uploads;
  std::optional<std::string> pinned_profile;  // --profile: every session runs under it
  // Null when saving is off or the store could not be opened.
  std::shared_ptr<const storage::ConversationStorage> storage;
  // The turn-end notices (capacity 64); none when notifications are off.
  std::optional<runtime::BroadcastSender<state::TurnEnd>> turn_end;

  SessionDeps(net::HttpClient http, std::vector<std::string> boot_notices)
      : http(std::move(http)), boot_notices_(std::move(boot_notices)) {}

  // The start-up notices, all of them to the first caller, none afterwards.
  [[nodiscard]] std::vector<std::string> take_boot_notices();

 private:
  std::mutex notices_mu_;  // guards boot_notices_; a leaf
  std::vector<std::string> boot_notices_;
};

}  // namespace corvane::session
