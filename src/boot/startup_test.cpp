/*
 * Drives run() from start to end with a faked environment, connector and frontends, and checks
 * what reaches each frontend or which error ends the start. The fixture points HOME at a temporary
 * directory, so a test prepares real files and variables there, calls start(), then reads what the
 * fakes recorded. Each start gets a copy of the services, but the lambdas in it point back at the
 * fixture, so values changed between two starts take effect in the second. The records add up over
 * the starts of one test unless the test clears them.
 */
#include "boot/startup.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "boot/messages.h"
#include "mcp/server_handle.h"
#include "runtime/runtime.h"
#include "testing/temp_dir.h"

namespace corvane::boot {
namespace {

namespace fs = std::filesystem;

// Ends inside the "general:" block on purpose: tests append further keys with two spaces of
// indent, such as "  web: ...", and they become part of it. The model with alias zz is listed
// before sonnet while the first profile uses sonnet, so a default taken from list order would show
// up as a wrong alias.
const std::string kConfig = "providers:\n"
                            "  - name: or\n"
                            "    type: openrouter\n"
                            "    models:\n"
                            "      - {name: zeta, alias: zz}\n"
                            "      - {name: claude, alias: sonnet}\n"
                            "profiles:\n"
                            "  work:\n"
                            "    agents:\n"
                            "      main: {model: sonnet}\n"
                            "  other:\n"
                            "    agents:\n"
                            "      main: {model: zz}\n"
                            "mcps:\n"
                            "  - {name: one, command: a}\n"
                            "  - {name: two, command: b, enabled: false}\n"
                            "general:\n"
                            "  http: {connect_timeout_secs: 7, read_timeout_secs: 9}\n";

runtime::Awaitable<std::expected<void, util::Error>> served() { co_return std::expected<void, util::Error>{}; }
// Takes the text by value so that the coroutine frame owns it; the body may run only after the
// caller's string is gone.
runtime::Awaitable<std::expected<void, util::Error>> failed(std::string text) {
  co_return std::unexpected(util::Error(std::move(text)));
}
runtime::Awaitable<session::McpServers> no_servers() { co_return session::McpServers{}; }

// The fakes are plain lambdas that record their arguments when called and then hand back a
// finished-looking coroutine, so a record exists even when the awaited result is an error.
class StartupTest : public testing::Test {
 protected:
  StartupTest() {
    env_["HOME"] = (dir_ / "home").string();
    // Looks env_ up at each call instead of copying it, so a test can add or erase variables after
    // construction. A variable set to "" is found and differs from one that is missing.
    services_.getenv = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env_.find(std::string(name));
      return it == env_.end() ? std::nullopt : std::optional(it->second);
    };
    // The second lookup yields no path, which leaves HOME in env_ as the only source of a home
    // directory; erasing it makes the start fail for want of a configuration directory.
    services_.dirs = util::DirEnv{services_.getenv, [] { return std::optional<fs::path>(); }};
    services_.cwd = [this] { return dir_ / "work"; };
    services_.migrate = [this](const fs::path&, const std::optional<fs::path>&) { return migrate_result_; };
    services_.detect_shell = [this] { return shell_; };
    // The span is read before the lambda returns, so nothing refers to the server list once the
    // coroutine is awaited. The client is kept so that a test can compare it with the one in the
    // session dependencies.
    services_.connect_mcp = [this](std::span<const config::McpServerConfig> servers, net::HttpClient http) {
      for (const auto& s : servers) mcp_asked_.push_back(s.name);
      mcp_http_.emplace(std::move(http));
      return no_servers();
    };
    services_.run_web = [this](WebLaunch launch) {
      launches_.push_back(std::move(launch));
      return web_error_ ? failed(*web_error_) : served();
    };
    services_.run_session = [this](cli::Mode mode, std::shared_ptr<session::SessionDeps> deps) {
      sessions_.emplace_back(mode, std::move(deps));
      return served();
    };
    services_.say = [this](std::string_view line) { said_.emplace_back(line); };
    services_.uploads_root = dir_ / "uploads";
    services_.conversations_dir = dir_ / "conversations";
    fs::create_directories(dir_ / "work");
  }

