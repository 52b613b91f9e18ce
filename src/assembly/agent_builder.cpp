/*
 * Turns a resolved model and a binding into a ready agent in two layers. The outer one,
 * build_bound_agent, derives the prompt, tool environment and delegation inputs from the rebuild
 * context, and writes to the session's state only after the inner one, create_provider, has
 * succeeded. The inner one makes the client, ties a hook to an event channel, gathers the tools
 * and joins them into one agent; the first step to fail ends the build with its error. Ollama gets
 * neither channel nor attached hook. The other functions settle questions around a build, such as
 * which model to keep.
 */
#include "assembly/agent_builder.h"

#include <utility>

#include <fmt/format.h>

#include "assembly/sub_agent.h"
#include "assembly/system_prompt.h"
#include "assembly/tool_plan.h"
#include "delegation/delegate_tool.h"
#include "log/log.h"
#include "util/expected.h"

namespace corvane::assembly {

namespace {

constexpr std::string_view kTarget = "corvane::providers";

}  // namespace

// The order matters: the client comes first because its type decides the Ollama branches, and the
// channel comes before the tools because sub-agents need a sender into it. This function itself
// stores nothing in `state`, it only hands it on, so a failed build drops local objects.
std::expected<BuiltAgent, util::Error> create_provider(
    const config::ResolvedModel& model, std::string system_prompt,
    std::shared_ptr<const tools::shell::ToolEnv> tool_env, const config::Member& member,
    std::optional<DelegationInputs> delegation, std::shared_ptr<llm::Tool> todo,
    const std::shared_ptr<state::StateManager>& state, const std::optional<tools::shell::ShellKind>& shell,
    std::shared_ptr<const ToolRegistry> tools, const ClientOptions& clients) {
  std::map<std::string, std::string> env = tool_env->bash_env(member);
  // A client that cannot be made, for example for want of a key, returns its error here, before a
  // channel, hook or tool exists.
  auto client = TRY(build_client(model.provider, model.model_name, ClientUse::Agent, clients));
  const config::ProviderType type = client.type;
  const bool ollama = type == config::ProviderType::Ollama;
  const auto* anthropic = std::get_if<config::AnthropicSettings>(&model.provider);

  BuiltAgent built;
  built.provider_kind = std::string(config::to_string(type));
  built.model = model.model_name;
  built.supports_vision = supports_vision(model);
  if (anthropic) {
    built.preserve_reasoning = anthropic->preserve_reasoning;
    built.display_reasoning = anthropic->display_reasoning;
  }

  std::optional<hooks::EventSender> second_sender;
  if (ollama) {
    // No hook runs with the agent: a detached one with statistics of its own.
    built.hook = std::make_shared<hooks::SessionHook>();
  } else {
    auto [tx, rx] = runtime::unbounded_channel<hooks::SourcedEvent>();
    // Copied before the sender is moved into the hook below; the copy lets sub-agents send to the
    // same receiver.
    second_sender = tx;
    built.events.emplace(std::move(rx));
    built.hook = std::make_shared<hooks::SessionHook>(std::move(tx), state->stats().shared());
    built.hook->set_state_manager(state);
    built.hook->set_capture_label(hooks::sniff::WireLabel{built.provider_kind, built.model});
    if (anthropic) built.hook->set_keep_thinking(anthropic->preserve_reasoning);
  }

  llm::AgentSettings settings = agent_settings(model, std::move(system_prompt), tool_env->agent_max_turns);

  std::shared_ptr<const delegation::SubAgentDeps> delegation_deps;
  if (delegation) {
    // The sub-agents report on this agent's channel.
    auto factory = std::make_shared<const SessionSubAgentFactory>(
        tool_env, ollama ? std::nullopt : std::move(second_sender), state, shell, tools, clients);
    // The binding and skills are moved out of `delegation`, so they must not be read from it after
    // this point. Without a shell there is no background tool name to pass on.
    delegation_deps = std::make_shared<const delegation::SubAgentDeps>(
        delegation::SubAgentDeps{std::move(delegation->bound), model, std::move(factory), state,
                                 shell ? std::optional<std::string>(shell->bg_tool_name()) : std::nullopt,
                                 std::move(delegation->skills), delegation->retry, tool_env->budgets.delegate_secs});
  }

  ToolPlanRequest request;
  request.env = tool_env;
  request.shell_env = std::move(env);
  request.todo = std::move(todo);
  request.delegation = std::move(delegation_deps);
  request.state = state;
  request.shell = shell;
  request.http = clients.http;
  // Both conditions are needed: an OpenAI model with vision gets no byte limit here, and so no
  // image tool.
  if (anthropic && built.supports_vision) request.image_tool_bytes = anthropic->max_image_bytes;
  request.bash_panel = true;
  auto planned = add_builtin_tools(*tools, request);
  if (!planned) return std::unexpected(util::Error(std::move(planned).error()));
  built.builtin_tool_count = planned->builtin_count;
  built.mcp_tool_count = planned->mcp_count;

  // Comes last because it takes the client's model, the settings and the planned tools by move.
  // Ollama's agent gets a null hook although built.hook is set.
  auto agent =
      std::make_shared<const llm::Agent>(std::move(client.model), std::move(settings), std::move(planned->tools),
                                         ollama ? nullptr : std::shared_ptr<llm::PromptHook>(built.hook));
  built.agent = DynAgent{DynAgent::kind_of(type), std::move(agent)};
  return built;
}

// The model is used for the log message alone; the prompt is built without it.
std::string rebuild_agent_for_resolved(const config::ResolvedModel& model, const config::Bound& bound,
                                       const skills::SkillRegistry& skills,
                                       const std::optional<tools::shell::ShellKind>& shell,
                                       const std::filesystem::path& cwd) {
  log::debug(kTarget, "rebuilding agent prompt for {} › {} on model {}", bound.profile()->name, bound.agent().name(),
             model.alias);
  return build_agent_prompt(bound.agent(), *bound.profile(), skills, shell, cwd);
}

std::expected<BuiltAgent, std::string> build_bound_agent(const config::ResolvedModel& model,
                                                         const RebuildContext& context,
                                                         const std::shared_ptr<state::StateManager>& state) {
  const std::filesystem::path cwd = state->facts().session_cwd();
  std::string prompt = rebuild_agent_for_resolved(model, context.bound, context.skills, context.shell, cwd);
  auto tool_env =
      tools::shell::ToolEnv::for_profile(*context.config, *context.bound.profile(), context.mcp, context.open_store);
  std::optional<DelegationInputs> delegation;
  // An agent without sub-agents leaves `delegation` empty, which is what keeps the delegate tool
  // out of the plan.
  if (!context.bound.agent().subagents.empty()) {
    delegation = DelegationInputs{context.bound, context.skills, context.config->general.retry};
  }
  auto built = create_provider(model, std::move(prompt), tool_env, context.bound.agent().member, std::move(delegation),
                               context.todo, state, context.shell, context.tools, context.clients);
  if (!built)
    return std::unexpected(fmt::format("failed to build agent for `{}`: {}", model.alias, built.error().message()));
  // Only a built agent replaces the store and the provider type a stop
  // goes by: a failed build keeps the session as it was.
  state->facts().set_vector(tool_env->vector_store);
  state->turns().set_provider_kind(model.provider_type);
  return std::move(*built);
}

std::expected<config::ResolvedModel, std::string> model_after_cd(const config::Bound& before,
                                                                 const RebuildContext& context,
                                                                 const state::StateManager& state) {
  // A changed profile or agent brings its own model. Only an unchanged pair goes on to the
  // lookups, so a session on a model other than its agent's default keeps it.
  if (!before.same_pair(context.bound)) return context.bound.agent().model();
  const config::ModelRegistry& registry = *context.config->registry;
  // If the session's alias is gone but its provider `fake` still offers `big`, this lookup gives
  // null and the next one finds the entry under whatever alias it has now.
  if (const auto* by_alias = registry.resolve(state.facts().get_model_alias())) return *by_alias;
  if (const auto* by_wire = registry.find_by_wire_id(state.facts().get_provider_name(), state.facts().get_model()))
    return *by_wire;
  return std::unexpected(std::string("current model not found in registry"));
}

void publish_bound(state::StateManager& state, const config::Bound& bound) {
  state.conversations().set_selection(bound.selection());
  state.facts().set_visible_tabs(bound.profile()->tabs);
}

std::expected<std::shared_ptr<const CompactionModel>, util::Error> compaction_model_for(
    const config::ResolvedModel& model, const config::ContextConfig& context, const ClientOptions& clients) {
  auto created = create_compaction_model(model.provider, context.compaction_model, clients);
  if (created) return std::make_shared<const CompactionModel>(std::move(*created));
  // With compaction off the error is dropped and the result is a success holding a null pointer,
  // so callers must check the pointer as well as the result.
  if (context.enabled) return std::unexpected(std::move(created).error());
  return nullptr;
}

std::string config_errors_summary(std::span<const config::ConfigError> errors) {
  if (errors.empty()) return "invalid config";
  const std::string path = errors.front().dotted_path();
  std::string out = path.empty() ? errors.front().message : path + ": " + errors.front().message;
  if (errors.size() > 1) out += fmt::format(" (+{} more)", errors.size() - 1);
  return out;
}

}  // namespace corvane::assembly
