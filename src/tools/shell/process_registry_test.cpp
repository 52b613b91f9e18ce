#include "tools/shell/process_registry.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "runtime/manual_clock.h"
#include "runtime/runtime.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"

namespace corvane::tools::shell {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using state::DrainedBlock;

class ShellBgRegistry : public testing::Test {
 protected:
  ShellBgRegistry() {
    auto [tx, rx] = runtime::unbounded_channel<state::BgPoke>();
    poke_tx_.emplace(std::move(tx));
    poke_rx_.emplace(std::move(rx));
  }

  std::unique_ptr<PtyBgRegistry> registry(runtime::Clock& clock = runtime::real_clock(),
                                          std::size_t capacity = PtyBgRegistry::kDefaultLineCapacity) {
    return std::make_unique<PtyBgRegistry>(ShellKind{ShellKind::Kind::Posix, "/bin/sh"}, rt_.executor(), clock,
                                           capacity);
  }

  static state::BgStartParams params(std::string command, std::chrono::seconds cooldown = 60s) {
    state::BgStartParams p;
    p.command = std::move(command);
    p.cooldown = cooldown;
    return p;
  }

  std::uint32_t start(PtyBgRegistry& registry, state::BgStartParams p) {
    auto entry = registry.start(std::move(p), *poke_tx_);
    EXPECT_TRUE(entry) << (entry ? "" : entry.error().message);
    return entry ? entry->id : 0;
  }

  // Pokes received since the last look.
  int pokes() {
    int n = 0;
    while (poke_rx_->try_receive()) ++n;
    return n;
  }

  static std::size_t held(const PtyBgRegistry& registry, std::uint32_t id) {
    for (const auto& e : registry.list()) {
      if (e.id == id) return e.lines_held;
    }
    return 0;
  }

  static bool until(const std::function<bool()>& done) { return test::eventually(done, 5000ms); }

  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  std::optional<state::BgPokeSender> poke_tx_;
  std::optional<runtime::Receiver<state::BgPoke>> poke_rx_;
};

TEST_F(ShellBgRegistry, OutputIsDeliveredBetweenTurnsWithItsCooldown) {
  auto r = registry();
  const std::string command = "echo ready; while read -r l; do echo \"got $l\"; done";
  const auto id = start(*r, params(command));
  ASSERT_TRUE(until([&] { return held(*r, id) == 1; }));
  EXPECT_TRUE(until([&] { return pokes() > 0; }));

  // Never delivered before: due at once.
  const auto t0 = runtime::real_clock().now();
  auto first = r->drain_outputs(t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (std::vector<DrainedBlock>{{id, command, std::nullopt, Lines{"ready"}, false, 0}}));
  EXPECT_EQ(r->drain_outputs(t0), std::nullopt);  // nothing new
  EXPECT_EQ(r->next_poke_deadline(t0), std::nullopt);

  // New output waits for the end of the cooldown.
  ASSERT_TRUE(r->send_line(id, "x"));
  ASSERT_TRUE(until([&] { return held(*r, id) == 3; }));  // the terminal's echo and the answer
  EXPECT_EQ(r->drain_outputs(t0 + 59s), std::nullopt);
  EXPECT_EQ(r->next_poke_deadline(t0 + 59s), t0 + 60s);
  EXPECT_EQ(r->next_poke_deadline(t0 + 60s), std::nullopt);  // no longer in the future
  auto second = r->drain_outputs(t0 + 60s);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].lines, (Lines{"x", "got x"}));

  // Clearing the marks makes held output due at once.
  ASSERT_TRUE(r->send_line(id, "y\r"));
  ASSERT_TRUE(until([&] { return held(*r, id) == 5; }));
  EXPECT_EQ(r->drain_outputs(t0 + 61s), std::nullopt);
  r->reset_cooldowns();
  auto third = r->drain_outputs(t0 + 61s);
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)[0].lines, (Lines{"y", "got y"}));
  EXPECT_EQ(r->running_count(), 1u);
}

TEST_F(ShellBgRegistry, AnExitedProcessIsReportedOnceWithItsFinalLines) {
  auto r = registry();
  const std::string command = "echo first; read -r go; echo last; printf 'no end'; exit 5";
  const auto id = start(*r, params(command));
  ASSERT_TRUE(until([&] { return held(*r, id) == 1; }));
  const auto t0 = runtime::real_clock().now();
  ASSERT_TRUE(r->drain_outputs(t0));

  ASSERT_TRUE(r->send_line(id, "go"));
  ASSERT_TRUE(until([&] { return r->running_count() == 0; }));
  ASSERT_TRUE(until([&] { return pokes() > 0; }));
  // Within the cooldown, yet due: it has exited.
  auto last = r->drain_outputs(t0 + 1s);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (std::vector<DrainedBlock>{{id, command, std::nullopt, Lines{"go", "last", "no end"}, true, 5}}));
  EXPECT_TRUE(r->list().empty());
  EXPECT_EQ(r->drain_outputs(t0 + 120s), std::nullopt);
  EXPECT_TRUE(test::eventually(test::no_children_left, 1000ms));
}

TEST_F(ShellBgRegistry, PokesAtMostOncePerIntervalAndTheHeldOneFollows) {
  runtime::ManualClock clock;
  auto r = registry(clock);
  const auto id = start(*r, params("while :; do echo tick; sleep 0.02; done", 0s));
  // The clock stands still: many lines, one poke.
  ASSERT_TRUE(until([&] { return held(*r, id) >= 10; }));
  // The poke goes out from a worker: it may still be on its way.
  int seen = 0;
  ASSERT_TRUE(until([&] { return (seen += pokes()) >= 1; }));
  EXPECT_EQ(seen + pokes(), 1);
  clock.advance(PtyBgRegistry::kPokeInterval);
  EXPECT_TRUE(until([&] { return pokes() == 1; }));
  r->clear();
}

