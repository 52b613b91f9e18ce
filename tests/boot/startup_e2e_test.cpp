// The built `corvane` from the outside: its command line, the start-up
// failures users see, and where its log goes. Every run gets a fresh
// home and XDG folders and nothing else of this machine's environment.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../web/live_program.h"
#include "fresh_home.h"
#include "run_program.h"
#include "testing/config_texts.h"
#include "testing/temp_dir.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// Tests append top-level blocks such as `general:` and `mcps:` to this text, so it has to end with
// a line break.
const std::string kValidConfig = test::kOneProfileConfig;

// Each test gets a new home. The runs within one test share it, which the migration tests need to
// see what an earlier start left behind.
class Corvane : public testing::Test {
 protected:
  void SetUp() override { env_ = fresh_home_env(home_.path()); }

  fs::path config_file() const { return home_ / "config" / "corvane" / "config.yaml"; }
  void write_config(std::string_view text) {
    fs::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << text;
  }

  // A web mode that gets as far as serving is stopped with Ctrl-C once it
  // says it listens.
  Ran run(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    auto env = env_;
    for (auto& [k, v] : extra) env[k] = v;
    // A stdio session runs until it is told to end, a web server until Ctrl-C.
    const bool stdio = std::find(args.begin(), args.end(), "--stdio") != args.end();
    // The shutdown message is written straight after the spawn and waits in the pipe until the
    // session reads it; the end of input follows. In the other branch the phrase is looked for on
    // standard error, so a start that fails before serving gets no signal and ends with its own
    // status.
    auto ran = stdio ? run_program_with_input(CORVANE_BIN, args, env, (home_ / "work").string(),
                                              std::string(R"({"type":"shutdown"})") + "\n")
                     : run_program(CORVANE_BIN, args, env, (home_ / "work").string(), std::chrono::seconds(60),
                                   "web UI: http");
    EXPECT_FALSE(ran.timed_out) << "corvane did not end";
    return ran;
  }

  test::TempDir home_;
  std::map<std::string, std::string> env_;
};

// A closing line break adds no empty last line: "a\nb\n" gives two lines, so back() is the last
// text printed. Blank lines in between are kept and count towards an index.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Cuts at white space and knows no quoting. An empty text gives no arguments at all, which callers
// use for a plain start.
std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The configurations the README shows load as they stand: a whole one on
// its own, a part of one after the provider entries of all the whole ones
// (with a profile when it has none). PATH leads nowhere, so its MCP
// example starts no package download.
TEST_F(Corvane, TheReadmeConfigurationsLoad) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/README.md");
  const std::string readme{std::istreambuf_iterator<char>(in), {}};
  constexpr std::string_view kFence = "```yaml\n";
  std::vector<std::string> blocks;
  // Each turn steps past the opening fence, takes the text up to the next three backticks and goes
  // on from there. The closing fence is not mistaken for an opening one, as it lacks the `yaml`
  // tag.
  for (auto at = readme.find(kFence); at != std::string::npos; at = readme.find(kFence, at)) {
    at += kFence.size();
    const auto end = readme.find("```", at);
    ASSERT_NE(end, std::string::npos);
    blocks.push_back(readme.substr(at, end - at));
    at = end;
  }
  // Without a lower bound, a changed fence style in the README would leave no blocks and the test
  // would pass having loaded nothing.
  ASSERT_GE(blocks.size(), 5u);
  const std::string head = "providers:\n";
  std::string providers;
  for (const auto& b : blocks) {
    // Takes the entries between the two headings, with the last line break. In "providers:\n  -
    // a\nprofiles:\n" the heading has 11 characters and the search finds 16, so 16 + 1 - 11 = 6
    // characters are kept, "  - a\n". Without a `profiles:` heading the count wraps to a huge
    // number and substr takes the rest of the block.
    if (b.starts_with(head)) providers += b.substr(head.size(), b.find("\nprofiles:\n") + 1 - head.size());
  }
  fs::create_directories(home_ / "nothing");
  for (const auto& b : blocks) {
    SCOPED_TRACE(b);
    std::string config = b;
    if (!b.starts_with(head)) {
      // A partial block may name models it does not declare, so it comes after the collected
      // providers. The stand-by profile uses the alias `claude`, which the README's providers
      // therefore have to declare.
      config = head + providers + b;
      if (b.find("profiles:\n") == std::string::npos) {
        config += "profiles:\n  default:\n    agents:\n      main:\n        model: claude\n";
      }
    }
    write_config(config);
    auto ran = run({"--stdio"}, {{"PATH", (home_ / "nothing").string()}});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The message shows that the start got beyond loading the file, which the exit status alone
    // does not say.
    EXPECT_NE(ran.out.find(R"("type":"models_available")"), std::string::npos) << ran.err;
  }
}

