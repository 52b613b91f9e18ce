// The configuration routes: GET "/api/settings" (what the settings editor
// needs beside the files themselves), GET "/api/config" (one file's text and
// digest), PUT "/api/config" (saves a text edited from that digest), POST
// "/api/config" answering the JSON 404, and POST "/api/config/validate"
// (whether a draft would load, and which changes wait for a restart). Every
// request reads the files anew; nothing here changes the configuration the
// process runs with.
//
// A draft is always checked together with the other file on disk, as the
// program would load the pair; a global draft that would answer other
// devices without an access token is refused. A save checks the draft
// first, compares the digest the editor read with the file on disk and
// writes under one lock per file, so two saves from the same base never both
// pass. Any thread; the file work blocks (small files, one sync per save).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boot/web_facts.h"
#include "config/yaml/config_error.h"
#include "util/paths.h"
#include "webserver/http_message.h"

namespace corvane::config {
struct Config;
}

namespace corvane::webserver {

// What the routes read of the start-up; fixed while the server runs.
struct SettingsFacts {
  std::filesystem::path config_dir;
  std::filesystem::path cwd;
  std::optional<std::string> migrate_error;
  bool setup_mode = false;                    // no configuration loaded at start
  std::optional<std::string> pinned_profile;  // --profile
  std::string bind;                           // "127.0.0.1:8080", "[::1]:8080"
  bool tls = false;
  boot::TokenSource token_source = boot::TokenSource::None;
  struct Mcp {
    std::string name;
    bool enabled = true;
    bool connected = false;
  };
  std::vector<Mcp> mcps;  // the running configuration's, in its order
  // Where the home, data folder and skills are looked for.
  util::DirEnv dirs = util::DirEnv::system();
  // The running program; none when it cannot be told.
  std::optional<std::filesystem::path> exe;
  // The working directory of a live session's conversation, or none.
  std::function<std::optional<std::filesystem::path>(std::string_view convo)> cwd_of;
  // The configuration the process runs with; none in setup mode. A global
  // draft is compared with it for the sections that wait for a restart.
  std::shared_ptr<const config::Config> running;
  std::optional<std::string> token;    // the access token in force
  std::vector<std::string> tls_names;  // --tls-name, in the order given
  // The local CA's folder; only with TLS, set before the server serves.
  std::optional<std::filesystem::path> tls_dir;
};

// The configuration text and JSON bodies of these routes are refused past
// this with 413.
inline constexpr std::size_t kConfigBodyLimit = std::size_t{1} << 20;

// 403 "Settings are disabled while Corvane runs with --profile {}." while
// a profile is pinned, else none.
[[nodiscard]] std::optional<Response> pinned_refusal(const SettingsFacts& facts);

// What the web server refuses to start with in "general.web" (a zero
// reaper period would make the sweep spin); none when it starts. A save
// is refused for the same.
[[nodiscard]] std::optional<std::string> web_start_problem(const config::WebConfig& web);

// The `facts` object: build, version and where the program is installed.
[[nodiscard]] std::string install_facts(const SettingsFacts& facts);

// The snapshot object of GET /api/settings, keys in ascending byte order.
[[nodiscard]] std::string settings_snapshot(const SettingsFacts& facts, std::optional<std::string_view> convo);

[[nodiscard]] Response get_config(const SettingsFacts& facts, const Request& request);
[[nodiscard]] Response put_config(const SettingsFacts& facts, const Request& request);
[[nodiscard]] Response validate_config(const SettingsFacts& facts, const Request& request);

// A draft that would load.
struct CheckedDraft {
  // The restart-only sections the draft changes against the running
  // configuration, in their fixed order; empty for a repository draft and
  // in setup mode.
  std::vector<std::string> restart_required;
  std::vector<std::string> warnings;  // the lines start-up would print
};

// Parses `text` as the global file (`repo` false) or as the repository file
// of `repo_dir`, together with the other file as it is on disk. Errors are
// finished replies: 500 when the other file cannot be read or is not UTF-8,
// 400 for a repository draft while there is no global file, 422 (see
// config_invalid) for every problem of either file, or for a global draft
// that exposes the server without a token (w1_error).
[[nodiscard]] std::expected<CheckedDraft, Response> check_draft(const SettingsFacts& facts, bool repo,
                                                                std::string_view text,
                                                                const std::filesystem::path& repo_dir);

// 422 {"error": "config is not valid", "errors": [problems as
// {"file", "message", "path"}]}, list indexes in a path as integers.
[[nodiscard]] Response config_invalid(std::span<const config::ConfigError> problems);

// The problem of a global draft binding `bind`, not a loopback address,
// while no access token would be in force.
[[nodiscard]] config::ConfigError w1_error(const config::SocketAddress& bind);

// Whether `path` is one of these routes' or "/api/pairing".
[[nodiscard]] bool is_settings_path(std::string_view path);

// The answer of these routes, or none for any other request.
[[nodiscard]] std::optional<Response> settings_route(const SettingsFacts& facts, const Request& request);

}  // namespace corvane::webserver
