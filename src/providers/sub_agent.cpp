#include "providers/sub_agent.h"

#include <utility>

#include "config/settings/context_config.h"
#include "providers/tool_plan.h"
#include "util/expected.h"

namespace corvane::providers {

std::optional<std::uint64_t> sub_agent_budget(const config::ResolvedModel& model, const state::StateManager& state) {
  const auto threshold = state.compaction_threshold();
  if (!threshold) return std::nullopt;
  return config::compaction_token_limit(model.context_window, *threshold);
}

std::expected<SubAgent, util::Error> build_sub_agent(const tools::shell::ToolEnv& tool_env, const config::Subagent& role,
                                                    const config::ResolvedModel& model, std::string preamble,
                                                    std::optional<hooks::EventSender> event_sink,
                                                    const std::shared_ptr<state::StateManager>& state,
                                                    const std::optional<tools::shell::ShellKind>& shell, const ToolRegistry& tools,
                                                    const ClientOptions& clients) {
  auto hook = std::make_shared<hooks::SessionHook>(std::move(event_sink));
  hook->set_source(storage::MessageSource::sub_agent(role.member.name));
  hook->set_sub_agent_gate(sub_agent_budget(model, *state));
  hook->set_pause_gate(state->pause_gate());

  std::map<std::string, std::string> env = tool_env.bash_env(role.member);
  auto client = TRY(build_client(model.provider, model.model_name, ClientUse::SubAgent, clients));
  hook->set_capture_label(hooks::sniff::WireLabel{std::string(config::to_string(client.type)), model.model_name});
  const bool ollama = client.type == config::ProviderType::Ollama;

  ToolPlanRequest request;
  request.env = std::make_shared<const tools::shell::ToolEnv>(tool_env);
  request.shell_env = std::move(env);
  request.state = state;
  request.shell = shell;
  if (const auto* anthropic = std::get_if<config::AnthropicSettings>(&model.provider);
      anthropic && supports_vision(model)) {
    request.image_tool_bytes = anthropic->max_image_bytes;
  }
  auto planned = add_builtin_tools(tools, request);
  if (!planned) return std::unexpected(util::Error(std::move(planned).error()));

  auto agent = std::make_shared<const llm::Agent>(
      std::move(client.model), agent_settings(model, std::move(preamble), tool_env.agent_max_turns),
      std::move(planned->tools), ollama ? nullptr : std::shared_ptr<llm::PromptHook>(hook));
  return SubAgent{DynAgent{DynAgent::kind_of(client.type), std::move(agent)}, std::move(hook)};
}

}  // namespace corvane::providers
