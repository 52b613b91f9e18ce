#include "boot/startup.h"

#include <boost/asio/awaitable.hpp>

#include <system_error>

#include "boot/log_setup.h"
#include "boot/messages.h"
#include "boot/session_deps.h"
#include "config/settings/http_config.h"
#include "log/log.h"
#include "mcp/server_handle.h"
#include "runtime/blocking.h"

namespace corvane::boot {
namespace {

Stop stop_error(std::string text) { return Stop{{}, std::move(text)}; }

runtime::Awaitable<std::expected<void, Stop>> launch_web(const cli::Cli& cli, const StartPaths& paths,
                                                         const config::WebConfig* web, WebSession session,
                                                         const Services& services) {
  auto facts = web_facts(cli, paths.config_dir, paths.cwd, web, services.getenv);
  if (!facts) co_return std::unexpected(stop_error(std::move(facts.error())));
  auto launch = web_boot(std::move(*facts), std::move(session), services.dirs, services.getenv);
  if (!launch) co_return std::unexpected(stop_error(std::move(launch.error())));
  auto served = co_await services.run_web(std::move(*launch));
  if (!served) co_return std::unexpected(stop_error(served.error().full()));
  co_return std::expected<void, Stop>{};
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
  // The capture file of model calls is armed here once the model layer has it.

  auto cwd = services.cwd ? services.cwd() : current_dir();
  auto config_dir = util::config_dir(services.dirs);
  if (!config_dir) co_return std::unexpected(stop_error(std::string(kNoConfigDir)));
  const StartPaths paths = StartPaths::of(std::move(cwd), std::move(*config_dir));
  const bool windowed = mode == cli::Mode::Web && windowed_session(services.getenv);

  auto configured = co_await runtime::spawn_blocking(
      [&] { return configure({paths, cli, windowed, services.migrate, services.dirs, services.say}); });
  if (!configured) co_return std::unexpected(std::move(configured.error()));
  if (auto* problem = std::get_if<ProblemLaunch>(&*configured)) {
    co_return co_await launch_web(cli, paths, nullptr, WebConfigProblem{std::move(problem->text)}, services);
  }
  if (std::holds_alternative<FirstRunLaunch>(*configured)) {
    co_return co_await launch_web(cli, paths, nullptr, WebFirstRun{}, services);
  }
  auto& loaded = std::get<Loaded>(*configured);

  // Set once for the process: a reload that changes them waits for a restart.
  config::init_timeouts(loaded.config.general.http.connect_timeout_secs,
                        loaded.config.general.http.read_timeout_secs);

  auto mcp = std::make_shared<const session::McpServers>(co_await services.connect_mcp(loaded.config.mcps));

  auto deps = co_await runtime::spawn_blocking([&] {
    DepsInput in{std::move(loaded.config), std::move(loaded.skills), std::move(mcp), std::move(loaded.notices),
                 cli.profile};
    return session_deps_in(std::move(in), services.uploads_root.value_or(util::uploads_root(services.dirs)),
                           services.conversations_dir.value_or(util::conversations_dir(services.dirs)));
  });

  if (mode == cli::Mode::Web) {
    const config::WebConfig web = deps->config->general.web;
    co_return co_await launch_web(cli, paths, &web, WebReady{std::move(deps)}, services);
  }
  auto ran = co_await services.run_session(mode, std::move(deps));
  if (!ran) co_return std::unexpected(stop_error(ran.error().full()));
  co_return std::expected<void, Stop>{};
}

}  // namespace corvane::boot