TEST_F(ShellBgRegistry, StopSendAndErrors) {
  auto r = registry();
  auto p = params("echo up; sleep 100 & sleep 100; wait");
  p.label = "srv";
  const auto running = start(*r, p);
  const auto quick = start(*r, params("echo done; exit 3"));
  ASSERT_TRUE(until([&] { return r->running_count() == 1 && held(*r, running) == 1; }));
  const auto rows = r->list();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, running);
  EXPECT_EQ(rows[0].label, "srv");
  EXPECT_EQ(rows[0].cooldown, 60s);
  EXPECT_EQ(rows[0].line_capacity, PtyBgRegistry::kDefaultLineCapacity);
  EXPECT_FALSE(rows[0].exited);
  EXPECT_TRUE(rows[1].exited);
  EXPECT_EQ(rows[1].exit_code, 3);
  const auto pgid = static_cast<pid_t>(rows[0].pid);

  const auto exited = r->send_line(quick, "hello");
  EXPECT_EQ(exited.error().code, state::BgError::Code::Exited);
  EXPECT_EQ(exited.error().message, "background process #2 has already exited");
  EXPECT_EQ(r->send_line(99, "hello").error().message, "no background process #99");
  EXPECT_EQ(r->stop(99).error().code, state::BgError::Code::UnknownId);

  auto done = r->stop(quick);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->exit_code, 3);
  EXPECT_EQ(done->output, Lines{"done"});

  auto stopped = r->stop(running);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->exit_code, 128 + SIGTERM);
  EXPECT_EQ(stopped->output, Lines{"up"});
  EXPECT_TRUE(test::eventually([&] { return test::live_group_members(pgid).empty(); }, 1000ms));
  EXPECT_TRUE(r->list().empty());
  EXPECT_EQ(r->drain_outputs(runtime::real_clock().now()), std::nullopt);
}

TEST_F(ShellBgRegistry, ClearEndsEveryGroupAndIdsKeepCounting) {
  auto r = registry();
  start(*r, params("sleep 100"));
  start(*r, params("sleep 100 & wait"));
  std::vector<pid_t> groups;
  for (const auto& e : r->list()) groups.push_back(static_cast<pid_t>(e.pid));
  r->clear();
  EXPECT_EQ(r->running_count(), 0u);
  for (auto g : groups) EXPECT_TRUE(test::eventually([&] { return test::live_group_members(g).empty(); }, 1000ms));
  EXPECT_EQ(start(*r, params("true")), 3u);
  r.reset();  // the destructor clears too
  EXPECT_TRUE(test::eventually(test::no_children_left, 1000ms));
}

TEST_F(ShellBgRegistry, TheProgramKeepsAtMostItsBoundAcrossSessions) {
  // Two sessions' registries share the one bound.
  auto first = registry();
  auto second = registry();
  const std::size_t bound = PtyBgRegistry::max_processes();
  for (std::size_t i = 0; i < bound; ++i) start(i % 2 ? *second : *first, params("sleep 100"));
  for (auto* r : {first.get(), second.get()}) {
    const auto refused = r->start(params("sleep 100"), *poke_tx_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, state::BgError::Code::TooMany);
    EXPECT_EQ(refused.error().message,
              fmt::format("cannot start the background process: {} background processes are running already, the "
                          "most Corvane keeps at once. Stop one that is no longer needed (action `stop`), then start "
                          "this one.",
                          bound));
  }
  EXPECT_EQ(first->list().size() + second->list().size(), bound);

  // A process stopped in one session makes room in the other.
  ASSERT_TRUE(first->stop(first->list().front().id));
  EXPECT_TRUE(until([&] { return second->start(params("sleep 100"), *poke_tx_).has_value(); }));
  first->clear();
  EXPECT_TRUE(until([&] { return first->start(params("true"), *poke_tx_).has_value(); }));
}

TEST_F(ShellBgRegistry, MoreLinesThanItHoldsAreAnnounced) {
  auto r = registry(runtime::real_clock(), 3);
  const auto id = start(*r, params("seq 1 10"));
  ASSERT_TRUE(until([&] { return r->running_count() == 0; }));
  auto blocks = r->drain_outputs(runtime::real_clock().now());
  ASSERT_TRUE(blocks);
  EXPECT_EQ((*blocks)[0].id, id);
  EXPECT_EQ((*blocks)[0].lines, (Lines{"[… 7 earlier lines were not kept …]", "8", "9", "10"}));
}

TEST_F(ShellBgRegistry, CommandsRunWhereAndWithWhatTheyAreGiven) {
  test::TempDir dir;
  auto r = registry();
  auto p = params("echo \"$GIVEN $(pwd)\"");
  p.cwd = dir.path();
  p.env = {{"GIVEN", "yes"}};
  start(*r, p);
  ASSERT_TRUE(until([&] { return r->running_count() == 0; }));
  auto blocks = r->drain_outputs(runtime::real_clock().now());
  ASSERT_TRUE(blocks);
  EXPECT_EQ((*blocks)[0].lines, Lines{"yes " + std::filesystem::canonical(dir.path()).string()});

  auto bad = params("true");
  bad.cwd = "/nonexistent/dir";
  auto failed = r->start(std::move(bad), *poke_tx_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, state::BgError::Code::Spawn);
  EXPECT_EQ(failed.error().message,
            "cannot start the background process: cannot start `/bin/sh`: the working directory /nonexistent/dir "
            "does not exist");
  EXPECT_TRUE(r->list().empty());
}

}  // namespace
}  // namespace corvane::tools::shell
