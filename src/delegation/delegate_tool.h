// delegate: the orchestrator hands one task to one of the sub-agents its
// bound agent declares (the roles). The sub-agent runs on its own model,
// with a system prompt built for it and a conversation that starts from the
// task text alone; its final reply is the result. A run that cannot finish
// (its budget used up, a provider error that persists, its turn limit, a
// cancellation, its context budget) gives a hand-off briefing instead.
// Every result also tells which background processes the delegation left
// running or stopped, and names the salvage file of the sub-agent's own
// texts when it wrote any.
//
// The run's budget (delegate_secs) leaves out the time the user has the
// sub-agent paused; transient provider errors are retried with back-off,
// each attempt resuming from the history the prompt hook recorded.
//
// One delegation runs at a time per session: a call waits for the
// session's delegation lock before its run begins, so a pause and its
// resume always reach the one run the session shows.
//
// Threads: calls may come from any task; the dependencies are shared
// read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/profiles/model_registry.h"
#include "config/resolve/binding.h"
#include "config/settings/retry_config.h"
#include "delegation/sub_agent_factory.h"
#include "llm/tool.h"
#include "skills/skill_registry.h"
#include "tools/tool_result.h"

namespace corvane::state {
class StateManager;
}

namespace corvane::delegation {

// What the delegate tool of one orchestrator works with, as bound when the
// orchestrator was built.
struct SubAgentDeps {
  config::Bound bound;                       // the roles are its agent's sub-agents
  config::ResolvedModel orchestrator_model;  // what an inheriting sub-agent runs on
  std::shared_ptr<const SubAgentFactory> factory;
  std::shared_ptr<state::StateManager> state;  // the session's
  std::optional<std::string> background_tool;  // "bash_bg" or "powershell_bg"; none without a shell
  skills::SkillRegistry skills;
  config::RetryConfig retry;
  std::uint64_t delegate_secs = 7200;  // general.timeouts.delegate_secs
};

struct DelegateArgs {
  std::string role;
  std::string task;
  std::uint64_t parent_task_id = 0;
};

// The three ways a call fails before its sub-agent runs; the text is what
// the model is shown.
struct DelegateError {
  enum class Kind { UnknownRole, Build, UnknownParentTask };
  Kind kind = Kind::UnknownRole;
  std::string role;                    // UnknownRole, Build
  std::vector<std::string> available;  // UnknownRole
  std::string error;                   // Build
  std::uint64_t id = 0;                // UnknownParentTask
  std::string list;                    // UnknownParentTask: the rendered todo list

  [[nodiscard]] static DelegateError unknown_role(std::string role, std::vector<std::string> available);
  [[nodiscard]] static DelegateError build(std::string role, std::string error);
  [[nodiscard]] static DelegateError unknown_parent_task(std::uint64_t id, std::string list);
  [[nodiscard]] std::string to_string() const;
};

class DelegateTool final : public llm::Tool {
 public:
  explicit DelegateTool(std::shared_ptr<const SubAgentDeps> deps) : deps_(std::move(deps)) {}

  [[nodiscard]] std::string name() const override { return "delegate"; }
  // The roles in it are computed afresh each time.
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<tools::ToolResult> call(std::string arguments) override;

  // The bound agent's sub-agent names in byte order.
  [[nodiscard]] std::vector<std::string> available_roles() const;

 private:
  std::shared_ptr<const SubAgentDeps> deps_;
};

}  // namespace corvane::delegation
