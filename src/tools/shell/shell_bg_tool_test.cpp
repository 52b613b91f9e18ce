#include "tools/shell/shell_bg_tool.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "runtime/runtime.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"

namespace corvane::tools::shell {
namespace {

using namespace std::chrono_literals;
using llm::Json;

// The registry behind one lock with a poke channel, as the session keeps it.
class RegistryHost final : public BgHost {
 public:
  bool attached = true;

  std::expected<BgListEntry, std::string> start_bg(StartParams params,
                                                   const boost::asio::any_io_executor& ex) override {
    if (!attached) return std::unexpected("bg notify channel not attached (agent loop not ready)");
    std::lock_guard lock(mu_);
    auto r = registry_.start(std::move(params), tx_, ex);
    if (!r) return std::unexpected(r.error().to_string());
    return *r;
  }
  std::expected<BgStopped, BgError> stop_bg(std::uint32_t id) override {
    std::lock_guard lock(mu_);
    return registry_.stop(id);
  }
  std::vector<BgListEntry> list_bg() override {
    std::lock_guard lock(mu_);
    return registry_.list();
  }
  std::expected<void, BgError> send_bg_line(std::uint32_t id, std::string line) override {
    std::lock_guard lock(mu_);
    return registry_.send_line(id, line);
  }
  std::optional<std::vector<DrainedBlock>> drain() {
    std::lock_guard lock(mu_);
    return registry_.drain_outputs(runtime::real_clock().now());
  }

 private:
  std::mutex mu_;
  BgRegistry registry_;
  BgPokeSender tx_ = runtime::unbounded_channel<BgPoke>().first;
};

class ShellBgToolTest : public testing::Test {
 protected:
  ShellBgToolTest() : tool_(ShellKind{ShellKind::Kind::Posix, "/bin/sh"}, host_, {{"FROM_ENV", "set"}}) {
    tool_.set_working_dir(cwd_.path());
  }

  std::string call(const std::string& args) {
    auto r = rt_.block_on(tool_.call(args));
    if (!r) return "task failed";
    return *r ? **r : "error: " + r->error().message;
  }
  std::string call(const Json& args) { return call(args.dump()); }

  std::vector<std::string> output_of(std::uint32_t id, std::size_t lines) {
    std::vector<std::string> got;
    test::eventually(
        [&] {
          if (auto blocks = host_->drain()) {
            for (const auto& b : *blocks) {
              if (b.id == id) got.insert(got.end(), b.lines.begin(), b.lines.end());
            }
          }
          return got.size() >= lines;
        },
        5000ms);
    return got;
  }

  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  test::TempDir cwd_;
  std::shared_ptr<RegistryHost> host_ = std::make_shared<RegistryHost>();
  ShellBgTool tool_;
};

TEST_F(ShellBgToolTest, StartListSendStop) {
  EXPECT_EQ(tool_.name(), "bash_bg");
  EXPECT_EQ(call(Json{{"action", "list"}}), "No background processes.\n");

  const std::string started = call(Json{{"action", "start"},
                                        {"command", "echo \"$FROM_ENV $(pwd)\"; while read -r l; do echo \"<$l>\"; done"},
                                        {"label", "echo"},
                                        {"cooldown_secs", 0}});
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      started, m,
      std::regex("Started #1 `echo \"\\$FROM_ENV \\$\\(pwd\\)\"; while read -r l; do echo \"<\\$l>\"; done` \\[echo\\] "
                 "\\(pid ([0-9]+)\\)\\. Its output comes to you as a \"\\[bg output\\]\" message between turns, at "
                 "most once every 0 s, and when it exits; end your turn rather than wait for it\\. Stop it with "
                 "action `stop` and id 1\\.\n")))
      << started;
  const std::string pid = m[1].str();
  EXPECT_EQ(output_of(1, 1), std::vector<std::string>{"set " + std::filesystem::canonical(cwd_.path()).string()});

