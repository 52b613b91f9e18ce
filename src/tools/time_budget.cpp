/*
 * Runs a tool call as a separate task and races it against a budget, turning a time-out or a
 * thrown object into text for the model. wrap picks the budget by name through budget_for; call
 * then spawns guarded_call, which catches what the tool throws, and waits on the pause gate's
 * timer or the plain clock. An AbandonOnExit guard aborts a task that is still running when call
 * is left.
 */
#include "tools/time_budget.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "llm/tool_definition.h"
#include "log/log.h"
#include "runtime/task.h"
#include "runtime/timeout.h"
#include "state/pause_gate.h"
#include "util/utf8.h"

namespace corvane::tools {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kLogTarget = "corvane::tools::time_budget";

constexpr std::uint64_t kShellFloorSecs = 7500;
constexpr std::uint64_t kHandoffSecs = 300;

// How the wrapped call ended, as the call's own task hands it back.
struct Crash {
  std::string text;
};
using Outcome = std::variant<ToolResult, Crash>;

// The wrapped call with whatever it throws caught, so that nothing unwinds
// into the agent. `tool` is held by the task: an abandoned call never
// points at a tool that is gone.
asio::awaitable<Outcome> guarded_call(std::shared_ptr<llm::Tool> tool, std::string arguments) {
  try {
    // An error the tool returns is still a ToolResult and passes through as one; only a throw
    // becomes a Crash.
    co_return Outcome(co_await tool->call(std::move(arguments)));
  } catch (...) {
    co_return Outcome(Crash{panic_text(std::current_exception())});
  }
}

// Aborts the call's task on every way out unless it has ended: the budget
// ran out, or the caller itself was cancelled.
class AbandonOnExit {
 public:
  // Keeps a reference, so the guard must be declared after the task handle and thus be destroyed
  // before it.
  explicit AbandonOnExit(const runtime::JoinHandle<Outcome>& task) : task_(task) {}
  AbandonOnExit(const AbandonOnExit&) = delete;
  AbandonOnExit& operator=(const AbandonOnExit&) = delete;
  ~AbandonOnExit() {
    if (!task_.is_finished()) task_.abort();
  }

 private:
  const runtime::JoinHandle<Outcome>& task_;
};

std::string timeout_text(std::string_view tool, std::uint64_t secs) {
  return fmt::format(
      "⏱ TIMEOUT: tool `{}` did not return within {}s and was cancelled. Its work was abandoned mid-flight and may "
      "be incomplete. Do not retry the identical call — narrow the input, use a different tool, or try a different "
      "source.",
      tool, secs);
}

std::string crash_text(std::string_view tool, std::string_view panic) {
  return fmt::format(
      "💥 PANIC: tool `{}` crashed: {}. Its work was abandoned mid-flight; its side effects may have partially "
      "happened — check before redoing. Do not retry the identical call — it will likely crash again; use a "
      "different tool or approach.",
      tool, panic);
}

}  // namespace

std::chrono::seconds budget_for(std::string_view tool_name, const config::TimeoutsConfig& budgets) {
  // With tool_secs at 1800 the floor gives 7500; with 9000 the setting wins. bash_bg and
  // powershell_bg do not match and get plain tool_secs.
  if (tool_name == "bash" || tool_name == "powershell") {
    return std::chrono::seconds(std::max(budgets.tool_secs, kShellFloorSecs));
  }
  if (tool_name == "delegate") return std::chrono::seconds(budgets.delegate_secs + kHandoffSecs);
  return std::chrono::seconds(budgets.tool_secs);
}

std::string panic_text(const std::exception_ptr& thrown) {
  try {
    // Rethrowing is how the type of the thrown object is recovered. `thrown` must not be null;
    // guarded_call meets this by calling from inside its handler.
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return util::decode_lossy(e.what());
  } catch (const std::string& s) {
    return util::decode_lossy(s);
  } catch (const char* s) {
    // A null pointer can be thrown as well, and building text from it would be undefined
    // behaviour.
    return util::decode_lossy(s != nullptr ? s : "");
  } catch (...) {
    return "unknown panic";
  }
}

std::shared_ptr<TimeBudget> TimeBudget::wrap(std::shared_ptr<llm::Tool> inner, const config::TimeoutsConfig& budgets,
                                             runtime::Clock& clock) {
  // The name is read before `inner` is moved away on the next line.
  const auto budget = budget_for(inner->name(), budgets);
  return std::make_shared<TimeBudget>(std::move(inner), budget, clock);
}

// Members are initialised in the order the class declares them, so name_ must stay declared before
// inner_: otherwise inner->name() would run on a moved-from pointer.
TimeBudget::TimeBudget(std::shared_ptr<llm::Tool> inner, runtime::Clock::Duration budget, runtime::Clock& clock)
    : name_(inner->name()), budget_(budget), inner_(std::move(inner)), clock_(clock) {}

llm::ToolDefinition TimeBudget::definition() const { return inner_->definition(); }

boost::asio::awaitable<ToolResult> TimeBudget::call(std::string arguments) {
  const auto executor = co_await asio::this_coro::executor;
  // Passing inner_ by value gives the task its own share of the tool, so it can outlast this
  // wrapper.
  auto task = runtime::spawn(executor, guarded_call(inner_, std::move(arguments)));
  const AbandonOnExit abandon(task);
  auto joined = task.join();
  // Three endings: empty means the budget ran out, an error inside means the task stopped without
  // an outcome, and a value holds the tool's result or its crash.
  std::optional<std::expected<Outcome, runtime::JoinError>> ended;
  if (pause_) {
    // clock_ is not used on this path; the gate does the timing.
    auto r = co_await state::pause_aware_timeout(pause_, budget_, std::move(joined));
    if (r) ended.emplace(std::move(*r));
  } else {
    auto r = co_await runtime::timeout(clock_, budget_, std::move(joined));
    if (r) ended.emplace(std::move(*r));
  }

  if (!ended) {
    // The cast truncates, so a budget of 50ms is reported as 0s.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(budget_).count();
    log::error(kLogTarget, "Tool call exceeded its wall-clock budget and was cancelled tool={} budget_secs={}", name_,
               secs);
    // Returned as a plain result, not as an error. Leaving the coroutine here destroys the guard,
    // which aborts the task.
    co_return timeout_text(name_, static_cast<std::uint64_t>(secs));
  }
  // Only the runtime shutting down ends the task without an outcome.
  if (!*ended) co_return tool_error("tool `" + name_ + "` was stopped before it returned");
  // Both layers were checked above, so the double dereference is valid.
  Outcome outcome = std::move(**ended);
  if (auto* crash = std::get_if<Crash>(&outcome)) {
    log::error(kLogTarget, "Tool call panicked; returned to the model as a tool result tool={} panic={}", name_,
               crash->text);
    co_return crash_text(name_, crash->text);
  }
  co_return std::get<ToolResult>(std::move(outcome));
}

}  // namespace corvane::tools
