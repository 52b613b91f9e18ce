#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "state/state_manager.h"
#include "state/state_test_fixture.h"

namespace corvane::state {
namespace {

using namespace std::chrono_literals;
using test::drain;
using ui::BashPanelVisibility;

using StatePanelsTest = test::PublishedStateTest;

TEST_F(StatePanelsTest, ShellPanelStates) {
  manager_->shell().finish_bash_panel(0, {"late"});  // idle: ignored
  manager_->shell().update_bash_panel_tail({"late"});
  manager_->shell().reset_bash_panel();  // idle and automatic already
  EXPECT_EQ(published(), 0u);
  EXPECT_TRUE(manager_->session().get_state().bash_panel.is_idle());

  manager_->shell().start_bash_panel("make", 42);
  manager_->shell().update_bash_panel_tail({"cc a.c"});
  clock_.advance(2700ms);
  manager_->shell().finish_bash_panel(2, {"cc a.c", "error"});
  EXPECT_EQ(published(), 3u);
  EXPECT_EQ(manager_->session().get_state().bash_panel,
            (ui::BashPanelState{ui::BashPanelState::Finished{"make", 2, 2, {"cc a.c", "error"}}}));

  manager_->shell().update_bash_panel_tail({"after the end"});
  EXPECT_EQ(published(), 0u);
  manager_->shell().reset_bash_panel();
  EXPECT_EQ(published(), 1u);
  EXPECT_TRUE(manager_->session().get_state().bash_panel.is_idle());
}

TEST_F(StatePanelsTest, ShellPanelVisibility) {
  struct Case {
    const char* name;
    std::function<void(StateManager&)> setup;
    BashPanelVisibility want;  // after one toggle
  };
  auto toggle = [](StateManager& m) { m.shell().toggle_bash_panel_visibility(); };
  const Case cases[] = {
      {"auto, idle", [](StateManager&) {}, BashPanelVisibility::OpenedByUser},
      {"auto, running", [](StateManager& m) { m.shell().start_bash_panel("ls", 1); },
       BashPanelVisibility::ClosedByUser},
      {"auto, finished",
       [](StateManager& m) {
         m.shell().start_bash_panel("ls", 1);
         m.shell().finish_bash_panel(0, {});
       },
       BashPanelVisibility::ClosedByUser},
      {"opened by the user", toggle, BashPanelVisibility::ClosedByUser},
      {"closed by the user",
       [](StateManager& m) {
         m.shell().start_bash_panel("ls", 1);
         m.shell().toggle_bash_panel_visibility();
       },
       BashPanelVisibility::OpenedByUser},
      {"a new command resets the choice",
       [](StateManager& m) {
         m.shell().toggle_bash_panel_visibility();
         m.shell().start_bash_panel("ls", 1);
       },
       BashPanelVisibility::ClosedByUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = make_manager(nullptr);
    c.setup(*manager);
    auto rx = manager->session().subscribe();
    drain(rx);
    manager->shell().toggle_bash_panel_visibility();
    EXPECT_EQ(manager->session().get_state().bash_panel_visibility, c.want);
    EXPECT_EQ(drain(rx).size(), 1u);
  }
}

TEST_F(StatePanelsTest, TypedLinesReachOnlyARunningCommand) {
  EXPECT_TRUE(manager_->shell().try_forward_bash_stdin("nobody"));
  {
    auto [tx, rx] = runtime::unbounded_channel<std::string>();
    manager_->shell().set_bash_stdin_tx(tx);
    EXPECT_FALSE(manager_->shell().try_forward_bash_stdin("y"));
    EXPECT_EQ(rx.try_receive().value_or(""), "y");
  }  // the command stopped reading
  EXPECT_TRUE(manager_->shell().try_forward_bash_stdin("too late"));

  auto [tx, rx] = runtime::unbounded_channel<std::string>();
  manager_->shell().set_bash_stdin_tx(std::move(tx));
  manager_->shell().clear_bash_stdin_tx();
  EXPECT_TRUE(manager_->shell().try_forward_bash_stdin("cleared"));
  EXPECT_EQ(rx.try_receive().error(), runtime::TryReceiveError::Closed);  // its last sender went with it
}

}  // namespace
}  // namespace corvane::state
