#include "tools/shell/shell_bg_tool.h"

#include <gtest/gtest.h>

#include <regex>

#include "llm/tool_definition.h"
#include "runtime/runtime.h"
#include "state/bg_processes.h"
#include "state/standalone_part.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"
#include "tools/shell/process_registry.h"

namespace corvane::tools::shell {
namespace {

using namespace std::chrono_literals;
using llm::Json;

// A session's state with the real registry, its poke channel attached as
// the session task attaches it.
class ShellBgToolTest : public testing::Test {
 protected:
  ShellBgToolTest() {
    state_ = state::StandalonePart<state::BgProcesses>::create(runtime::real_clock(),
                                                               std::make_unique<PtyBgRegistry>(posix_, rt_.executor()));
    tool_ = std::make_shared<ShellBgTool>(posix_, state_->handle(),
                                          std::map<std::string, std::string>{{"FROM_ENV", "set"}});
    tool_->set_working_dir(cwd_.path());
  }

  void attach() {
    auto [tx, rx] = runtime::unbounded_channel<state::BgPoke>();
    state_->part.attach_bg_notify(std::move(tx));
    pokes_.emplace(std::move(rx));
  }

  std::string call(const std::string& args) {
    auto r = rt_.block_on(tool_->call(args));
    if (!r) return "task failed";
    return *r ? **r : "error: " + r->error().message;
  }
  std::string call(const Json& args) { return call(args.dump()); }

  // The "[bg output]" turn the session would run once process `id` holds
  // `lines` lines (or has exited, with `lines` 0).
  std::string turn_when(std::uint32_t id, std::size_t lines) {
    EXPECT_TRUE(test::eventually(
        [&] {
          for (const auto& row : state_->part.list_bg()) {
            if (row.id == id) return lines == 0 ? row.exited : row.lines_held >= lines;
          }
          return false;
        },
        5000ms));
    auto turn = state_->part.drain_bg_output_into_synthetic_turn();
    return turn ? turn->text : "no turn";
  }

  const ShellKind posix_{ShellKind::Kind::Posix, "/bin/sh"};
  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  test::TempDir cwd_;
  std::shared_ptr<state::StandalonePart<state::BgProcesses>> state_;
  std::shared_ptr<ShellBgTool> tool_;
  std::optional<runtime::Receiver<state::BgPoke>> pokes_;
};

TEST_F(ShellBgToolTest, StartListSendStopThroughTheSession) {
  attach();
  EXPECT_EQ(tool_->name(), "bash_bg");
  EXPECT_EQ(call(Json{{"action", "list"}}), "No background processes.\n");

  const std::string command = "echo \"$FROM_ENV $(pwd)\"; while read -r l; do echo \"<$l>\"; done";
  const std::string started =
      call(Json{{"action", "start"}, {"command", command}, {"label", "echo"}, {"cooldown_secs", 0}});
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      started, m,
      std::regex("Started #1 `echo \"\\$FROM_ENV \\$\\(pwd\\)\"; while read -r l; do echo \"<\\$l>\"; done` \\[echo\\] "
                 "\\(pid ([0-9]+)\\)\\. Its output comes to you as a \"\\[bg output\\]\" message between turns, at "
                 "most once every 0 s, and when it exits; end your turn rather than wait for it\\. Stop it with "
                 "action `stop` and id 1\\.\n")))
      << started;
  const std::string pid = m[1].str();
  EXPECT_EQ(state_->session.get_state().bg.running_count, 1u);

  // The output reaches the model as the session's synthetic turn.
  const std::string where = std::filesystem::canonical(cwd_.path()).string();
  EXPECT_EQ(turn_when(1, 1), "[bg output]\n─── #1 `" + command + "` [echo] (1 new lines) ───\nset " + where + "\n");

  EXPECT_EQ(call(Json{{"action", "send"}, {"id", 1}, {"line", "hi"}}),
            "Sent the line to #1; what it prints comes with its output.\n");
  EXPECT_EQ(turn_when(1, 3), "[bg output]\n─── #1 `" + command + "` [echo] (2 new lines) ───\nhi\n<hi>\n");

