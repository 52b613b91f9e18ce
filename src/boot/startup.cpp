#include "boot/startup.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <optional>
#include <system_error>

#include "boot/deps_builder.h"
#include "boot/log_setup.h"
#include "boot/messages.h"
#include "cloud/actor/cloud_handle.h"
#include "config/settings/http_config.h"
#include "hooks/sniff.h"
#include "log/log.h"
#include "mcp/server_handle.h"
#include "runtime/blocking.h"
#include "runtime/task.h"
#include "util/text.h"

namespace corvane::boot {
namespace {

constexpr std::string_view kTarget = "corvane::boot";

Stop stop_error(std::string text) { return Stop{{}, std::move(text)}; }

runtime::Awaitable<void> close_servers(std::shared_ptr<const session::McpServers> servers) {
  co_await mcp::close_all(*servers);
}

// `servers`: the MCP servers to close while the server ends its connections.
runtime::Awaitable<std::expected<void, Stop>> launch_web(const cli::Cli& cli, const StartPaths& paths,
                                                         const config::WebConfig* web, WebSession session,
                                                         const Services& services,
                                                         std::shared_ptr<const session::McpServers> servers = nullptr) {
  auto facts = web_facts(cli, paths.config_dir, paths.cwd, web, services.getenv);
  if (!facts) co_return std::unexpected(stop_error(std::move(facts.error())));
  auto launch = web_boot(std::move(*facts), std::move(session), services.dirs, services.getenv);
  if (!launch) co_return std::unexpected(stop_error(std::move(launch.error())));
  WebLaunch ready = std::move(*launch);
  if (servers) ready.wind_down = [servers] { return close_servers(servers); };
  if (ready.cloud) {
    // D-Bus and the disk: off the event loop.
    auto open_store = [def = ready.deps->config->general.cloud, keyring = services.keyring, dirs = services.dirs] {
      return cloud::open_seed_store(def, *keyring, dirs);
    };
    auto opened = co_await runtime::spawn_blocking(std::move(open_store));
    if (!opened) co_return std::unexpected(stop_error(std::move(opened.error())));
    if (opened->notice) services.say(*opened->notice);
    ready.cloud->store = std::move(opened->store);
    // Cloud Mode starts with the server: the identity from the store's seed
    // (made and stored when there is none), then the actor on the runtime,
    // which connects when a token is stored. The seed's store call may wait
    // on D-Bus, so this too runs off the event loop.
    const auto executor = co_await boost::asio::this_coro::executor;
    cloud::HandleOptions options;
    options.http = net::Timeouts{ready.deps->config->general.http.connect_timeout_secs,
                                 ready.deps->config->general.http.read_timeout_secs};
    auto start_cloud = [executor, def = ready.deps->config->general.cloud, start = *ready.cloud,
                        options = std::move(options)]() mutable {
      cloud::InboundStreamHandler inbound =
          [slot = start.inbound](const cloud::DeviceId& peer, const cloud::stream::Op& op,
                                 std::shared_ptr<cloud::CloudStream> stream) { (*slot)(peer, op, std::move(stream)); };
      return cloud::boot_cloud(executor, def, start.state_dir, start.device_name, start.store, std::move(inbound),
                               std::move(options));
    };
    auto handle = co_await runtime::spawn_blocking(std::move(start_cloud));
    if (handle) ready.cloud_handle = std::make_shared<cloud::CloudHandle>(std::move(*handle));
  }
  auto served = co_await services.run_web(std::move(ready));
  if (!served) co_return std::unexpected(stop_error(served.error().full()));
  co_return std::expected<void, Stop>{};
}

// Connects `servers` one after the other, each into its place among the
// handles already handed out.
runtime::Awaitable<void> join_later(std::vector<config::McpServerConfig> servers,
                                    std::shared_ptr<const session::McpServers> handles, McpConnector connect,
                                    net::HttpClient http) {
  for (std::size_t i = 0; i < servers.size() && i < handles->size(); ++i) {
    const std::span<const config::McpServerConfig> one(&servers[i], 1);
    auto connected = co_await connect(one, http);
    if (!connected.empty()) (*handles)[i].adopt(std::move(connected.front()));
  }
}

}  // namespace

std::filesystem::path current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : cwd;
}

