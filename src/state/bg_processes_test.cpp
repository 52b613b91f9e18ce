/*
 * Drives the background process layer of a StateManager over a fake registry and a test clock. The
 * fixture keeps a pointer to the fake to set what it returns and see what it was asked, and a
 * subscription to count UI updates. Tests call manager_->bg() and then compare three sides: the
 * returned value, the fake's records and the published state. The last two tests use no fixture:
 * one formats blocks directly, the other runs a manager with no registry.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "state/bg_output.h"
#include "state/fake_bg_registry.h"
#include "state/state_manager.h"
#include "state/state_test_fixture.h"

namespace corvane::state {
namespace {

using namespace std::chrono_literals;
using test::drain;
using test::FakeBgRegistry;

class StateBgTest : public test::StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    auto registry = std::make_unique<FakeBgRegistry>();
    // The raw pointer has to be taken before the move below, which leaves the unique_ptr empty.
    registry_ = registry.get();
    StateManager::Options options;
    options.clock = &clock_;
    options.bg_registry = std::move(registry);
    manager_ = StateManager::create(std::move(options));
    rx_.emplace(manager_->session().subscribe());
    // Throws away what the subscription already holds, so that later counts start from zero.
    drain(*rx_);
  }
  // Counting empties the receiver, so each call reports only the updates since the last drain.
  std::size_t published() { return drain(*rx_).size(); }
  BgStartParams command(std::string c, std::optional<std::string> label = {}) {
    return BgStartParams{std::move(c), std::move(label), "/work", {}};
  }

  FakeBgRegistry* registry_ = nullptr;  // owned by manager_
  // Optional because the receiver can be made only once SetUp has created the manager.
  std::optional<runtime::Receiver<ui::SharedAppState>> rx_;
};

TEST_F(StateBgTest, NothingStartsBeforeThePokeChannelIsAttached) {
  auto started = manager_->bg().start_bg(command("npm run dev"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "bg notify channel not attached (agent loop not ready)");
  // The refused start never reached the registry.
  EXPECT_TRUE(registry_->rows.empty());
  EXPECT_EQ(published(), 0u);

  auto [tx, rx] = runtime::unbounded_channel<BgPoke>();
  // The sender is copied in, so tx here remains a second sender on the same channel.
  manager_->bg().attach_bg_notify(tx);
  ASSERT_TRUE(manager_->bg().start_bg(command("npm run dev", "web")));
  // The process got the session's poke channel.
  ASSERT_EQ(registry_->pokes.size(), 1u);
  // Sending through the sender the registry was given and receiving on rx shows that both belong
  // to the same channel.
  ASSERT_TRUE(registry_->pokes[0].send(BgPoke{}));
  EXPECT_TRUE(rx.try_receive());
  EXPECT_EQ(manager_->session().get_state().bg.recent_summaries.at(0).label, "web");
  EXPECT_EQ(published(), 1u);

  // The fake refuses this command, which stands for a start that fails inside the registry.
  EXPECT_FALSE(manager_->bg().start_bg(command("fail")));
  EXPECT_EQ(published(), 0u);  // a failed start shows nothing new

  manager_->bg().detach_bg_notify();
  EXPECT_EQ(manager_->bg().start_bg(command("late")).error().code, BgError::Code::NotReady);
}

TEST_F(StateBgTest, TheUiShowsTheFiveLowestIdsAndCountsEveryRunningProcess) {
  auto [tx, rx] = runtime::unbounded_channel<BgPoke>();
  manager_->bg().attach_bg_notify(tx);
  // Seven starts and one stop leave six running. The stopped process keeps its row, so the list
  // still has seven entries, and id 2 sits at index 1 of the five shown.
  for (int i = 1; i <= 7; ++i) ASSERT_TRUE(manager_->bg().start_bg(command("job " + std::to_string(i))));
  ASSERT_TRUE(manager_->bg().stop_bg(2));
  const ui::BgState bg = manager_->session().get_state().bg;
  EXPECT_EQ(bg.running_count, 6u);
  ASSERT_EQ(bg.recent_summaries.size(), 5u);
  EXPECT_EQ(bg.recent_summaries.front().id, 1u);
  EXPECT_EQ(bg.recent_summaries.back().id, 5u);
  EXPECT_EQ(bg.recent_summaries[1].status, "exited");
  EXPECT_EQ(bg.recent_summaries[1].exit_code, -9);
  EXPECT_EQ(manager_->bg().bg_running_count(), 6u);
  EXPECT_EQ(manager_->bg().list_bg().size(), 7u);

  // Drops the updates from the starts and the stop, so the count below covers only the calls that
  // follow.
  drain(*rx_);
  EXPECT_EQ(manager_->bg().stop_bg(99).error().code, BgError::Code::UnknownId);
  EXPECT_EQ(manager_->bg().send_bg_line(99, "y").error().code, BgError::Code::UnknownId);
  ASSERT_TRUE(manager_->bg().send_bg_line(3, "y"));
  EXPECT_EQ(registry_->lines, std::vector<std::string>{"y"});
  EXPECT_EQ(published(), 0u);  // neither a failed stop nor input changes what is shown

  manager_->bg().clear_bg();
  EXPECT_EQ(registry_->clears, 1);
  // Clearing brings the shown record back to its default value.
  EXPECT_EQ(manager_->session().get_state().bg, ui::BgState{});
}

TEST_F(StateBgTest, DueOutputBecomesTheBackgroundTurn) {
  EXPECT_EQ(manager_->bg().drain_bg_output_into_synthetic_turn(), std::nullopt);
  // The registry is asked with the manager's clock even when nothing is due.
  EXPECT_EQ(registry_->asked_at, clock_.now());
  EXPECT_EQ(published(), 0u);  // nothing due: nothing shown

  // The fields are id, command, label, lines, exited and exit code. The first block is still
  // running with a label, the second has exited with code 2 and has none.
  registry_->due = std::vector<DrainedBlock>{
      {3, "npm run dev", "web", {"ready on :5173", "compiled"}, false, 0},
      {4, "make test", std::nullopt, {"FAIL: 2 tests"}, true, 2},
  };
  const auto turn = manager_->bg().drain_bg_output_into_synthetic_turn();
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->text, "[bg output]\n"
                        "─── #3 `npm run dev` [web] (2 new lines) ───\n"
                        "ready on :5173\n"
                        "compiled\n"
                        "─── #4 `make test` (exited, code 2, 1 final lines) ───\n"
                        "FAIL: 2 tests\n");
  EXPECT_EQ(turn->proc_ids, (std::vector<std::uint32_t>{3, 4}));
  EXPECT_EQ(published(), 1u);

  // Moving the clock makes the later asked_at check meaningful, as the time stored by the drain
  // above would no longer match.
  clock_.advance(5s);
  registry_->deadline = clock_.now() + 1s;
  EXPECT_EQ(manager_->bg().next_bg_poke_deadline(), clock_.now() + 1s);
  EXPECT_EQ(registry_->asked_at, clock_.now());
  manager_->bg().reset_bg_cooldowns();
  EXPECT_EQ(registry_->cooldown_resets, 1);
}

TEST(BgOutput, AnExitedProcessWithoutFinalLinesStillHasItsHeader) {
  // An exit can be news by itself, so the first block has no lines and must still print its
  // header, with a count of 0.
  const DrainedBlock blocks[] = {{7, "true", std::nullopt, {}, true, 0}, {8, "tail -f log", "logs", {"one"}, false, 0}};
  EXPECT_EQ(synthetic_turn_of(blocks).text, "[bg output]\n"
                                            "─── #7 `true` (exited, code 0, 0 final lines) ───\n"
                                            "─── #8 `tail -f log` [logs] (1 new lines) ───\n"
                                            "one\n");
}

TEST(BgOutput, AManagerWithoutARegistryHasNoProcesses) {
  auto manager = StateManager::create({});
  auto [tx, rx] = runtime::unbounded_channel<BgPoke>();
  // The channel is attached first because start_bg checks it before the registry; otherwise the
  // error would be NotReady and not Spawn.
  manager->bg().attach_bg_notify(tx);
  EXPECT_EQ(manager->bg().start_bg({"ls", {}, "/", {}}).error().code, BgError::Code::Spawn);
  EXPECT_TRUE(manager->bg().list_bg().empty());
  EXPECT_EQ(manager->bg().stop_bg(1).error().code, BgError::Code::UnknownId);
  EXPECT_EQ(manager->bg().drain_bg_output_into_synthetic_turn(), std::nullopt);
  EXPECT_EQ(manager->bg().next_bg_poke_deadline(), std::nullopt);
}

}  // namespace
}  // namespace corvane::state
