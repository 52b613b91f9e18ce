#include "tools/shell/bg_registry.h"

#include <gtest/gtest.h>

#include "runtime/manual_clock.h"
#include "runtime/runtime.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"

namespace corvane::tools::shell {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class ShellBgRegistry : public testing::Test {
 protected:
  ShellBgRegistry() {
    auto [tx, rx] = runtime::unbounded_channel<BgPoke>();
    poke_tx_.emplace(std::move(tx));
    poke_rx_.emplace(std::move(rx));
  }

  StartParams params(std::string command, std::chrono::seconds cooldown = 60s) {
    StartParams p;
    p.shell = ShellKind{ShellKind::Kind::Posix, "/bin/sh"};
    p.command = std::move(command);
    p.cooldown = cooldown;
    return p;
  }

  std::uint32_t start(BgRegistry& registry, StartParams p) {
    auto entry = registry.start(std::move(p), *poke_tx_, rt_.executor());
    EXPECT_TRUE(entry) << (entry ? "" : entry.error().to_string());
    return entry ? entry->id : 0;
  }

  // Pokes received so far.
  int pokes() {
    int n = 0;
    while (poke_rx_->try_receive()) ++n;
    return n;
  }

  static std::size_t held(const BgRegistry& registry, std::uint32_t id) {
    for (const auto& e : registry.list()) {
      if (e.id == id) return e.lines_held;
    }
    return 0;
  }

  static bool until(const std::function<bool()>& done) { return test::eventually(done, 5000ms); }

  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  std::optional<BgPokeSender> poke_tx_;
  std::optional<runtime::Receiver<BgPoke>> poke_rx_;
};

TEST_F(ShellBgRegistry, OutputIsDeliveredBetweenTurnsWithItsCooldown) {
  BgRegistry registry;
  const auto id = start(registry, params("echo ready; while read -r l; do echo \"got $l\"; done"));
  ASSERT_TRUE(until([&] { return held(registry, id) == 1; }));
  EXPECT_TRUE(until([&] { return pokes() > 0; }));

  // Never delivered before: due at once.
  const auto t0 = runtime::real_clock().now();
  auto first = registry.drain_outputs(t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (std::vector<DrainedBlock>{{id, "echo ready; while read -r l; do echo \"got $l\"; done",
                                                std::nullopt, Lines{"ready"}, false, 0}}));
  EXPECT_EQ(registry.drain_outputs(t0), std::nullopt);  // nothing new
  EXPECT_EQ(registry.next_poke_deadline(t0), std::nullopt);

  // New output waits for the end of the cooldown.
  ASSERT_TRUE(registry.send_line(id, "x"));
  ASSERT_TRUE(until([&] { return held(registry, id) == 3; }));  // the terminal's echo and the answer
  EXPECT_EQ(registry.drain_outputs(t0 + 59s), std::nullopt);
  EXPECT_EQ(registry.next_poke_deadline(t0 + 59s), t0 + 60s);
  EXPECT_EQ(registry.next_poke_deadline(t0 + 60s), std::nullopt);  // no longer in the future
  auto second = registry.drain_outputs(t0 + 60s);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].lines, (Lines{"x", "got x"}));

  // Clearing the marks makes held output due at once.
  ASSERT_TRUE(registry.send_line(id, "y\r"));
  ASSERT_TRUE(until([&] { return held(registry, id) == 5; }));
  EXPECT_EQ(registry.drain_outputs(t0 + 61s), std::nullopt);
  registry.reset_cooldowns();
  auto third = registry.drain_outputs(t0 + 61s);
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)[0].lines, (Lines{"y", "got y"}));
  EXPECT_EQ(registry.running_count(), 1u);
}

TEST_F(ShellBgRegistry, AnExitedProcessIsReportedOnceWithItsFinalLines) {
  BgRegistry registry;
  const auto id = start(registry, params("echo first; read -r go; echo last; printf 'no end'; exit 5"));
  ASSERT_TRUE(until([&] { return held(registry, id) == 1; }));
  const auto t0 = runtime::real_clock().now();
  ASSERT_TRUE(registry.drain_outputs(t0));

  ASSERT_TRUE(registry.send_line(id, "go"));
  ASSERT_TRUE(until([&] { return registry.running_count() == 0; }));
  ASSERT_TRUE(until([&] { return pokes() > 0; }));
  // Within the cooldown, yet due: it has exited.
  auto last = registry.drain_outputs(t0 + 1s);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (std::vector<DrainedBlock>{{id, "echo first; read -r go; echo last; printf 'no end'; exit 5",
                                               std::nullopt, Lines{"go", "last", "no end"}, true, 5}}));
  EXPECT_TRUE(registry.list().empty());
  EXPECT_EQ(registry.drain_outputs(t0 + 120s), std::nullopt);
  EXPECT_TRUE(test::eventually(test::no_children_left, 1000ms));
}

