// The core against the real agent program: its version line and service
// report, and a web-mode session started, probed (plain and TLS, with the
// right, a wrong and no token) and stopped as the supervisor does.
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "http_probe.h"
#include "paths.h"
#include "real_sys.h"
#include "test_support.h"
#include "version_check.h"
#include "web_target.h"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kCorvane = CORVANE_BINARY;

class Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "work");
    env_ = {{"HOME", home_.path().native()},
            {"XDG_CONFIG_HOME", (home_ / "config").native()},
            {"XDG_DATA_HOME", (home_ / "data").native()},
            {"XDG_CACHE_HOME", (home_ / "cache").native()},
            {"PATH", "/usr/bin:/bin"}};
    dirs_.var = [this](std::string_view name) -> std::optional<std::string> {
      for (const auto& [k, v] : env_) {
        if (k == name) return v;
      }
      return std::nullopt;
    };
    dirs_.user_home = [] { return std::nullopt; };
  }

  void write_config(const std::string& web) {
    const std::string text =
        "providers:\n  - name: or\n    type: openrouter\n    models:\n      - {name: claude, alias: sonnet}\n"
        "profiles:\n  work:\n    agents:\n      main: {model: sonnet}\n"
        "general:\n  web:\n" +
        web;
    fs::create_directories(*corvane_config_dir(dirs_));
    testing::spit(*corvane_config_dir(dirs_) / "config.yaml", text);
  }

  WebTarget target() {
    RealSys sys(RealSysOptions{.base_env = env_, .ca_file = std::nullopt});
    const auto config = sys.read(*corvane_config_dir(dirs_) / "config.yaml").value();
    const auto token = sys.read(*user_token_file(dirs_)).value();
    return read_web_target(config, token);
  }

  RealSys sys() {
    return RealSys(RealSysOptions{.base_env = env_, .command_timeout = 60s, .ca_file = corvane_ca_cert(dirs_)});
  }

  std::unique_ptr<Child> start(RealSys& s) {
    auto child =
        s.spawn(SpawnSpec{.program = kCorvane, .args = {}, .env = session_env(env_), .log = home_ / "session.log"});
    EXPECT_TRUE(child) << child.error().text;
    return std::move(*child);
  }

  static void stop(Child& child) {
    child.interrupt();
    for (int i = 0; i < 300; ++i) {
      if (auto s = child.try_wait(); s && *s) return;
      std::this_thread::sleep_for(10ms);
    }
    child.kill();
    while (true) {
      if (auto s = child.try_wait(); !s || *s) return;
    }
  }

  testing::TempDir home_;
  Env env_;
  DirEnv dirs_;
  std::atomic<bool> stop_flag_{false};
};

TEST_F(Backend, VersionLineAndServiceReport) {
  RealSys s = sys();
  const auto version = s.run(kCorvane, {"--version"});
  ASSERT_TRUE(version) << version.error().text;
  EXPECT_EQ(version->code, 0);
  const auto parsed = parse_version_output(version->stdout_text);
  ASSERT_TRUE(parsed) << version->stdout_text;
  EXPECT_EQ(parsed->to_string(), CORVANE_VERSION);

  // A fresh home has no start-at-login service, whether or not this
  // machine has a user service manager to ask.
  const auto status = s.run(kCorvane, {"service", "status"});
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_FALSE(is_service_installed(*status)) << status->combined();
}

// No token configured: the backend makes its own, and the second reading
// of the target (after the first probe is refused) finds and uses it.
TEST_F(Backend, PlainSessionWithTheBackendsOwnToken) {
  const auto port = testing::free_port();
  write_config("    bind: 127.0.0.1:" + std::to_string(port) + "\n");
  RealSys s = sys();
  const WebTarget before = target();
  EXPECT_FALSE(before.token);
  auto child = start(s);
  EXPECT_EQ(wait_ready(s, before, 30s, *child, stop_flag_).kind, ReadyOutcome::Kind::TokenRejected)
      << testing::slurp(home_ / "session.log");
  const WebTarget after = target();
  ASSERT_TRUE(after.token);
  EXPECT_NE(after, before);
  EXPECT_EQ(wait_ready(s, after, 30s, *child, stop_flag_).kind, ReadyOutcome::Kind::Ready);
  stop(*child);
}

// Over TLS the probe trusts only the backend's CA, and still sees a 401.
TEST_F(Backend, TlsSessionTrustsOnlyTheLocalCa) {
  const auto port = testing::free_port();
  write_config("    bind: 127.0.0.1:" + std::to_string(port) + "\n    tls: true\n    token: right-token\n");
  RealSys s = sys();
  const WebTarget t = target();
  ASSERT_TRUE(t.tls);
  auto child = start(s);
  EXPECT_EQ(wait_ready(s, t, 30s, *child, stop_flag_).kind, ReadyOutcome::Kind::Ready)
      << testing::slurp(home_ / "session.log");

  WebTarget wrong = t;
  wrong.token = Token::parse("wrong-token");
  EXPECT_EQ(s.probe(wrong.probe_url()).status, 401);
  EXPECT_EQ(s.probe(t.probe_url()).status, 200);
  // Another authority (the system's) does not vouch for the backend.
  EXPECT_EQ(http_probe(t.probe_url(), "/etc/ssl/certs/ca-certificates.crt", 1s).kind, Probe::Kind::Unreachable);
  EXPECT_EQ(http_probe(t.probe_url(), std::nullopt, 1s).kind, Probe::Kind::Unreachable);
  stop(*child);
  EXPECT_EQ(s.probe(t.probe_url()).kind, Probe::Kind::Unreachable);
}

// A stopped flag is seen before any probe; an exit is reported with its code.
TEST_F(Backend, WaitEndsOnStopAndOnExit) {
  write_config("    bind: localhost:7823\n    reaper_tick_secs: 0\n");  // refused by the backend
  RealSys s = sys();
  auto child = start(s);
  std::atomic<bool> stopped{true};
  WebTarget nowhere;
  nowhere.bind.port = 1;
  EXPECT_EQ(wait_ready(s, nowhere, 30s, *child, stopped).kind, ReadyOutcome::Kind::Stopped);
  const ReadyOutcome exited = wait_ready(s, nowhere, 30s, *child, stop_flag_);
  EXPECT_EQ(exited, (ReadyOutcome{ReadyOutcome::Kind::Exited, 1})) << testing::slurp(home_ / "session.log");
}

}  // namespace
}  // namespace corvane::desktop
