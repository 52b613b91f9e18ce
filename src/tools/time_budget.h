// TimeBudget: the outermost wrapper around every tool an agent is offered.
// Each call gets a wall-clock budget, chosen by the tool's name; a call that
// runs past it, or whose code throws, comes back as a result text addressed
// to the model, so neither ever fails the turn. The delegate tool's wrapper
// may be given the session's pause gate: time its sub-agent spends parked by
// the user then does not count.
//
// The wrapped call runs as a task of its own, so that a call that times out
// is abandoned at once: it is aborted and not waited for, even when its work
// sits on the blocking pool and cannot stop before that work returns.
//
// Threads: immutable once handed out (attach_pause comes first); calls may
// run side by side, each with its own timer and task.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "config/settings/http_config.h"
#include "llm/tool.h"
#include "runtime/clock.h"
#include "tools/tool_result.h"

namespace corvane::state {
class PauseGate;
}

namespace corvane::tools {

// The budget of a tool by its exact name: the larger of tool_secs and 7500 s
// for "bash" and "powershell", delegate_secs + 300 s for "delegate" (the
// hand-off after a timed-out sub-agent needs time of its own), tool_secs
// for every other tool.
[[nodiscard]] std::chrono::seconds budget_for(std::string_view tool_name, const config::TimeoutsConfig& budgets);

// What a thrown object says: what() of an exception, the text of a thrown
// string, else "unknown panic". Valid UTF-8.
[[nodiscard]] std::string panic_text(const std::exception_ptr& thrown);

class TimeBudget final : public llm::Tool {
 public:
  // Wraps `inner` with the budget its name gets. `clock` outlives the wrapper.
  [[nodiscard]] static std::shared_ptr<TimeBudget> wrap(std::shared_ptr<llm::Tool> inner,
                                                        const config::TimeoutsConfig& budgets,
                                                        runtime::Clock& clock = runtime::real_clock());
  // Any budget; its whole seconds are what the time-out text names.
  TimeBudget(std::shared_ptr<llm::Tool> inner, runtime::Clock::Duration budget,
             runtime::Clock& clock = runtime::real_clock());

  // REQUIRES: before the wrapper is handed to an agent. From then on the
  // gate's clock times the calls and parked time is left out.
  void attach_pause(std::shared_ptr<state::PauseGate> gate) { pause_ = std::move(gate); }

  [[nodiscard]] std::string name() const override { return name_; }
  [[nodiscard]] llm::ToolDefinition definition() const override;  // the inner tool's
  // The wrapped call's result or error unchanged; the time-out or crash
  // text in their place.
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

  [[nodiscard]] runtime::Clock::Duration budget() const { return budget_; }
  [[nodiscard]] const std::shared_ptr<state::PauseGate>& pause() const { return pause_; }

 private:
  std::string name_;  // read once, when wrapped
  runtime::Clock::Duration budget_;
  std::shared_ptr<llm::Tool> inner_;
  runtime::Clock& clock_;
  std::shared_ptr<state::PauseGate> pause_;
};

}  // namespace corvane::tools