  // Writes to the place that run() derives from HOME, so the path here and the one in env_ must
  // stay in step. The stream is a temporary: it is closed, and the text flushed, by the end of the
  // statement.
  void write_config(std::string_view text) {
    const fs::path file = dir_ / "home" / ".config" / "corvane" / "config.yaml";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // Two results are nested here: the outer one says whether the task itself completed, the inner
  // one is what run() returned. A failed task is reported as a test failure and comes back as a
  // Stop with no text, so callers look only at the inner result. A default Cli selects the web
  // frontend.
  std::expected<void, Stop> start(cli::Cli cli = {}) {
    auto r = runtime_.block_on(run(std::move(cli), services_));
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::unexpected(Stop{});
  }

  test::TempDir dir_;
  std::map<std::string, std::string> env_;
  // The default is a successful migration with nothing to tell, so said_ stays empty unless a test
  // causes a line.
  std::expected<config::AutoMigrateOutcome, config::AutoMigrateError> migrate_result_ = config::AutoMigrateOutcome{};
  std::optional<std::string> web_error_;
  std::optional<tools::shell::ShellKind> shell_ =
      tools::shell::ShellKind{tools::shell::ShellKind::Kind::Posix, "/bin/sh"};
  std::vector<std::string> mcp_asked_;
  std::optional<net::HttpClient> mcp_http_;
  std::vector<WebLaunch> launches_;
  std::vector<std::pair<cli::Mode, std::shared_ptr<session::SessionDeps>>> sessions_;
  std::vector<std::string> said_;
  Services services_;
  // Declared last, so it is destroyed first, while the services and the records that its tasks may
  // touch still exist.
  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 2}};
};

TEST_F(StartupTest, WebModeLaunchesWithTheSharedDependencies) {
  write_config(kConfig);
  config::Migrated migrated;
  migrated.path = dir_ / "home" / ".config" / "corvane" / "config.yaml";
  migrated.notes = {"moved a key"};
  migrate_result_ = config::AutoMigrateOutcome{migrated, std::nullopt};
  ASSERT_TRUE(start());

  // The notices go two ways: to standard error at start-up, and into the dependencies, where the
  // first session takes them.
  EXPECT_EQ(said_, migrate_result_->notices());
  EXPECT_EQ(mcp_asked_, (std::vector<std::string>{"one", "two"})) << "the connector decides what is enabled";
  ASSERT_EQ(launches_.size(), 1u);
  const auto& launch = launches_[0];
  EXPECT_EQ(launch.bind.to_string(), "127.0.0.1:7823");
  EXPECT_EQ(launch.default_model_alias, "sonnet");
  std::vector<std::string> aliases;
  for (const auto& m : launch.models) aliases.push_back(m.alias);
  // The configuration lists zz first, yet the launch is expected to offer sonnet, the default,
  // ahead of it.
  EXPECT_EQ(aliases, (std::vector<std::string>{"sonnet", "zz"}));
  EXPECT_FALSE(launch.cloud);
  EXPECT_EQ(launch.settings.config_dir, dir_ / "home" / ".config" / "corvane");
  EXPECT_EQ(launch.settings.cwd, dir_ / "work");

  ASSERT_TRUE(launch.deps);
  auto& deps = *launch.deps;
  // One client, with the configured time-outs, for the MCP servers and the sessions.
  EXPECT_EQ(deps.http.options().connect_timeout, std::chrono::seconds(7));
  EXPECT_EQ(deps.http.options().read_timeout, std::chrono::seconds(9));
  ASSERT_TRUE(mcp_http_);
  // Compares addresses, not values: two clients built with equal time-outs would pass the checks
  // above but fail this one.
  EXPECT_EQ(&mcp_http_->options(), &deps.http.options()) << "the MCP servers' client is the sessions' one";
  EXPECT_EQ(deps.config->catalog.home()->name(), "work");
  EXPECT_TRUE(deps.mcp_servers && deps.mcp_servers->empty());
  EXPECT_TRUE(deps.storage);
  EXPECT_TRUE(fs::is_directory(dir_ / "conversations"));
  EXPECT_TRUE(deps.turn_end);
  EXPECT_EQ(deps.uploads.root, dir_ / "uploads");
  EXPECT_FALSE(deps.pinned_profile);
  EXPECT_EQ(deps.shell, shell_);
  // Taking the notices empties them, so the order of these two calls matters.
  EXPECT_EQ(deps.take_boot_notices(), migrate_result_->notices());
  EXPECT_TRUE(deps.take_boot_notices().empty()) << "only the first session shows them";
}