TEST_F(ShellBgRegistry, PokesAtMostOncePerIntervalAndTheHeldOneFollows) {
  runtime::ManualClock clock;
  BgRegistry registry(clock);
  const auto id = start(registry, params("while :; do echo tick; sleep 0.02; done", 0s));
  // The clock stands still: many lines, one poke.
  ASSERT_TRUE(until([&] { return held(registry, id) >= 10; }));
  EXPECT_EQ(pokes(), 1);
  clock.advance(BgRegistry::kPokeInterval);
  EXPECT_TRUE(until([&] { return pokes() == 1; }));
  registry.clear();
}

TEST_F(ShellBgRegistry, StopSendAndErrors) {
  BgRegistry registry;
  auto p = params("echo up; sleep 100 & sleep 100; wait");
  p.label = "srv";
  const auto running = start(registry, p);
  const auto quick = start(registry, params("echo done; exit 3"));
  ASSERT_TRUE(until([&] { return registry.running_count() == 1 && held(registry, running) == 1; }));
  const auto rows = registry.list();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, running);
  EXPECT_EQ(rows[0].label, "srv");
  EXPECT_EQ(rows[0].cooldown, 60s);
  EXPECT_EQ(rows[0].line_capacity, StartParams::kDefaultLineCapacity);
  EXPECT_FALSE(rows[0].exited);
  EXPECT_TRUE(rows[1].exited);
  EXPECT_EQ(rows[1].exit_code, 3);
  const auto pgid = static_cast<pid_t>(rows[0].pid);

  EXPECT_EQ(registry.send_line(quick, "hello").error().to_string(), "background process #2 has already exited");
  EXPECT_EQ(registry.send_line(99, "hello").error().to_string(), "no background process #99");
  EXPECT_EQ(registry.stop(99).error().to_string(), "no background process #99");

  auto done = registry.stop(quick);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->exit_code, 3);
  EXPECT_EQ(done->lines, Lines{"done"});

  auto stopped = registry.stop(running);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->exit_code, std::nullopt);
  EXPECT_EQ(stopped->label, "srv");
  EXPECT_EQ(stopped->lines, Lines{"up"});
  EXPECT_TRUE(test::eventually([&] { return test::live_group_members(pgid).empty(); }, 1000ms));
  EXPECT_TRUE(registry.list().empty());
  EXPECT_EQ(registry.drain_outputs(runtime::real_clock().now()), std::nullopt);
}

TEST_F(ShellBgRegistry, ClearEndsEveryGroupAndIdsKeepCounting) {
  BgRegistry registry;
  start(registry, params("sleep 100"));
  start(registry, params("sleep 100 & wait"));
  std::vector<pid_t> groups;
  for (const auto& e : registry.list()) groups.push_back(static_cast<pid_t>(e.pid));
  registry.clear();
  EXPECT_EQ(registry.running_count(), 0u);
  for (auto g : groups) EXPECT_TRUE(test::eventually([&] { return test::live_group_members(g).empty(); }, 1000ms));
  EXPECT_EQ(start(registry, params("true")), 3u);
  registry.clear();
  EXPECT_TRUE(test::eventually(test::no_children_left, 1000ms));
}

TEST_F(ShellBgRegistry, MoreLinesThanItHoldsAreAnnounced) {
  BgRegistry registry;
  auto p = params("seq 1 10");
  p.line_capacity = 3;
  const auto id = start(registry, p);
  ASSERT_TRUE(until([&] { return registry.running_count() == 0; }));
  auto blocks = registry.drain_outputs(runtime::real_clock().now());
  ASSERT_TRUE(blocks);
  EXPECT_EQ((*blocks)[0].id, id);
  EXPECT_EQ((*blocks)[0].lines, (Lines{"[… 7 earlier lines were not kept …]", "8", "9", "10"}));
}

TEST_F(ShellBgRegistry, StartFailureIsAnError) {
  BgRegistry registry;
  auto p = params("true");
  p.cwd = "/nonexistent/dir";
  auto r = registry.start(std::move(p), *poke_tx_, rt_.executor());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "cannot start the background process: cannot start `/bin/sh`: the working directory /nonexistent/dir "
            "does not exist");
  EXPECT_TRUE(registry.list().empty());
}

}  // namespace
}  // namespace corvane::tools::shell
