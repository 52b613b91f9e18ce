#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/test_loop.h"
#include "state/state_manager.h"
#include "state/state_test_fixture.h"

namespace corvane::state {
namespace {

using test::drain;
using ui::PauseState;

boost::asio::awaitable<void> pass_checkpoint(std::shared_ptr<PauseGate> gate, bool& passed) {
  co_await gate->checkpoint();
  passed = true;
}

class StateSubAgentTest : public test::StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    StateManager::Options options;
    options.clock = &clock_;
    options.executor = loop_.executor();
    manager_ = StateManager::create(std::move(options));
    rx_.emplace(manager_->session().subscribe());
    drain(*rx_);
  }
  std::optional<PauseState> shown() {
    auto run = manager_->session().get_state().sub_agent;
    return run ? std::optional(run->pause) : std::nullopt;
  }
  // The pause states subscribers saw, in order.
  std::vector<std::optional<PauseState>> seen() {
    std::vector<std::optional<PauseState>> out;
    for (const auto& s : drain(*rx_)) out.push_back(s->sub_agent ? std::optional(s->sub_agent->pause) : std::nullopt);
    return out;
  }

  test::TestLoop loop_;
  std::optional<runtime::Receiver<ui::SharedAppState>> rx_;
};

TEST_F(StateSubAgentTest, PausingWaitsForTheNextCheckpointAndResumingLetsItGo) {
  std::optional<SubAgentRunGuard> run(manager_->turns().begin_sub_agent("researcher", true));
  loop_.poll();
  EXPECT_EQ(manager_->session().get_state().sub_agent, (ui::SubAgentRun{"researcher", true, PauseState::Running}));

  manager_->turns().request_pause();
  manager_->turns().request_pause();  // already pausing: ignored
  EXPECT_TRUE(manager_->turns().pause_gate()->pause_requested());
  loop_.poll();
  EXPECT_EQ(shown(), PauseState::Pausing);  // the sub-agent is still busy

  bool passed = false;
  auto sub_agent = loop_.spawn(pass_checkpoint(manager_->turns().pause_gate(), passed));
  loop_.poll();
  EXPECT_FALSE(passed);
  EXPECT_EQ(shown(), PauseState::Paused);  // the watcher saw it park

  manager_->turns().resume();
  loop_.poll();
  EXPECT_TRUE(passed);
  EXPECT_EQ(shown(), PauseState::Running);
  EXPECT_EQ(seen(), (std::vector<std::optional<PauseState>>{PauseState::Running, PauseState::Pausing,
                                                            PauseState::Paused, PauseState::Running}));

  // A resume while "pausing" returns to running, and the next checkpoint
  // does not wait.
  manager_->turns().request_pause();
  manager_->turns().resume();
  passed = false;
  auto next = loop_.spawn(pass_checkpoint(manager_->turns().pause_gate(), passed));
  loop_.poll();
  EXPECT_TRUE(passed);
  EXPECT_EQ(shown(), PauseState::Running);
  manager_->turns().resume();  // running: ignored
  drain(*rx_);
  manager_->turns().resume();
  EXPECT_TRUE(seen().empty());

  run.reset();
  loop_.poll();
  EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(StateSubAgentTest, EndingAPausedRunClearsItAndLeavesTheGateOpen) {
  std::optional<SubAgentRunGuard> run(manager_->turns().begin_sub_agent("researcher", true));
  manager_->turns().request_pause();
  // The sub-agent parks on a loop of its own before the watcher first runs.
  test::TestLoop elsewhere;
  bool passed = false;
  auto sub_agent = elsewhere.spawn(pass_checkpoint(manager_->turns().pause_gate(), passed));
  elsewhere.poll();
  loop_.poll();
  ASSERT_EQ(shown(), PauseState::Paused);

  run.reset();  // the delegate call ended, say because the turn was stopped
  EXPECT_EQ(shown(), std::nullopt);
  EXPECT_FALSE(manager_->turns().pause_gate()->pause_requested());
  elsewhere.poll();
  EXPECT_TRUE(passed);

  // A later run starts unpaused.
  SubAgentRunGuard later = manager_->turns().begin_sub_agent("writer", true);
  EXPECT_EQ(shown(), PauseState::Running);
  EXPECT_FALSE(manager_->turns().pause_gate()->pause_requested());
}

TEST_F(StateSubAgentTest, ARunThatCannotPauseIgnoresPauseRequests) {
  SubAgentRunGuard run = manager_->turns().begin_sub_agent("local-llama", false);
  drain(*rx_);
  manager_->turns().request_pause();
  EXPECT_EQ(shown(), PauseState::Running);
  EXPECT_FALSE(manager_->turns().pause_gate()->pause_requested());
  EXPECT_TRUE(seen().empty());
}

TEST_F(StateSubAgentTest, ParallelRunsEachEndOnlyTheirOwn) {
  std::optional<SubAgentRunGuard> first(manager_->turns().begin_sub_agent("first", true));
  std::optional<SubAgentRunGuard> second(manager_->turns().begin_sub_agent("second", true));
  EXPECT_EQ(manager_->session().get_state().sub_agent->role, "second");
  manager_->turns().request_pause();

  // The older run ends: the shown run and its pause stay.
  first.reset();
  EXPECT_EQ(manager_->session().get_state().sub_agent, (ui::SubAgentRun{"second", true, PauseState::Pausing}));
  EXPECT_TRUE(manager_->turns().pause_gate()->pause_requested());

  // The other order: the newer run ends and the older one is shown again.
  std::optional<SubAgentRunGuard> third(manager_->turns().begin_sub_agent("third", false));
  third.reset();
  EXPECT_EQ(manager_->session().get_state().sub_agent, (ui::SubAgentRun{"second", true, PauseState::Running}));
  EXPECT_FALSE(manager_->turns().pause_gate()->pause_requested());

  // A guard moved from ends nothing; the one it moved into ends its run.
  SubAgentRunGuard moved = std::move(*second);
  second.reset();
  EXPECT_EQ(manager_->session().get_state().sub_agent->role, "second");
  moved = manager_->turns().begin_sub_agent("fourth", true);  // ends "second", shows "fourth"
  EXPECT_EQ(manager_->session().get_state().sub_agent->role, "fourth");
}

TEST_F(StateSubAgentTest, AGuardOutlivingItsSessionEndsQuietly) {
  std::optional<SubAgentRunGuard> run(manager_->turns().begin_sub_agent("researcher", true));
  loop_.poll();
  std::weak_ptr<StateManager> alive = manager_;
  manager_.reset();
  EXPECT_TRUE(alive.expired());  // neither guard nor watcher holds it
  run.reset();
  loop_.poll();
}

}  // namespace
}  // namespace corvane::state
