#include "agent/session_start.h"

#include <boost/asio/awaitable.hpp>

#include "agent/attachments.h"
#include "config/resolve/descriptions.h"

namespace corvane::agent {

std::vector<std::string> ModelAgentSide::reload_config(session::AgentContext& context, state::StateManager& state,
                                                       const std::filesystem::path&) {
  state.set_catalog(config::catalog_infos(context.config->catalog));
  return {};
}

std::pair<config::Bound, std::vector<std::string>> ModelAgentSide::resolve_saved_selection(
    const session::AgentContext& context, const std::optional<config::Selection>& saved, bool) {
  if (!saved) return {context.bound, {}};
  for (const auto& entry : context.config->catalog) {
    if (!entry.is_local() || entry.name() != saved->profile) continue;
    if (context.pinned_profile && *context.pinned_profile != saved->profile) break;
    const auto& agents = entry.local()->agents;
    for (std::size_t i = 0; i < agents.size(); ++i) {
      if (agents[i].name() != saved->agent) continue;
      auto bound = config::Bound::bind(entry.local(), i);
      if (!bound) break;
      auto [with_models, rejected] =
          std::move(*bound).with_subagent_models(*context.config->registry, saved->subagent_models);
      return {std::move(with_models), {}};
    }
  }
  return {context.bound, {}};
}

providers::RebuildContext ModelAgentSide::rebuild_context(const session::AgentContext& context) const {
  providers::RebuildContext rebuild(context.config, context.bound);
  rebuild.shell = context.shell;
  rebuild.pinned_profile = context.pinned_profile;
  rebuild.mcp = context.mcp_servers;
  rebuild.skills = context.skills;
  rebuild.tools = tools_;
  rebuild.open_store = providers::standard_store_opener();
  rebuild.clients = clients_;
  return rebuild;
}

std::expected<session::AgentFacts, std::string> ModelAgentSide::build_agent(
    const config::ResolvedModel& model, session::AgentContext& context,
    const std::shared_ptr<state::StateManager>& state) {
  auto built = providers::build_bound_agent(model, rebuild_context(context), state);
  if (!built) return std::unexpected(std::move(built.error()));
  session::AgentFacts facts{built->provider_kind,       built->model,
                            built->supports_vision,     built->preserve_reasoning,
                            built->display_reasoning,   built->builtin_tool_count};
  built_ = std::move(*built);
  return facts;
}

std::expected<Session, std::string> start_session(session::SessionDeps& deps, const std::optional<util::Uuid>& resume,
                                                  const std::filesystem::path& cwd,
                                                  const boost::asio::any_io_executor& executor,
                                                  SessionOptions options) {
  ModelAgentSide side(options.tools, options.clients);
  auto prepared = session::prepare_session(deps, resume, cwd, side, executor);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto built = side.take_built();
  if (!built) return std::unexpected(std::string("the agent was not built"));

  AgentRunner::Parts parts{built->agent, prepared->context.config, prepared->agent.supports_vision,
                           std::move(built->events), prepared->state, built->hook, prepared->model};
  options.runner.clients = options.clients;
  if (!options.runner.attachments) {
    options.runner.attachments = std::make_shared<UploadStager>(prepared->state->uploads(), options.clients.http);
  }
  auto runner = AgentRunner::create(std::move(parts), std::move(options.runner));
  if (!runner) return std::unexpected(runner.error().full());
  runner->set_rebuild(side.rebuild_context(prepared->context));

  auto [actions, inbox] = runtime::unbounded_channel<ui::UiAction>();
  const std::string alias = runner->model_alias();
  auto task = runtime::spawn(executor, AgentRunner::run_loop(std::move(*runner), std::move(inbox)));
  return Session{alias, prepared->state, std::move(actions), std::move(task), prepared->conversation_id};
}

}  // namespace corvane::agent