// The first profile, work, would give sonnet; pinning other has to move the default to its own
// model, zz, and the pin must reach the sessions as well.
TEST_F(StartupTest, PinnedProfileIsTheWebDefault) {
  write_config(kConfig);
  cli::Cli cli;
  cli.profile = "other";
  ASSERT_TRUE(start(cli));
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].default_model_alias, "zz");
  EXPECT_EQ(launches_[0].deps->pinned_profile, "other");
}

// Answers with a preset result: a reason means that the keyring cannot be used, none means that it
// can.
class FixedProbe final : public cloud::KeyringProbe {
 public:
  explicit FixedProbe(std::optional<std::string> reason) : reason_(std::move(reason)) {}
  std::optional<std::string> probe() override { return reason_; }

 private:
  std::optional<std::string> reason_;
};

// With "general.cloud" the secret store is chosen before the server
// starts: the keyring when it answers, else the secrets file, said once.
TEST_F(StartupTest, CloudModeChoosesItsSecretStore) {
  write_config(kConfig + "  cloud: {relay: 'https://Relay.Example/', ca: system}\n");
  services_.keyring = std::make_shared<FixedProbe>("no bus");
  ASSERT_TRUE(start());
  ASSERT_EQ(launches_.size(), 1u);
  ASSERT_TRUE(launches_[0].cloud);
  // Only HOME is set in env_, so the data directory is the one below it.
  const fs::path data = dir_ / "home" / ".local" / "share" / "corvane" / "cloud";
  EXPECT_EQ(launches_[0].cloud->state_dir, data);
  const auto* file = dynamic_cast<const cloud::FileSeedStore*>(launches_[0].cloud->store.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->path(), data / "secrets.json");
  // The line is fixed wording plus the path; the probe's own reason, "no bus", is not part of it.
  EXPECT_EQ(said_, std::vector<std::string>{"⚠ no OS keyring (Secret Service unavailable); cloud identity stored in " +
                                            (data / "secrets.json").string() + " (0600)"});

  // Cleared so that the final check sees the lines of the second start alone. The launches are not
  // cleared, which is why the second one is read at index 1.
  said_.clear();
  services_.keyring = std::make_shared<FixedProbe>(std::nullopt);
  ASSERT_TRUE(start());
  ASSERT_EQ(launches_.size(), 2u);
  const auto* keyring = dynamic_cast<const cloud::KeyringSeedStore*>(launches_[1].cloud->store.get());
  ASSERT_NE(keyring, nullptr);
  EXPECT_EQ(keyring->account(), "https://relay.example");
  EXPECT_TRUE(said_.empty());
}

