// Building a session's main agent: from the model the session uses, the
// bound profile and agent, the session's StateManager and the detected
// shell, an agent of one of the five types (dyn_agent.h) with its system
// prompt (system_prompt.h), request settings, prompt hook (hooks/) and
// planned tools (tool_plan.h), together with what the session shows of it
// and the receiving end of its hook's events. Also the companions its
// callers need: the model to keep after a directory change, the compaction
// model, the selection shown, a one-line summary of configuration problems.
//
// Everything here is synchronous and runs on the caller's task (session
// assembly, the agent runner); shared state is touched only through the
// StateManager's own operations and by sharing handles.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "assembly/compaction_summary.h"
#include "assembly/dyn_agent.h"
#include "assembly/provider_client.h"
#include "assembly/standard_tools.h"
#include "assembly/tool_registry.h"
#include "config/load/config.h"
#include "config/profiles/model_registry.h"
#include "config/resolve/binding.h"
#include "config/settings/context_config.h"
#include "config/settings/retry_config.h"
#include "config/yaml/config_error.h"
#include "hooks/hook_events.h"
#include "hooks/session_hook.h"
#include "skills/skill_registry.h"
#include "state/state_manager.h"
#include "tools/shell/shell_kind.h"
#include "tools/shell/tool_env.h"
#include "util/error.h"

namespace corvane::assembly {

// What the agent runner keeps to rebuild its session's agent.
struct RebuildContext {
  RebuildContext(std::shared_ptr<const config::Config> config, config::Bound bound)
      : config(std::move(config)), bound(std::move(bound)) {}

  std::optional<tools::shell::ShellKind> shell;
  std::shared_ptr<llm::Tool> todo;  // bound to the session's list; none: standalone
  std::optional<std::string> pinned_profile;
  std::shared_ptr<const config::Config> config;  // never null
  config::Bound bound;
  std::shared_ptr<const tools::shell::McpServers> mcp = std::make_shared<const tools::shell::McpServers>();
  tools::shell::VectorStoreOpener open_store;  // none: no profile's store is opened
  skills::SkillRegistry skills;
  std::shared_ptr<const ToolRegistry> tools = standard_registry();
  ClientOptions clients;
};

// What an agent with sub-agents builds its delegate tool from, besides
// what create_provider has at hand.
struct DelegationInputs {
  config::Bound bound;
  skills::SkillRegistry skills;
  config::RetryConfig retry;
};

struct BuiltAgent {
  DynAgent agent;
  std::string provider_kind;  // "openrouter", "openai", "anthropic", "llamacpp", "ollama"
  std::string model;          // the provider's model id
  bool supports_vision = false;
  bool preserve_reasoning = false;             // anthropic only (unset counts as true)
  bool display_reasoning = false;              // anthropic only (unset counts as false)
  std::optional<hooks::EventReceiver> events;  // none for ollama
  // The agent's hook; for ollama a detached one that records nothing.
  std::shared_ptr<hooks::SessionHook> hook;
  // What the welcome panel counts: the built-in tools the agent got
  // (planned ones and delegate) and its MCP tools.
  std::size_t builtin_tool_count = 0;
  std::size_t mcp_tool_count = 0;
};

// The session's agent for `model`. Publishes the profile's vector store and
// the model's provider type to the StateManager once the agent is built (a
// failed build leaves the old ones). Fails with "failed to build agent for `{alias}`: {message}" (the
// failure's own message, not its causes).
[[nodiscard]] std::expected<BuiltAgent, std::string> build_bound_agent(
    const config::ResolvedModel& model, const RebuildContext& context,
    const std::shared_ptr<state::StateManager>& state);

// The provider-specific part of build_bound_agent. With `delegation` the
// agent gets the delegate tool, whose sub-agents report on the agent's
// event channel.
[[nodiscard]] std::expected<BuiltAgent, util::Error> create_provider(
    const config::ResolvedModel& model, std::string system_prompt,
    std::shared_ptr<const tools::shell::ToolEnv> tool_env, const config::Member& member,
    std::optional<DelegationInputs> delegation, std::shared_ptr<llm::Tool> todo,
    const std::shared_ptr<state::StateManager>& state, const std::optional<tools::shell::ShellKind>& shell,
    std::shared_ptr<const ToolRegistry> tools, const ClientOptions& clients);

// The system prompt of the bound agent of `bound` for this directory.
[[nodiscard]] std::string rebuild_agent_for_resolved(const config::ResolvedModel& model, const config::Bound& bound,
                                                     const skills::SkillRegistry& skills,
                                                     const std::optional<tools::shell::ShellKind>& shell,
                                                     const std::filesystem::path& cwd);

// The model after a change of working directory: the new agent's when the
// profile or agent changed; else the session's current one found again in
// the context's registry, by alias, then by provider name and model. Fails
// with "current model not found in registry".
[[nodiscard]] std::expected<config::ResolvedModel, std::string> model_after_cd(const config::Bound& before,
                                                                               const RebuildContext& context,
                                                                               const state::StateManager& state);

// Shows the binding's selection and the profile's tabs.
void publish_bound(state::StateManager& state, const config::Bound& bound);

// The compaction model of `model`'s provider (with the context settings'
// compaction_model as its model when set). A failure is returned while
// compaction is on and gives none while it is off.
[[nodiscard]] std::expected<std::shared_ptr<const CompactionModel>, util::Error> compaction_model_for(
    const config::ResolvedModel& model, const config::ContextConfig& context, const ClientOptions& clients);

// "invalid config" for none; else the first problem as "{dotted path}:
// {message}" (the message alone without a path), then " (+{n} more)".
[[nodiscard]] std::string config_errors_summary(std::span<const config::ConfigError> errors);

}  // namespace corvane::assembly