TEST_F(Corvane, Version) {
  auto ran = run({"--version"});
  EXPECT_EQ(ran.status, 0);
  // The whole line is compared, so this text changes with each version number. No configuration
  // has been written, so the option has to work without one.
  EXPECT_EQ(ran.out, "corvane 0.30.0\n");
  EXPECT_EQ(ran.err, "");
}

TEST_F(Corvane, UsageErrorsEndWithStatusTwo) {
  write_config(kValidConfig);  // nothing may get as far as reading it
  for (const char* line :
       {"--tui --stdio", "--tui --web", "--stdio --bind 0.0.0.0:1", "--tui --tls", "--tls-name a",
        "--bind example.org:80", "--tui install", "install --tui", "--profile work service status",
        "service status --stdio", "service", "vectors", "vectors merge-driver a b c", "--no-such-option"}) {
    SCOPED_TRACE(line);
    auto ran = run(split(line));
    // Status 2 sets a wrong command line apart from a failed start, which ends with 1 in the tests
    // below.
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err, "");
  }
}

TEST_F(Corvane, NoConfigurationGivesTheFirstRunBanner) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  // The fresh environment has no DISPLAY, so a case without it stands for a machine with no
  // desktop. An empty DISPLAY is expected to count the same as none.
  const Case cases[] = {
      {{}, {}},
      {{"--tui"}, {{"DISPLAY", ":0"}}},  // a desktop counts only for the web mode
      {{"--stdio"}, {}},
      {{}, {{"DISPLAY", ":0"}, {"SSH_TTY", ""}}},  // over SSH, even with an empty SSH_TTY
      {{}, {{"DISPLAY", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + testing::PrintToString(c.env));
    auto ran = run(c.args, c.env);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    const auto lines = lines_of(ran.err);
    // Has to stop the test when it fails, because the fixed indexes below would otherwise read
    // past the end.
    ASSERT_GE(lines.size(), 10u) << ran.err;
    EXPECT_EQ(lines[2], "║                    ⚠️  Config not found!                        ║");
    EXPECT_EQ(lines[7], "  " + config_file().string());
    EXPECT_EQ(lines.back(), "Error: No config file found. See instructions above.");
  }
}

TEST_F(Corvane, ADesktopSessionWithoutConfigurationGoesToTheBrowserInstead) {
  // The counterpart of the banner cases: the web mode with a DISPLAY that is not empty and no
  // SSH_TTY. Port 0 lets the system pick a free port, so parallel runs do not collide. Only the
  // banner's absence is checked.
  auto ran = run({"--bind", "127.0.0.1:0"}, {{"DISPLAY", ":0"}, {"CORVANE_NO_OPEN", "1"}});
  EXPECT_EQ(ran.err.find("Config not found"), std::string::npos) << ran.err;
}

TEST_F(Corvane, ConfigurationProblemsPrintOneLineEach) {
  // Each value lies just outside its range, one at either end: 0 below 1 and 101 above 100.
  write_config(kValidConfig + "general:\n  uploads: {max_file_mb: 0, max_files: 101}\n");
  // The run starts in `work`, so this is the repository's configuration, read in addition to the
  // global one.
  fs::create_directories(home_ / "work" / ".corvane");
  std::ofstream(home_ / "work" / ".corvane" / "config.yaml")
      << "profiles:\n  dev:\n    agents:\n      main: {model: big}\n";
  const std::string g = config_file().string();
  const std::string r = (home_ / "work" / ".corvane" / "config.yaml").string();
  // The empty entry turns into no arguments, that is, the web mode.
  for (const char* mode : {"--stdio", "--tui", ""}) {
    SCOPED_TRACE(mode);
    auto ran = run(split(mode));
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    // Compares the entire error output: the problems of both files are gathered before the start
    // gives up, the global file's first, and no other line comes with them.
    EXPECT_EQ(ran.err, g + ": general.uploads.max_file_mb: must be 1..=1024, got 0\n" + g +
                           ": general.uploads.max_files: must be 1..=100, got 101\n" + r +
                           ": profiles.dev.agents.main.model: Unknown model alias big — declared: sonnet\n");
  }
}

TEST_F(Corvane, APre024FileIsMigratedOnceAtStartUp) {
  const std::string old = "provider: {type: openrouter, config: {api_key: k}}\npersona: Be brief.\n";
  write_config(old);
  const std::string g = config_file().string();
  // Only the notices matter here, so the exit status of this run is left unchecked.
  auto first = run({"--stdio"});
  const auto lines = lines_of(first.err);
  ASSERT_GE(lines.size(), 2u) << first.err;
  EXPECT_EQ(lines[0], "ℹ Migrated " + g + " to the 0.24 layout. The previous file is kept as " + g +
                          ".pre-0.24 — restore it to go back to Corvane 0.23.");
  EXPECT_EQ(lines[1], "  • provider.config.model was not set; used the 0.23 default 'anthropic/claude-3.7-sonnet'.");
  EXPECT_EQ(first.err.find("pre-0.24 layout — restart"), std::string::npos) << "loading took the migrated file";
  std::ifstream kept(g + ".pre-0.24");
  std::stringstream kept_text;
  kept_text << kept.rdbuf();
  // The kept file must equal the old text byte for byte, since restoring it is the way back that
  // the notice offers.
  EXPECT_EQ(kept_text.str(), old);

  // The file now has the new layout, so a start in the same home finds nothing to migrate.
  auto second = run({"--stdio"});
  EXPECT_EQ(second.err.find("Migrated"), std::string::npos) << second.err;
}

TEST_F(Corvane, AFailedRepositoryMigrationEndsAfterTheGlobalNotices) {
  write_config("provider: {type: openrouter, config: {api_key: k}}\n");
  fs::create_directories(home_ / "work" / ".corvane");
  const fs::path repo = home_ / "work" / ".corvane" / "config.yaml";
  // A mapping where a list is expected makes this file impossible to migrate, while the global one
  // above converts without trouble.
  std::ofstream(repo) << "pipelines: {a: 1}\n";
  const std::string failed = "could not migrate " + repo.string() + " to the 0.24 layout: `pipelines` is not a list";
  const std::string advice =
      "Corvane cannot start with this file. Fix it and restart Corvane, or keep using Corvane 0.23 with it.";
  // The global file is rewritten first, and the user hears of it before
  // the failure; the next start (a desktop one too: a repository failure
  // is never shown in the browser) only fails.
  auto first = run({});
  EXPECT_EQ(first.status, 1);
  const auto lines = lines_of(first.err);
  // Two notices for the global file, then the failure and the advice. The exact count also rules
  // out the first-run banner.
  ASSERT_EQ(lines.size(), 4u) << first.err;
  EXPECT_TRUE(lines[0].starts_with("ℹ Migrated " + config_file().string() + " to the 0.24 layout.")) << lines[0];
  EXPECT_EQ(lines[2], failed);
  EXPECT_EQ(lines[3], advice);
  EXPECT_TRUE(fs::exists(config_file().string() + ".pre-0.24"));

  auto again = run({}, {{"DISPLAY", ":0"}});
  EXPECT_EQ(again.status, 1);
  // Equality of the whole list shows that the global notices are gone, as the first run already
  // rewrote that file.
  EXPECT_EQ(lines_of(again.err), (std::vector<std::string>{failed, advice}));
}

TEST_F(Corvane, StdioKeepsStandardOutputFreeOfLogLines) {
  write_config(kValidConfig);
  for (const char* filter : {"", "trace", "corvane=trace,warn"}) {
    SCOPED_TRACE(filter);
    auto ran = run({"--stdio"}, {{"RUST_LOG", filter}});
    EXPECT_EQ(ran.out, "");
    // An empty RUST_LOG is expected to mean no log at all, the same as leaving it out. The two
    // other filters let the program's own INFO lines through, and these must turn up on standard
    // error.
    const bool logs = std::string_view(filter).size() > 0;
    EXPECT_EQ(ran.err.find(" INFO corvane::boot: Conversation storage enabled at: ") != std::string::npos, logs)
        << ran.err;
  }
}

TEST_F(Corvane, LogTargetsStartWithTheProgramsName) {
  // One enabled server whose command does not exist and one that is disabled: the first has to
  // leave an error in the log, the second no trace.
  write_config(kValidConfig + "mcps:\n  - {name: gone, type: stdio, command: /nonexistent/mcp-server}\n"
                              "  - {name: off, type: stdio, command: /bin/false, enabled: false}\n");
  // The web mode logs to standard output.
  auto ran = run({"--bind", "127.0.0.1:0"}, {{"RUST_LOG", "trace"}});
  // Group 1 is the level and group 2 the target. regex_match needs the whole line to fit, so stray
  // output or a message broken over two lines fails the test.
  const std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z +(TRACE|DEBUG|INFO|WARN|ERROR) (\S+): .*)");
  std::size_t seen = 0;
  for (const auto& l : lines_of(ran.out)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    EXPECT_TRUE(m[2].str().starts_with("corvane::")) << l;
    ++seen;
  }
  // Guards the loop above, which would pass on an empty log.
  EXPECT_GE(seen, 3u) << ran.out;
  EXPECT_NE(ran.out.find("ERROR corvane::mcp_client: Failed to connect to MCP server 'gone': "), std::string::npos)
      << ran.out;
  EXPECT_EQ(ran.out.find("'off'"), std::string::npos) << "a disabled server is passed over in silence";
  EXPECT_NE(ran.out.find(" INFO corvane::boot: Detected shell: bash (/bin/sh)\n"), std::string::npos) << ran.out;
}