  EXPECT_EQ(call(Json{{"action", "send"}, {"id", 1}, {"line", "hi"}}),
            "Sent the line to #1; what it prints comes with its output.\n");
  EXPECT_EQ(output_of(1, 2), (std::vector<std::string>{"hi", "<hi>"}));

  EXPECT_EQ(call(Json{{"action", "list"}}), "#1 `echo \"$FROM_ENV $(pwd)\"; while read -r l; do echo \"<$l>\"; done` "
                                            "[echo] — running, pid " + pid + ", cooldown 0 s, 3 of 200 lines held\n");

  EXPECT_EQ(call(Json{{"action", "stop"}, {"id", 1}}),
            "Stopped #1 `echo \"$FROM_ENV $(pwd)\"; while read -r l; do echo \"<$l>\"; done` [echo]: it and the "
            "processes it started were ended.\n");
  EXPECT_TRUE(test::eventually([&] { return test::live_group_members(std::stoi(pid)).empty(); }, 1000ms));
  EXPECT_EQ(call(Json{{"action", "list"}}), "No background processes.\n");
}

TEST_F(ShellBgToolTest, StoppingAnExitedProcessGivesItsCodeAndLastOutput) {
  ASSERT_TRUE(call(Json{{"action", "start"}, {"command", "echo bye; exit 7"}}).starts_with("Started #1 `echo bye; exit 7` (pid "));
  ASSERT_TRUE(test::eventually([&] { return host_->list_bg().at(0).exited; }, 5000ms));
  EXPECT_EQ(call(Json{{"action", "list"}}).find("— exited with code 7, pid"), std::string("#1 `echo bye; exit 7` ").size());
  EXPECT_EQ(call(Json{{"action", "stop"}, {"id", 1}}),
            "#1 `echo bye; exit 7` had already exited with code 7; it is removed.\nOutput not delivered before:\nbye\n");
}

TEST_F(ShellBgToolTest, MistakesAreErrors) {
  host_->attached = false;
  struct Case {
    std::string args;
    std::string want;
  };
  const Case cases[] = {
      {R"({"action":"start"})", "bash_bg start: give the `command` to run"},
      {R"({"action":"start","command":"x","cooldown_secs":86401})", "bash_bg start: cooldown_secs must be at most 86400"},
      {R"({"action":"start","command":"x"})",
       "bash_bg start: bg notify channel not attached (agent loop not ready)"},
      {R"({"action":"stop"})", "bash_bg stop: give the process's `id` (`bash_bg list` shows them)"},
      {R"({"action":"stop","id":4})", "bash_bg stop: no background process #4"},
      {R"({"action":"send","id":4})", "bash_bg send: give the `line` to send"},
      {R"({"action":"send","id":4,"line":"x"})", "bash_bg send: no background process #4"},
      {R"({"action":"restart"})", "bash_bg restart: unknown action — use start, list, send or stop"},
      {R"({"action":"stop","id":"4"})",
       "bash_bg: invalid arguments: invalid type: string \"4\", expected u32 at line 1 column 25"},
      {R"({"id":4})", "bash_bg: invalid arguments: missing field `action` at line 1 column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call(c.args), "error: " + c.want);
  }
}

TEST_F(ShellBgToolTest, DefinitionNamesTheActionsAndPowerShellNames) {
  const auto def = tool_.definition();
  EXPECT_EQ(def.parameters["properties"]["action"]["enum"], Json::array({"start", "list", "send", "stop"}));
  EXPECT_EQ(def.parameters["required"], Json::array({"action"}));
  EXPECT_NE(def.description.find("\"[bg output]\""), std::string::npos);

  ShellBgTool pwsh(ShellKind{ShellKind::Kind::PowerShell, "/usr/bin/pwsh"}, host_, {});
  EXPECT_EQ(pwsh.name(), "powershell_bg");
  EXPECT_NE(pwsh.definition().description.find("use powershell."), std::string::npos);
}

}  // namespace
}  // namespace corvane::tools::shell
