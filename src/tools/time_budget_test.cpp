/*
 * Tests the budget wrapper around scripted tools: which budget a name gets, what the model is told
 * after a time-out or a throw, how paused time counts, and what is logged. Most cases use a manual
 * clock with a test loop, where time moves only through advance and work runs only when the loop
 * is driven. The fixture at the end repeats the main outcomes on a real runtime with threads, and
 * adds work that cannot be interrupted.
 */
#include "tools/time_budget.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "llm/tool_definition.h"
#include "runtime/blocking.h"
#include "runtime/manual_clock.h"
#include "runtime/runtime.h"
#include "runtime/test_loop.h"
#include "state/pause_gate.h"
#include "testing/log_capture.h"

namespace corvane::tools {
namespace {

using namespace std::chrono_literals;
using runtime::Clock;

// Puts a result or an error into one comparable string. A tool error with the text "Error: it
// broke" therefore shows up as "error: Error: it broke".
std::string outcome(const ToolResult& r) { return r ? *r : "error: " + r.error().message; }

// A tool whose call is a coroutine given by the test.
class ScriptTool final : public llm::Tool {
 public:
  using Body = std::function<boost::asio::awaitable<ToolResult>()>;
  ScriptTool(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}
  std::string name() const override { return name_; }
  llm::ToolDefinition definition() const override { return {name_, "does " + name_, llm::Json{{"type", "object"}}}; }
  // The arguments are ignored. body_ lives in the tool, which the wrapper's task shares, so the
  // captures stay valid while the call runs.
  boost::asio::awaitable<ToolResult> call(std::string) override { return body_(); }

