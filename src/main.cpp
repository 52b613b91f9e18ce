// Process entry of the agent program: parses the command line, runs a
// subcommand or the start-up sequence on the asynchronous runtime, and
// turns the outcome into the exit status. The real services of start-up
// are wired here.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session_start.h"
#include "boot/messages.h"
#include "boot/startup.h"
#include "boot/subcommands.h"
#include "cli/cli.h"
#include "config/migrate/auto_migrate.h"
#include "mcp/connect.h"
#include "net/http_client.h"
#include "runtime/orphans.h"
#include "runtime/runtime.h"
#include "stdio/session_run.h"
#include "tools/shell/shell_kind.h"
#include "tui/prompt_relay.h"
#include "tui/tui_frontend.h"
#include "util/descriptor_limit.h"
#include "util/free_memory.h"
#include "webserver/web_server.h"

namespace {

using namespace corvane;

void write(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

int fail(std::string_view text) {
  write(stderr, "Error: " + std::string(text) + "\n");
  return 1;
}

// The web server's live sessions are the agent runner's: the web server
// holds the session and reaches it only through its state and actions.
std::expected<webserver::LiveSession, std::string> web_sessions(session::SessionDeps& deps,
                                                                const std::optional<util::Uuid>& convo,
                                                                const std::filesystem::path& cwd,
                                                                const boost::asio::any_io_executor& executor,
                                                                webserver::ConversationGate gate) {
  agent::SessionOptions options;
  options.gate = std::move(gate);
  auto started = agent::start_session(deps, convo, cwd, executor, std::move(options));
  if (!started) return std::unexpected(std::move(started.error()));
  auto session = std::make_shared<agent::Session>(std::move(*started));
  webserver::LiveSession live{session->state, {}, session->conversation_id, session->model_alias, session};
  live.send = [s = session.get()](ui::UiAction action) { return s->actions.send(std::move(action)).has_value(); };
  return live;
}

// `prompts`: where an MCP server's authorisation prompt goes in the
// terminal UI (none: standard error).
boot::Services real_services(std::shared_ptr<tui::PromptRelay> prompts) {
  boot::Services s;
  s.migrate = [](const std::filesystem::path& config_dir, const std::optional<std::filesystem::path>& repo_root) {
    return config::migrate::auto_migrate(config_dir, repo_root);
  };
  s.detect_shell = [] { return tools::shell::ShellKind::detect(); };
  s.connect_mcp = [prompts](std::span<const config::McpServerConfig> servers, net::HttpClient http) {
    mcp::ConnectOptions options{
        .http = std::move(http), .connect_time_limit = std::chrono::seconds(30), .tools = {}, .oauth = {}};
    if (prompts) options.oauth.browser.print = [prompts](std::string_view text) { prompts->say(text); };
    return mcp::load_mcp_servers(servers, std::move(options));
  };
  s.run_web = [](boot::WebLaunch launch) { return webserver::run_web(std::move(launch), web_sessions); };
  s.run_session = [prompts](cli::Mode mode, std::shared_ptr<session::SessionDeps> deps) {
    if (mode == cli::Mode::Tui) return tui::run_tui(std::move(deps), boot::current_dir(), prompts);
    return stdio::run_stdio_session(std::move(deps), boot::current_dir());
  };
  s.say = [](std::string_view line) { write(stderr, std::string(line) + "\n"); };
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  util::share_one_heap();
  util::raise_descriptor_limit();
  // What a command leaves running outside its process group comes back to
  // this process, which ends it with the command.
  runtime::adopt_orphans();
  const std::vector<std::string> args(argv, argv + argc);
  // The parser has its copy: keep the secret out of the process list.
  cli::hide_secret_arguments(argc, argv);
  auto parsed = cli::parse(args);
  if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
    write(stdout, exit->out);
    write(stderr, exit->err);
    return exit->status;
  }
  auto& cli = std::get<cli::Cli>(parsed);
  if (cli.web) write(stderr, std::string(boot::kWebDeprecated) + "\n");
  if (cli.command) {
    auto done = boot::run_subcommand(*cli.command);
    return done ? 0 : fail(done.error().full());
  }

  // A session waits on its provider, its frontend and its disk: four
  // workers answer it as fast as one per core, with fewer threads to
  // start, wake, hand work between and join at exit. Under --stdio one
  // editor drives one session, and one worker serves it without hand-offs
  // between threads (with four, their wake-ups were half of a turn's own
  // time); blocking work still goes to the blocking pool.
  const std::size_t workers = cli.mode() == cli::Mode::Stdio ? 1 : 4;
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = workers});
  auto prompts = cli.mode() == cli::Mode::Tui ? std::make_shared<tui::PromptRelay>() : nullptr;
  auto result = rt.block_on(boot::run(std::move(cli), real_services(std::move(prompts))));
  if (!result) return fail(result.error().message);
  if (!*result) {
    const auto& stop = result->error();
    if (!stop.error) boot::exit_with(stop.lines);
    boot::print_lines(stop.lines);
    return fail(*stop.error);
  }
  return 0;
}
