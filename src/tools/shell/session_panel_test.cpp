#include "tools/shell/session_panel.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "state/shell_panel.h"
#include "state/standalone_part.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"
#include "tools/shell/bash_tool.h"

namespace corvane::tools::shell {
namespace {

using namespace std::chrono_literals;
using ui::BashPanelState;

class ShellSessionPanel : public testing::Test {
 protected:
  ShellSessionPanel() {
    ::chmod(out_.path().c_str(), 0700);
    tool_->set_working_dir(dir_.path());
    tool_->set_output_dir(out_.path());
    tool_->set_panel(std::make_shared<SessionShellPanel>(state_->handle()));
  }

  BashPanelState panel() const { return state_->session.get_state().bash_panel; }

  test::TempDir dir_;
  test::TempDir out_;
  std::shared_ptr<state::StandalonePart<state::ShellPanel>> state_ =
      state::StandalonePart<state::ShellPanel>::create(runtime::real_clock());
  std::shared_ptr<BashTool> tool_ = std::make_shared<BashTool>("/bin/sh", std::map<std::string, std::string>{});
  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
};

TEST_F(ShellSessionPanel, ACommandRunsInThePanelAndTakesTypedLines) {
  EXPECT_TRUE(panel().is_idle());
  EXPECT_TRUE(state_->part.try_forward_bash_stdin("nobody listens"));

  const std::string command = "printf 'ready> '; read -r x; echo \"got $x\"; exit 3";
  auto call = rt_.spawn(tool_->call(llm::Json{{"command", command}}.dump()));

  // Running, with the prompt it writes as the newest line.
  ASSERT_TRUE(test::eventually(
      [&] {
        auto p = panel();
        const auto* running = std::get_if<BashPanelState::Running>(&p.value);
        return running && !running->tail.empty() && running->tail.back() == "ready> ";
      },
      5000ms));
  const auto running = std::get<BashPanelState::Running>(panel().value);
  EXPECT_EQ(running.command, command);
  EXPECT_GT(running.pid, 0u);
  EXPECT_EQ(state_->session.get_state().bash_panel_visibility, ui::BashPanelVisibility::Auto);

  EXPECT_FALSE(state_->part.try_forward_bash_stdin("abc"));  // taken
  auto result = rt_.block_on(call.join());
  ASSERT_TRUE(result && *result && **result);
  EXPECT_EQ(***result, "Exit code: 3\nready> abc\ngot abc\n");

  const auto finished = std::get<BashPanelState::Finished>(panel().value);
  EXPECT_EQ(finished.command, command);
  EXPECT_EQ(finished.exit_code, 3);
  EXPECT_EQ(finished.tail, (std::vector<std::string>{"ready> abc", "got abc"}));
  EXPECT_TRUE(state_->part.try_forward_bash_stdin("after the end"));  // the input channel is gone
  EXPECT_TRUE(test::no_children_left());
}

TEST_F(ShellSessionPanel, AnAbandonedCommandLeavesNoInputChannelAndNoProcess) {
  auto call = rt_.spawn(tool_->call(llm::Json{{"command", "sleep 100"}}.dump()));
  ASSERT_TRUE(test::eventually([&] { return std::holds_alternative<BashPanelState::Running>(panel().value); }, 5000ms));
  const auto pgid = static_cast<pid_t>(std::get<BashPanelState::Running>(panel().value).pid);
  call.abort();
  EXPECT_TRUE(test::eventually([&] { return test::live_group_members(pgid).empty(); }, 1000ms));
  ASSERT_TRUE(
      test::eventually([&] { return std::holds_alternative<BashPanelState::Finished>(panel().value); }, 1000ms));
  EXPECT_EQ(std::get<BashPanelState::Finished>(panel().value).exit_code, -1);
  EXPECT_TRUE(state_->part.try_forward_bash_stdin("late"));
}

}  // namespace
}  // namespace corvane::tools::shell