 private:
  std::string name_;
  Body body_;
};

// `text` is taken by value so that it lives in the coroutine frame across the sleep; the clock is
// a reference and must outlive the call.
boost::asio::awaitable<ToolResult> sleep_then(Clock& clock, Clock::Duration d, std::string text) {
  co_await clock.sleep_for(d);
  co_return text;
}

boost::asio::awaitable<ToolResult> fail_with_error() { co_return tool_error("Error: it broke"); }

boost::asio::awaitable<ToolResult> throw_text() {
  throw std::runtime_error("disk on fire");
  // Never reached, but it makes the function a coroutine, so the throw happens while the call is
  // awaited and not when the body is invoked.
  co_return "unreachable";
}

boost::asio::awaitable<ToolResult> throw_other() {
  // An int matches none of the typed handlers in panic_text and so ends in its "unknown panic"
  // branch.
  throw 42;
  co_return "unreachable";
}

// Blocks a thread of the blocking pool until `released`.
boost::asio::awaitable<ToolResult> block_until(std::shared_future<void> released,
                                               std::shared_ptr<std::atomic<bool>> finished) {
  // Named, not a temporary: g++ 12 destroys an owning temporary that lives
  // across a co_await twice.
  auto job = [released, finished] {
    // Holds a pool thread that cancellation cannot free. `finished` is set only after the release,
    // so it tells whether the work was still stuck.
    released.wait();
    finished->store(true);
  };
  co_await runtime::spawn_blocking(std::move(job));
  co_return "done";
}

// Waits at the gate's checkpoint (as a sub-agent does while the user has
// it paused), then works for `d`.
boost::asio::awaitable<ToolResult> park_then(std::shared_ptr<state::PauseGate> gate, Clock& clock, Clock::Duration d) {
  // Passes straight through when no pause has been requested, as the case that is never paused
  // relies on.
  co_await gate->checkpoint();
  co_await clock.sleep_for(d);
  co_return "worked";
}

// Repeats the wording on purpose: the original helper is local to its source file, and a changed
// message has to be changed here too.
std::string timeout_of(std::string_view tool, int secs) {
  return fmt::format(
      "⏱ TIMEOUT: tool `{}` did not return within {}s and was cancelled. Its work was abandoned mid-flight and may "
      "be incomplete. Do not retry the identical call — narrow the input, use a different tool, or try a different "
      "source.",
      tool, secs);
}

std::string panic_of(std::string_view tool, std::string_view what) {
  return fmt::format(
      "💥 PANIC: tool `{}` crashed: {}. Its work was abandoned mid-flight; its side effects may have partially "
      "happened — check before redoing. Do not retry the identical call — it will likely crash again; use a "
      "different tool or approach.",
      tool, what);
}

TEST(ToolsTimeBudget, BudgetByExactName) {
  struct Case {
    const char* name;
    std::uint64_t tool_secs, delegate_secs;
    std::int64_t want;
  };
  // The larger value wins for bash (9000 over the floor of 7500), while delegate adds its extra
  // time (86400 + 300 = 86700). "Bash" and "delegate_more" show that neither a different case nor
  // a shared prefix counts as a match.
  const Case cases[] = {
      {"bash", 1800, 7200, 7500},          {"powershell", 1800, 7200, 7500},
      {"bash_bg", 1800, 7200, 1800},       {"powershell_bg", 1800, 7200, 1800},
      {"bash", 9000, 7200, 9000},          {"delegate", 1800, 7200, 7500},
      {"delegate", 86400, 86400, 86700},   {"Bash", 1800, 7200, 1800},
      {"delegate_more", 1800, 7200, 1800}, {"todo", 5, 7200, 5},
      {"mcp_server_tool", 60, 7200, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const config::TimeoutsConfig budgets{c.tool_secs, c.delegate_secs};
    EXPECT_EQ(budget_for(c.name, budgets).count(), c.want);
    // Goes through wrap as well, to show that it applies budget_for's answer and takes name and
    // definition from the inner tool.
    auto wrapped = TimeBudget::wrap(std::make_shared<ScriptTool>(c.name, fail_with_error), budgets);
    EXPECT_EQ(wrapped->budget(), std::chrono::seconds(c.want));
    EXPECT_EQ(wrapped->name(), c.name);
    EXPECT_EQ(wrapped->definition().description, std::string("does ") + c.name);
    EXPECT_EQ(wrapped->pause(), nullptr);
  }
}

// Each case runs one call on a test loop over a manual clock, then moves
// the clock step by step: before the last step the call must still be
// running, after it the call must have returned `want`.
TEST(ToolsTimeBudget, OutcomesOnAManualClock) {
  struct Case {
    const char* name;
    // A factory and not a finished tool, because each case gets a new clock and gate that the tool
    // must be tied to.
    std::function<std::shared_ptr<llm::Tool>(Clock&, std::shared_ptr<state::PauseGate>)> tool;
    Clock::Duration budget;
    bool with_gate = false;
    bool paused = false;                      // the user has asked for a pause before the call
    std::vector<Clock::Duration> steps;       // clock moves; the call ends with the last
    std::optional<std::size_t> resume_after;  // the user resumes after this step
    std::string want;
  };
  // The inner lambda captures the clock by reference and is stored in the tool; the clock is
  // declared first in the loop below and so is destroyed last.
  auto sleeper = [](const char* name, Clock::Duration d) {
    return [name, d](Clock& clock, std::shared_ptr<state::PauseGate>) {
      return std::make_shared<ScriptTool>(name, [&clock, d] { return sleep_then(clock, d, "slept"); });
    };
  };
  // Named "delegate" like the tool that may be given a gate, though the budget here is passed in
  // and not chosen by name.
  auto parker = [](Clock::Duration work) {
    return [work](Clock& clock, std::shared_ptr<state::PauseGate> gate) {
      return std::make_shared<ScriptTool>("delegate", [&clock, gate, work] { return park_then(gate, clock, work); });
    };
  };
  auto fixed = [](const char* name, ScriptTool::Body body) {
    return [name, body](Clock&, std::shared_ptr<state::PauseGate>) { return std::make_shared<ScriptTool>(name, body); };
  };
  // Cases with no steps must end on the first poll. Elsewhere the steps add up to the expected
  // end: 4s + 1s finishes a 5s sleep, and 9s + 1s reaches a 10s budget. In the parked cases 600s
  // pass first without counting, then resuming after step 0 leaves the full 10s to run.
  const Case cases[] = {
      {"within budget: the result unchanged", sleeper("file_read", 5s), 10s, false, false, {4s, 1s}, {}, "slept"},
      {"an error passes untouched",
       fixed("file_read", fail_with_error),
       10s,
       false,
       false,
       {},
       {},
       "error: Error: it broke"},
      {"past budget", sleeper("file_read", 60s), 10s, false, false, {9s, 1s}, {}, timeout_of("file_read", 10)},
      {"todo past its budget", sleeper("todo", 60s), 3s, false, false, {3s}, {}, timeout_of("todo", 3)},
      {"think past its budget", sleeper("think", 60s), 3s, false, false, {3s}, {}, timeout_of("think", 3)},
      {"a thrown error's text",
       fixed("file_read", throw_text),
       10s,
       false,
       false,
       {},
       {},
       panic_of("file_read", "disk on fire")},
      {"a thrown value that is no text",
       fixed("web_search", throw_other),
       10s,
       false,
       false,
       {},
       {},
       panic_of("web_search", "unknown panic")},
      // Ten minutes parked move the deadline ten minutes on; the timer
      // that fires meanwhile does not end the call.
      {"parked ten minutes, then too slow", parker(1h), 10s, true, true, {600s, 9s, 1s}, 0, timeout_of("delegate", 10)},
      {"parked, then done in time", parker(8s), 10s, true, true, {600s, 8s}, 0, "worked"},
      {"never paused: the gate changes nothing",
       parker(1h),
       10s,
       true,
       false,
       {9s, 1s},
       {},
       timeout_of("delegate", 10)},
      {"without a gate parked time counts", parker(1h), 10s, false, true, {9s, 1s}, {}, timeout_of("delegate", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualClock clock;
    test::TestLoop loop;
    auto gate = std::make_shared<state::PauseGate>(clock);
    // Requested before the call starts, so the tool parks at its checkpoint. In the case without a
    // gate the tool still parks, but the wrapper does not know and keeps counting.
    if (c.paused) gate->set_pause_requested(true);
    // Wrapper, tool and gate share one clock, so a single advance moves both the work and its
    // deadline.
    TimeBudget wrapper(c.tool(clock, gate), c.budget, clock);
    if (c.with_gate) wrapper.attach_pause(gate);

    std::optional<ToolResult> got;
    // The lambda captures nothing and gets its state as parameters: the closure is a temporary
    // that is gone after this statement, while the coroutine goes on using the references.
    auto task = loop.spawn([](TimeBudget& w, std::optional<ToolResult>& out) -> boost::asio::awaitable<void> {
      out.emplace(co_await w.call("{}"));
    }(wrapper, got));
    // Starts the call and lets it reach its first wait, so that the timers are set before the
    // clock moves.
    loop.poll();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // Checked before each move, so a call that returns too early fails at the step where it
      // happened.
      ASSERT_FALSE(got) << "returned before step " << i << ": " << outcome(*got);
      clock.advance(c.steps[i]);
      loop.poll();
      // An empty optional equals no index, so cases without a resume step never enter this branch.
      if (c.resume_after == i) {
        gate->set_pause_requested(false);
        loop.poll();
      }
    }
    ASSERT_TRUE(got) << "still running after the last step";
    EXPECT_EQ(outcome(*got), c.want);
  }
}

TEST(ToolsTimeBudget, LogsNameTheToolAndTheBudgetOrCrash) {
  test::LogCapture log("corvane::tools=error");
  runtime::ManualClock clock;
  test::TestLoop loop;
  TimeBudget slow(std::make_shared<ScriptTool>("fetch_url", [&clock] { return sleep_then(clock, 1h, "late"); }), 7s,
                  clock);
  TimeBudget crashing(std::make_shared<ScriptTool>("pdf_read", throw_text), 7s, clock);

  // Spawned and polled first because the budget timer has to be running before the advance; the
  // crashing call below needs no clock and can simply be run.
  auto slow_call = loop.spawn(slow.call("{}"));
  loop.poll();
  clock.advance(7s);
  loop.poll();
  ASSERT_TRUE(slow_call.is_finished());
  // The tool's throw does not fail the task: the wrapper has already turned it into a result.
  ASSERT_TRUE(loop.run(crashing.call("{}")));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "ERROR corvane::tools::time_budget: Tool call exceeded its wall-clock budget and was cancelled "
                "tool=fetch_url budget_secs=7",
                "ERROR corvane::tools::time_budget: Tool call panicked; returned to the model as a tool result "
                "tool=pdf_read panic=disk on fire",
            }));
}

// On the real clock, with budgets of milliseconds.
class ToolsTimeBudgetRealTime : public ::testing::Test {
 protected:
  // Separates a failed task from a tool error, so that an exception escaping the wrapper would
  // show as "task failed".
  std::string call(TimeBudget& wrapper) {
    auto r = rt_.block_on(wrapper.call("{}"));
    return r ? outcome(*r) : "task failed: " + r.error().message;
  }
  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}};
};