TEST_F(StartupTest, TerminalAndStdioRunOneSessionFrontend) {
  write_config(kConfig);
  for (auto mode : {cli::Mode::Tui, cli::Mode::Stdio}) {
    cli::Cli cli;
    cli.tui = mode == cli::Mode::Tui;
    cli.stdio = mode == cli::Mode::Stdio;
    ASSERT_TRUE(start(cli));
  }
  ASSERT_EQ(sessions_.size(), 2u);
  EXPECT_EQ(sessions_[0].first, cli::Mode::Tui);
  EXPECT_EQ(sessions_[1].first, cli::Mode::Stdio);
  EXPECT_TRUE(sessions_[1].second->config);
  EXPECT_TRUE(launches_.empty());

  // Replacing the fake works because the next start copies the services anew. The frontend's error
  // text has to come back unchanged in the Stop.
  services_.run_session = [](cli::Mode, std::shared_ptr<session::SessionDeps>) { return failed("frontend broke"); };
  cli::Cli cli;
  cli.tui = true;
  auto r = start(cli);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error, "frontend broke");
}

TEST_F(StartupTest, NoShellIsAWarningAndNoShellTools) {
  write_config(kConfig);
  shell_.reset();
  ASSERT_TRUE(start());
  std::string warning = tools::shell::no_shell_warning();
  // A line given to Say carries no line end of its own, so the one that may close the shared
  // warning text is dropped before comparing.
  if (warning.ends_with('\n')) warning.pop_back();
  EXPECT_EQ(said_, std::vector<std::string>{warning});
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_FALSE(launches_[0].deps->shell);
}

// No file is written here. With a display present the start still reaches the web frontend, but
// with no dependencies and no models, and the token " t " from the environment arrives trimmed as
// "t".
TEST_F(StartupTest, DesktopLaunchesWithoutConfiguration) {
  env_["DISPLAY"] = ":0";
  env_["CORVANE_WEB_TOKEN"] = " t ";
  ASSERT_TRUE(start());
  ASSERT_EQ(launches_.size(), 1u);
  const auto& launch = launches_[0];
  EXPECT_FALSE(launch.deps);
  EXPECT_TRUE(launch.models.empty());
  EXPECT_EQ(launch.default_model_alias, "");
  EXPECT_EQ(launch.token, "t");
  EXPECT_EQ(launch.settings.token_source, TokenSource::Env);
  EXPECT_FALSE(launch.settings.migration_problem);
  EXPECT_TRUE(mcp_asked_.empty());
}

TEST_F(StartupTest, DesktopShowsAFailedMigration) {
  // A valid address other than the default, so that the check of the bind below can tell whether
  // the file was used.
  write_config(kConfig + "  web: {bind: \"127.0.0.1:9999\"}\n");
  env_["WAYLAND_DISPLAY"] = "wayland-0";
  migrate_result_ = std::unexpected(
      config::AutoMigrateError{dir_ / "c.yaml", {config::AutoMigrateFailure::Migrate{"no pipelines"}}, false});
  ASSERT_TRUE(start());
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].settings.migration_problem, migrate_result_.error().to_string());
  EXPECT_EQ(said_, std::vector<std::string>{migrate_result_.error().to_string()});
  // The configuration was not read: its address is not used.
  EXPECT_EQ(launches_[0].bind.to_string(), "127.0.0.1:7823");
  EXPECT_FALSE(launches_[0].deps);
  EXPECT_TRUE(mcp_asked_.empty());
}

// No display is set, so these starts have no browser to show a problem in. They fail at three
// different points: the address check, the web frontend itself, and the search for a configuration
// directory.
TEST_F(StartupTest, FailuresEndTheStart) {
  write_config(kConfig);
  cli::Cli exposed;
  exposed.bind = *config::parse_socket_address("0.0.0.0:7823");
  auto r = start(exposed);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().error->starts_with("refusing to bind the web UI to non-loopback 0.0.0.0:7823"))
      << *r.error().error;
  EXPECT_TRUE(launches_.empty());

  web_error_ = "address in use";
  r = start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error, "address in use");

  // web_error_ is still set, so getting the directory error instead shows that the start ended
  // before the web frontend was called.
  env_.erase("HOME");
  r = start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error, std::string(kNoConfigDir));
}

}  // namespace
}  // namespace corvane::boot
