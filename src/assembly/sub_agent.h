// Building a sub-agent for the delegate tool: an agent of the role's model
// with the preamble the delegate tool wrote, the same client rules and
// request settings as a main agent, and a hook of its own (hooks/) that
// reports to the given sink, carries the role as its source, waits at the
// session's pause gate and ends the prompt once the sub-agent's context
// passes its budget. Its tools are planned as a main agent's but without
// delegate, with a private todo list and without the shell panel.
// Synchronous; runs on the delegate tool's task.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "assembly/dyn_agent.h"
#include "assembly/provider_client.h"
#include "assembly/tool_registry.h"
#include "config/profiles/model_registry.h"
#include "config/resolve/resolved_profile.h"
#include "delegation/sub_agent_factory.h"
#include "hooks/hook_events.h"
#include "hooks/session_hook.h"
#include "state/state_manager.h"
#include "tools/shell/shell_kind.h"
#include "tools/shell/tool_env.h"
#include "util/error.h"

namespace corvane::assembly {

struct SubAgent {
  DynAgent agent;
  // Shared with the agent: what it records is seen here. An ollama
  // agent runs without it, so it stays empty.
  std::shared_ptr<hooks::SessionHook> hook;
};

// The context budget of a sub-agent of `model`: the window times the
// session's compaction threshold, saturating; none while compaction is
// off or not set up.
[[nodiscard]] std::optional<std::uint64_t> sub_agent_budget(const config::ResolvedModel& model,
                                                            const state::StateManager& state);

// Fails as build_client does for a sub-agent ("OpenRouter API key not
// configured for sub-agent", "Failed to create ... client for sub-agent"),
// or with the broken tool plan's text.
[[nodiscard]] std::expected<SubAgent, util::Error> build_sub_agent(
    const tools::shell::ToolEnv& tool_env, const config::Subagent& role, const config::ResolvedModel& model,
    std::string preamble, std::optional<hooks::EventSender> event_sink,
    const std::shared_ptr<state::StateManager>& state, const std::optional<tools::shell::ShellKind>& shell,
    const ToolRegistry& tools, const ClientOptions& clients);

// The delegate tool's way to the model layer for one session's main agent:
// sub-agents over the profile's tool environment, reporting to the agent's
// event channel, their summariser, and the session-dependent parts of their
// system prompt. Shared read-only by the session's delegations.
class SessionSubAgentFactory final : public delegation::SubAgentFactory {
 public:
  SessionSubAgentFactory(std::shared_ptr<const tools::shell::ToolEnv> tool_env,
                         std::optional<hooks::EventSender> event_sink, std::shared_ptr<state::StateManager> state,
                         std::optional<tools::shell::ShellKind> shell, std::shared_ptr<const ToolRegistry> tools,
                         ClientOptions clients);

  [[nodiscard]] std::expected<delegation::SubAgent, std::string> build(const config::Subagent& subagent,
                                                                       const config::ResolvedModel& model,
                                                                       std::string preamble) const override;
  [[nodiscard]] std::expected<std::shared_ptr<const state::CompactionModel>, std::string> summariser(
      const config::ResolvedModel& model) const override;
  [[nodiscard]] std::string environment_section(const std::filesystem::path& cwd) const override;
  [[nodiscard]] std::string agents_file_section(const std::filesystem::path& cwd) const override;

 private:
  std::shared_ptr<const tools::shell::ToolEnv> tool_env_;
  std::optional<hooks::EventSender> event_sink_;
  std::shared_ptr<state::StateManager> state_;
  std::optional<tools::shell::ShellKind> shell_;
  std::shared_ptr<const ToolRegistry> tools_;
  ClientOptions clients_;
};

}  // namespace corvane::assembly
