/*
 * Assembles a sub-agent from a role, a model and the session's state, and adapts the result to the
 * delegation interface. build_sub_agent sets up the hook, builds the client, plans the tools and
 * joins them in an agent, in that order, and stops at the first failure. The hook is shared
 * between the agent and the caller, which is how the run's history can be read from outside.
 * SessionSubAgentFactory keeps the per-session arguments, passes them to each build and reduces
 * errors to plain text.
 */
#include "assembly/sub_agent.h"

#include <utility>

#include "assembly/compaction_summary.h"
#include "assembly/system_prompt.h"
#include "assembly/tool_plan.h"
#include "config/settings/context_config.h"
#include "util/expected.h"

namespace corvane::assembly {

std::optional<std::uint64_t> sub_agent_budget(const config::ResolvedModel& model, const state::StateManager& state) {
  const auto threshold = state.chat().compaction_threshold();
  // Without a threshold there is no budget, which is different from a budget of zero. With one, a
  // window of 200000 at 0.8 gives 160000.
  if (!threshold) return std::nullopt;
  return config::compaction_token_limit(model.context_window, *threshold);
}

std::expected<SubAgent, util::Error> build_sub_agent(const tools::shell::ToolEnv& tool_env,
                                                     const config::Subagent& role, const config::ResolvedModel& model,
                                                     std::string preamble, std::optional<hooks::EventSender> event_sink,
                                                     const std::shared_ptr<state::StateManager>& state,
                                                     const std::optional<tools::shell::ShellKind>& shell,
                                                     const ToolRegistry& tools, const ClientOptions& clients) {
  auto hook = std::make_shared<hooks::SessionHook>(std::move(event_sink));
  hook->set_source(storage::MessageSource::sub_agent(role.member.name));
  // The budget is computed once, here, so a threshold changed later does not reach a sub-agent
  // already built.
  hook->set_sub_agent_gate(sub_agent_budget(model, *state));
  hook->set_pause_gate(state->turns().pause_gate());

  // The role's variables override the profile's: ROLE=0 in the profile and ROLE=1 in the role give
  // ROLE=1.
  std::map<std::string, std::string> env = tool_env.bash_env(role.member);
  // TRY leaves the function with the client's error, so no tools are planned for a sub-agent that
  // cannot send.
  auto client = TRY(build_client(model.provider, model.model_name, ClientUse::SubAgent, clients));
  hook->set_capture_label(hooks::sniff::WireLabel{std::string(config::to_string(client.type)), model.model_name});
  const bool ollama = client.type == config::ProviderType::Ollama;

  ToolPlanRequest request;
  // The request gets a copy of its own, so it does not depend on how long the caller's reference
  // lives.
  request.env = std::make_shared<const tools::shell::ToolEnv>(tool_env);
  request.shell_env = std::move(env);
  request.state = state;
  request.shell = shell;
  request.http = clients.http;
  // Both conditions must hold: another provider, or an Anthropic model with vision set to false,
  // leaves the limit unset and so gets no view_image.
  if (const auto* anthropic = std::get_if<config::AnthropicSettings>(&model.provider);
      anthropic && supports_vision(model)) {
    request.image_tool_bytes = anthropic->max_image_bytes;
  }
  auto planned = add_builtin_tools(tools, request);
  if (!planned) return std::unexpected(util::Error(std::move(planned).error()));

  // For ollama the agent receives a null hook, so the budget and pause gate set above have no
  // effect on its run. The hook is still returned, which spares callers a null check.
  auto agent = std::make_shared<const llm::Agent>(
      std::move(client.model), agent_settings(model, std::move(preamble), tool_env.agent_max_turns),
      std::move(planned->tools), ollama ? nullptr : std::shared_ptr<llm::PromptHook>(hook));
  // Only client.model was moved from above; client.type is still valid here.
  return SubAgent{DynAgent{DynAgent::kind_of(client.type), std::move(agent)}, std::move(hook)};
}

namespace {

// The hook's record of the sub-agent's last request, as delegation reads it.
class HookHistory final : public delegation::RunHistory {
 public:
  // Sharing ownership keeps the history readable for as long as this object lives, even after the
  // agent itself is gone.
  explicit HookHistory(std::shared_ptr<const hooks::SessionHook> hook) : hook_(std::move(hook)) {}
  [[nodiscard]] std::vector<llm::Message> history_snapshot() const override { return hook_->history_snapshot(); }

 private:
  std::shared_ptr<const hooks::SessionHook> hook_;
};

}  // namespace

SessionSubAgentFactory::SessionSubAgentFactory(std::shared_ptr<const tools::shell::ToolEnv> tool_env,
                                               std::optional<hooks::EventSender> event_sink,
                                               std::shared_ptr<state::StateManager> state,
                                               std::optional<tools::shell::ShellKind> shell,
                                               std::shared_ptr<const ToolRegistry> tools, ClientOptions clients)
    : tool_env_(std::move(tool_env)), event_sink_(std::move(event_sink)), state_(std::move(state)),
      shell_(std::move(shell)), tools_(std::move(tools)), clients_(std::move(clients)) {}

std::expected<delegation::SubAgent, std::string> SessionSubAgentFactory::build(const config::Subagent& subagent,
                                                                               const config::ResolvedModel& model,
                                                                               std::string preamble) const {
  // The method is const and the stored members are copied or passed by reference, never moved
  // from, so one factory can build any number of sub-agents. Only the preamble is used up.
  auto built =
      build_sub_agent(*tool_env_, subagent, model, std::move(preamble), event_sink_, state_, shell_, *tools_, clients_);
  // Delegation takes a string, so only the outer message is passed on and the wrapped cause stays
  // behind.
  if (!built) return std::unexpected(built.error().message());
  return delegation::SubAgent{std::move(built->agent.agent),
                              std::make_shared<const HookHistory>(std::move(built->hook))};
}

std::expected<std::shared_ptr<const state::CompactionModel>, std::string> SessionSubAgentFactory::summariser(
    const config::ResolvedModel& model) const {
  auto created = create_compaction_model(model.provider, std::nullopt, clients_);
  if (!created) return std::unexpected(created.error().message());
  return std::make_shared<const CompactionModel>(std::move(*created));
}

std::string SessionSubAgentFactory::environment_section(const std::filesystem::path& cwd) const {
  return env_block(shell_, cwd);
}

std::string SessionSubAgentFactory::agents_file_section(const std::filesystem::path& cwd) const {
  return agents_md_section(cwd);
}

}  // namespace corvane::assembly