TEST_F(Corvane, NonLoopbackAddressNeedsAToken) {
  write_config(kValidConfig);
  const std::string refusal =
      "Error: refusing to bind the web UI to non-loopback 0.0.0.0:7823 without a token — set --token, "
      "CORVANE_WEB_TOKEN, or general.web.token\n";
  // The refusal is the entire error output and comes without any signal from the test: the program
  // ends by itself with status 1.
  auto ran = run({"--bind", "0.0.0.0:7823"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, refusal);
  // Refused on the first-run launch too.
  fs::remove(config_file());
  // With a DISPLAY and no file this start would go to the browser, so it shows that the address is
  // checked on that way too.
  ran = run({"--bind", "0.0.0.0:7823"}, {{"DISPLAY", ":0"}});
  EXPECT_EQ(ran.err, refusal);
  write_config(kValidConfig);
  // The same open address is accepted once a token comes from the environment; port 0 again avoids
  // a fixed port.
  ran = run({"--bind", "0.0.0.0:0"}, {{"CORVANE_WEB_TOKEN", "from-env"}});
  EXPECT_EQ(ran.err.find("refusing"), std::string::npos) << ran.err;
}

TEST_F(Corvane, TheTokenIsNeverLogged) {
  // All three sources of a token are filled at once with different texts, so the ones that are not
  // chosen are searched for as well as the one in use.
  write_config(kValidConfig + "general:\n  web: {token: config-secret}\n");
  auto ran = run({"--token", "cli-secret", "--bind", "0.0.0.0:0"},
                 {{"RUST_LOG", "trace"}, {"CORVANE_WEB_TOKEN", "env-secret"}});
  for (const char* secret : {"cli-secret", "env-secret", "config-secret"}) {
    EXPECT_EQ(ran.out.find(secret), std::string::npos) << ran.out;
    EXPECT_EQ(ran.err.find(secret), std::string::npos) << ran.err;
  }
  // Without this a run that logged nothing would pass the search above.
  EXPECT_NE(ran.out.find("corvane::"), std::string::npos) << "the run logged something";
}

TEST_F(Corvane, DeprecatedWebFlagWarnsAndGoesOn) {
  // No configuration exists, so the run still ends with the banner. That makes the warning the
  // first line and the banner's error the last, which shows that the start went on after the
  // warning.
  auto ran = run({"--web"});
  const auto lines = lines_of(ran.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "warning: --web is deprecated; the web UI is now the default");
  EXPECT_EQ(lines.back(), "Error: No config file found. See instructions above.");
}

TEST_F(Corvane, PinnedProfileMustExist) {
  // The server's command does not exist, so trying to start it would leave an MCP message in the
  // trace log. The last check relies on that.
  write_config(kValidConfig + "mcps:\n  - {name: never, type: stdio, command: /nonexistent/mcp}\n");
  auto ran = run({"--stdio", "--profile", "nope"}, {{"RUST_LOG", "trace"}});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("--profile 'nope': unknown profile. Configured profiles: work\n"), std::string::npos)
      << ran.err;
  EXPECT_EQ(ran.err.find("MCP"), std::string::npos) << "no server is started before the check";
}