  EXPECT_EQ(call(Json{{"action", "list"}}),
            "#1 `" + command + "` [echo] — running, pid " + pid + ", cooldown 0 s, 3 of 200 lines held\n");
  EXPECT_EQ(call(Json{{"action", "stop"}, {"id", 1}}),
            "Stopped #1 `" + command + "` [echo]: it and the processes it started were ended.\n");
  EXPECT_TRUE(test::eventually([&] { return test::live_group_members(std::stoi(pid)).empty(); }, 1000ms));
  EXPECT_EQ(call(Json{{"action", "list"}}), "No background processes.\n");
  EXPECT_EQ(state_->session.get_state().bg.running_count, 0u);
}

TEST_F(ShellBgToolTest, AnExitIsReportedOnceAndStoppingItGivesItsCode) {
  attach();
  ASSERT_TRUE(call(Json{{"action", "start"}, {"command", "echo bye; exit 7"}})
                  .starts_with("Started #1 `echo bye; exit 7` (pid "));
  ASSERT_TRUE(test::eventually([&] { return state_->part.list_bg().at(0).exited; }, 5000ms));
  EXPECT_EQ(
      call(Json{{"action", "stop"}, {"id", 1}}),
      "#1 `echo bye; exit 7` had already exited with code 7; it is removed.\nOutput not delivered before:\nbye\n");

  ASSERT_TRUE(call(Json{{"action", "start"}, {"command", "echo last words; exit 2"}}).starts_with("Started #2 "));
  EXPECT_EQ(turn_when(2, 0),
            "[bg output]\n─── #2 `echo last words; exit 2` (exited, code 2, 1 final lines) ───\nlast words\n");
  EXPECT_EQ(state_->part.drain_bg_output_into_synthetic_turn(), std::nullopt);  // once
  EXPECT_TRUE(state_->part.list_bg().empty());
}

TEST_F(ShellBgToolTest, MistakesAreErrors) {
  struct Case {
    std::string args;
    std::string want;
  };
  const Case cases[] = {
      {R"({"action":"start","command":"x"})", "bash_bg start: bg notify channel not attached (agent loop not ready)"},
      {R"({"action":"start"})", "bash_bg start: give the `command` to run"},
      {R"({"action":"start","command":"x","cooldown_secs":86401})",
       "bash_bg start: cooldown_secs must be at most 86400"},
      {R"({"action":"stop"})", "bash_bg stop: give the process's `id` (`bash_bg list` shows them)"},
      {R"({"action":"stop","id":4})", "bash_bg stop: no background process #4"},
      {R"({"action":"send","id":4})", "bash_bg send: give the `line` to send"},
      {R"({"action":"send","id":4,"line":"x"})", "bash_bg send: no background process #4"},
      {R"({"action":"restart"})", "bash_bg restart: unknown action — use start, list, send or stop"},
      {R"({"action":"stop","id":"4"})",
       "invalid arguments: invalid type: string \"4\", expected u32 at line 1 column 25"},
      {R"({"id":4})", "invalid arguments: missing field `action` at line 1 column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call(c.args), "error: " + c.want);
  }
}

TEST_F(ShellBgToolTest, DefinitionNamesTheActionsAndPowerShellNames) {
  const auto def = tool_->definition();
  EXPECT_EQ(def.parameters["properties"]["action"]["enum"], Json::array({"start", "list", "send", "stop"}));
  EXPECT_EQ(def.parameters["required"], Json::array({"action"}));
  EXPECT_NE(def.description.find("\"[bg output]\""), std::string::npos);

  ShellBgTool pwsh(ShellKind{ShellKind::Kind::PowerShell, "/usr/bin/pwsh"}, state_->handle(), {});
  EXPECT_EQ(pwsh.name(), "powershell_bg");
  EXPECT_NE(pwsh.definition().description.find("use powershell."), std::string::npos);
}

}  // namespace
}  // namespace corvane::tools::shell