TEST_F(ToolsTimeBudgetRealTime, SleepingThrowingAndQuickTools) {
  auto& real = runtime::real_clock();
  TimeBudget sleeping(std::make_shared<ScriptTool>("fetch_page", [&real] { return sleep_then(real, 30s, "late"); }),
                      50ms);
  // The 50ms budget has no whole second, hence the 0 in the expected text.
  EXPECT_EQ(call(sleeping), timeout_of("fetch_page", 0));
  // The budget is far longer than the sleep, so a slow machine does not turn this into a time-out.
  TimeBudget quick(std::make_shared<ScriptTool>("fetch_page", [&real] { return sleep_then(real, 1ms, "quick"); }), 30s);
  EXPECT_EQ(call(quick), "quick");
  TimeBudget throwing(std::make_shared<ScriptTool>("fetch_page", throw_text), 30s);
  EXPECT_EQ(call(throwing), panic_of("fetch_page", "disk on fire"));
}

// Work on the blocking pool cannot stop early: the time-out still comes
// back at once, and the work's result is dropped when it finally returns.
TEST_F(ToolsTimeBudgetRealTime, WorkStuckOnTheBlockingPoolIsNotWaitedFor) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto stuck = [released, finished] { return block_until(released, finished); };
  TimeBudget wrapper(std::make_shared<ScriptTool>("file_read", stuck), 50ms);
  EXPECT_EQ(call(wrapper), timeout_of("file_read", 0));
  // Still false, which proves that the time-out came back while the job was blocked and not after
  // it had ended.
  EXPECT_FALSE(finished->load());
  // Lets the job move past its wait. It owns copies of `released` and `finished`, so it may end
  // after the locals of this test are gone.
  release.set_value();
}

}  // namespace
}  // namespace corvane::tools
