// The start-up sequence of the agent program's main task, after the
// command line has been parsed and the subcommands have had their turn:
// logging, the working and configuration directories, the configuration
// steps, the process-wide HTTP time-outs, shell detection, the MCP servers,
// the shared session dependencies, then the frontend of the mode. Steps run
// strictly in that order; what reaches outside the process (MCP servers,
// the frontends) comes in through Services, so tests drive the sequence
// with fakes and main() wires the real ones.
//
// Nothing before the frontend waits on anything outside the process
// without a bound: the files read are regular files of capped size (a FIFO
// or device put in their place is refused, not waited on), and the MCP
// connector bounds each server's handshake and tool listing.
//
// Await from a task of the runtime; the sequence runs on that task, its
// file work on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "boot/configuration.h"
#include "boot/web_facts.h"
#include "boot/web_launch.h"
#include "cli/cli.h"
#include "cloud/store/keyring.h"
#include "config/settings/mcp_server_config.h"
#include "net/http_client.h"
#include "runtime/awaitable.h"
#include "session/session_deps.h"
#include "tools/shell/shell_kind.h"
#include "util/paths.h"

namespace corvane::boot {

// Connects the configured MCP servers over the program's HTTP client;
// never fails as a whole.
using McpConnector = std::function<runtime::Awaitable<session::McpServers>(
    std::span<const config::McpServerConfig> servers, net::HttpClient http)>;

// Runs the terminal UI or the stdio frontend on one new session assembled
// from the shared dependencies, until that frontend is done.
using SessionFrontend = std::function<runtime::Awaitable<std::expected<void, util::Error>>(
    cli::Mode mode, std::shared_ptr<session::SessionDeps> deps)>;

struct Services {
  Getenv getenv = process_getenv();
  util::DirEnv dirs = util::DirEnv::system();
  std::function<std::filesystem::path()> cwd;  // empty path when it cannot be read
  Migrator migrate;
  // The shell for the agent's commands; none: no shell tools.
  std::function<std::optional<tools::shell::ShellKind>()> detect_shell;
  McpConnector connect_mcp;
  WebLauncher run_web;
  SessionFrontend run_session;
  Say say;  // a line for standard error
  // Whether the system keyring can hold Cloud Mode's secrets; asked on the
  // blocking pool, only when "general.cloud" is set.
  std::shared_ptr<cloud::KeyringProbe> keyring = std::make_shared<cloud::OsProbe>();
  // The uploads root and the default conversations folder; from `dirs`
  // when unset.
  std::optional<std::filesystem::path> uploads_root;
  std::optional<std::filesystem::path> conversations_dir;
};

// The process's current directory, or the empty path.
[[nodiscard]] std::filesystem::path current_dir();

// Returns when the mode's frontend has ended; a Stop carries what start-up
// prints before the process ends with status 1.
[[nodiscard]] runtime::Awaitable<std::expected<void, Stop>> run(cli::Cli cli, Services services);

}  // namespace corvane::boot