runtime::Awaitable<std::expected<void, Stop>> run(cli::Cli cli, Services services) {
  const cli::Mode mode = cli.mode();
  init_logging(mode);
  hooks::sniff::init_from_env();

  auto cwd = services.cwd ? services.cwd() : current_dir();
  auto config_dir = util::config_dir(services.dirs);
  if (!config_dir) co_return std::unexpected(stop_error(std::string(kNoConfigDir)));
  const StartPaths paths = StartPaths::of(std::move(cwd), std::move(*config_dir));
  const bool windowed = mode == cli::Mode::Web && windowed_session(services.getenv);

  // Every argument of a co_await here is a named value: g++ 12 destroys
  // temporaries of a co_await expression twice.
  auto read_configuration = [&] {
    return configure({paths, cli, windowed, services.migrate, services.dirs, services.say});
  };
  auto configured = co_await runtime::spawn_blocking(std::move(read_configuration));
  if (!configured) co_return std::unexpected(std::move(configured.error()));
  if (auto* problem = std::get_if<ProblemLaunch>(&*configured)) {
    WebSession session = WebConfigProblem{std::move(problem->text)};
    co_return co_await launch_web(cli, paths, nullptr, std::move(session), services);
  }
  if (std::holds_alternative<FirstRunLaunch>(*configured)) {
    WebSession session = WebFirstRun{};
    co_return co_await launch_web(cli, paths, nullptr, std::move(session), services);
  }
  auto& loaded = std::get<Loaded>(*configured);

  // The one client of the process: a reload that changes "general.http"
  // waits for a restart.
  const net::HttpClient http = net::client_builder(config::client_timeouts(loaded.config.general.http)).build();

  auto shell = services.detect_shell();
  if (shell) {
    log::info(kTarget, "Detected shell: {} ({})", shell->name(), util::display_path(shell->path));
  } else {
    std::string warning = tools::shell::no_shell_warning();
    if (warning.ends_with('\n')) warning.pop_back();
    services.say(warning);
  }

  const std::span<const config::McpServerConfig> servers = loaded.config.mcps;
  std::shared_ptr<const session::McpServers> mcp_servers;
  std::optional<runtime::JoinHandle<void>> joining;
  const bool any_enabled = std::any_of(servers.begin(), servers.end(), [](const auto& s) { return s.enabled; });
  if (mode == cli::Mode::Tui && any_enabled) {
    // The terminal UI starts at once: its servers connect meanwhile (an
    // authorisation may wait on the user's browser) and join its session
    // when done. The other modes wait for theirs.
    std::vector<config::McpServerConfig> later;
    session::McpServers pending;
    for (const auto& server : servers) {
      if (!server.enabled) continue;
      later.push_back(server);
      pending.emplace_back(server.name);
    }
    mcp_servers = std::make_shared<const session::McpServers>(std::move(pending));
    const auto executor = co_await boost::asio::this_coro::executor;
    joining.emplace(runtime::spawn(executor, join_later(std::move(later), mcp_servers, services.connect_mcp, http)));
  } else {
    auto connected = co_await services.connect_mcp(servers, http);
    mcp_servers = std::make_shared<const session::McpServers>(std::move(connected));
  }

  auto build_deps = [&] {
    DepsInput in{
        http,        std::move(loaded.config), std::move(loaded.skills), mcp_servers, std::move(loaded.notices),
        cli.profile, std::move(shell)};
    return session_deps_in(std::move(in), services.uploads_root.value_or(util::uploads_root(services.dirs)),
                           services.conversations_dir.value_or(util::conversations_dir(services.dirs)));
  };
  auto deps = co_await runtime::spawn_blocking(std::move(build_deps));

  // However the mode ends, the MCP servers are closed before the runtime
  // goes: a child reads the end of its input and has a moment to exit, an
  // HTTP session is deleted. The web server starts that itself when it is
  // told to stop, so that it overlaps the end of its connections; the
  // close here then finds them closed.
  std::expected<void, Stop> ended;
  if (mode == cli::Mode::Web) {
    const config::WebConfig web = deps->config->general.web;
    WebSession session = WebReady{std::move(deps)};
    ended = co_await launch_web(cli, paths, &web, std::move(session), services, mcp_servers);
  } else {
    auto ran = co_await services.run_session(mode, std::move(deps));
    if (!ran) ended = std::unexpected(stop_error(ran.error().full()));
  }
  if (joining) {
    joining->abort();
    (void)co_await joining->join();
  }
  co_await mcp::close_all(*mcp_servers);
  co_return ended;
}

}  // namespace corvane::boot