TEST_F(Corvane, SubcommandsRunBeforeAnyConfiguration) {
  // Text that is not valid YAML: if the sub-command read the file, the complaint would name
  // config.yaml, which the last check looks for.
  write_config("not: [valid");
  auto ran = run({"service", "status"}, {{"RUST_LOG", "trace"}});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_TRUE(ran.err.starts_with("Error: service status failed: ")) << ran.err;
  EXPECT_EQ(ran.err.find("config.yaml"), std::string::npos) << ran.err;
}

// Cloud Mode's secrets go to the system keyring when there is one, else to
// the secrets file, which the start announces once.
TEST_F(Corvane, CloudModeWithoutAKeyringAnnouncesTheSecretsFile) {
  write_config(kValidConfig + "general:\n  cloud: {relay: 'https://relay.example', ca: system}\n");
  auto ran = run({"--bind", "127.0.0.1:0"});
  const std::string notice = "⚠ no OS keyring (Secret Service unavailable); cloud identity stored in " +
                             (home_ / "data" / "corvane" / "cloud" / "secrets.json").string() + " (0600)\n";
  // The fresh environment names no session bus, so no Secret Service can be reached and the file
  // has to take over.
  EXPECT_NE(ran.err.find(notice), std::string::npos) << ran.err;
  EXPECT_LT(ran.err.find(notice), ran.err.find("web UI: http")) << "said before the server listens";
  // Starting Cloud Mode makes this device's identity: the seed, and only
  // the seed, is stored for this relay, owner-only.
  const auto secrets = home_ / "data" / "corvane" / "cloud" / "secrets.json";
  ASSERT_TRUE(fs::exists(secrets)) << "made before the server listens\n" << ran.err;
  // The mask leaves only the permission bits, which must be exactly 0600: one more bit for the
  // group or others fails.
  EXPECT_EQ(fs::status(secrets).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(secrets);
  // With exceptions turned off, malformed text gives a discarded value, which is no object and so
  // stops the test at the next line.
  const auto stored = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(stored.is_object()) << stored.dump();
  EXPECT_TRUE(stored["https://relay.example"].contains("seed_b64")) << stored.dump();
  // A missing token and one stored as null both count as none.
  EXPECT_TRUE(stored["https://relay.example"].value("token", nlohmann::json()).is_null()) << stored.dump();
}

// A session bus of the test's own with an unlocked, empty gnome-keyring on
// it, stopped at the end. Fails, never skips, without them.
class KeyringBus {
 public:
  explicit KeyringBus(std::map<std::string, std::string> env) {
    // With `--fork` the started process ends once the daemon runs, so run_program returns while
    // the bus lives on. The daemon prints its address and then its process id, and the two reads
    // below depend on that order.
    auto bus = run_program("/usr/bin/dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"}, env,
                           "/", std::chrono::seconds(30));
    std::istringstream lines(bus.out);
    std::getline(lines, address_);
    lines >> pid_;
    EXPECT_EQ(bus.status, 0) << bus.err;
    // `env` is the constructor's own copy, so the caller has to pass the address on to the
    // programs it starts.
    env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    // The password goes in through a pipe, without a line break, to unlock the keyring. Both
    // outputs go to /dev/null because the daemon stays alive: if it held the pipes open,
    // run_program would wait for their end until its limit.
    auto keyring = run_program(
        "/bin/sh", {"-c", "printf keyring-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"},
        env, "/", std::chrono::seconds(30));
    EXPECT_EQ(keyring.status, 0) << keyring.err;
  }
  ~KeyringBus() {
    // The guard matters because kill with process id 0 would signal the test's own process group.
    // The daemon has detached itself and is no child of this process, so there is nothing to wait
    // for.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  // A copy would stop the same daemon a second time from its own destructor.
  KeyringBus(const KeyringBus&) = delete;
  KeyringBus& operator=(const KeyringBus&) = delete;

  [[nodiscard]] const std::string& address() const { return address_; }
  // A constructor cannot end a test, so each test that makes a bus asserts this before using it.
  [[nodiscard]] bool up() const { return pid_ > 0 && !address_.empty(); }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

TEST_F(Corvane, CloudModeWithAKeyringSaysNothing) {
  write_config(kValidConfig + "general:\n  cloud: {relay: 'https://relay.example', ca: system}\n");
  // Lives until the end of the test, so the keyring is still there for the whole run below.
  const KeyringBus bus(env_);
  ASSERT_TRUE(bus.up());
  auto ran = run({"--bind", "127.0.0.1:0"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  // The silence checked next means something only if the start got as far as listening.
  EXPECT_NE(ran.err.find("web UI: http"), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find("keyring"), std::string::npos) << ran.err;
  // With the identity in the keyring, not even the folder of the secrets file is made.
  EXPECT_FALSE(fs::exists(home_ / "data" / "corvane" / "cloud"));
}

// The keyring's libraries (libsecret, GLib and what they bring) are loaded
// with the keyring plugin when Cloud Mode first uses the keyring: a start
// without Cloud Mode maps none of them, one with it (and a keyring) does.
TEST_F(Corvane, OnlyCloudModeMapsTheKeyringLibraries) {
  const KeyringBus bus(env_);
  ASSERT_TRUE(bus.up());
  auto env = env_;
  // Both passes get the reachable keyring, so the configuration is the only difference between
  // them.
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  static constexpr std::string_view kKeyringLibraries[] = {"libcorvane_keyring.so", "libsecret-1.so",
                                                           "libglib-2.0.so",        "libgio-2.0.so",
                                                           "libgobject-2.0.so",     "libgcrypt.so"};
  for (const bool cloud : {false, true}) {
    SCOPED_TRACE(cloud ? "with Cloud Mode" : "without Cloud Mode");
    write_config(cloud ? kValidConfig + "general:\n  cloud: {relay: 'https://relay.example', ca: system}\n"
                       : kValidConfig);
    LiveProgram web(CORVANE_BIN, {"--bind", "127.0.0.1:0"}, env, (home_ / "work").string());
    // The maps have to be read from a running process, and only after the start is complete: Cloud
    // Mode makes its identity, and so loads the plugin, before the server listens.
    ASSERT_TRUE(web.wait_for_err("web UI: http", std::chrono::seconds(30))) << web.err();
    std::ifstream in("/proc/" + std::to_string(web.pid()) + "/maps");
    const std::string maps{std::istreambuf_iterator<char>(in), {}};
    // The C library is mapped in both passes. An empty read would otherwise pass as "none of them
    // mapped" without Cloud Mode.
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << "the maps were read";
    for (const std::string_view library : kKeyringLibraries) {
      // Works in both directions: each library must be present with Cloud Mode and absent without
      // it.
      EXPECT_EQ(maps.find(library) != std::string::npos, cloud) << library;
    }
    // Ends the server before the next pass rewrites the configuration; a clean stop by Ctrl-C
    // gives status 0.
    web.signal(SIGINT);
    EXPECT_EQ(web.wait(std::chrono::seconds(30)), 0) << web.err();
  }
}

}  // namespace
}  // namespace corvane::e2e
