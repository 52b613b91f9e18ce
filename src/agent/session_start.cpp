#include "agent/session_start.h"

#include <boost/asio/awaitable.hpp>

#include "agent/attachments.h"
#include "agent/session_commands.h"
#include "config/load/config_save.h"
#include "config/resolve/descriptions.h"
#include "tools/todo.h"

namespace corvane::agent {

std::vector<std::string> ModelAgentSide::reload_config(session::AgentContext& context, state::StateManager& state,
                                                       const std::filesystem::path& cwd) {
  assembly::RebuildContext rebuild = rebuild_context(context, nullptr);
  auto notices = agent::reload_config(rebuild, state, cwd, ReloadReason{ReloadReason::Plain{}}, paths_);
  context.config = std::move(rebuild.config);
  context.bound = std::move(rebuild.bound);
  context.skills = std::move(rebuild.skills);
  return notices;
}

std::pair<config::Bound, std::vector<std::string>> ModelAgentSide::resolve_saved_selection(
    const session::AgentContext& context, const std::optional<config::Selection>& saved, bool) {
  if (!saved) return {context.bound, {}};
  const auto named = [](const std::string& name) { return name.empty() ? std::nullopt : std::optional(name); };
  return agent::resolve_saved_selection(*context.config, named(saved->profile), named(saved->agent),
                                        saved->subagent_models, context.pinned_profile);
}

assembly::RebuildContext ModelAgentSide::rebuild_context(const session::AgentContext& context,
                                                         const std::shared_ptr<state::StateManager>& state) const {
  assembly::RebuildContext rebuild(context.config, context.bound);
  rebuild.shell = context.shell;
  // The main agent's list is the session's: the todo panel shows it, the
  // conversation keeps it and delegations name its items.
  if (state) rebuild.todo = tools::TodoTool::panel(state->todo_access());
  rebuild.pinned_profile = context.pinned_profile;
  rebuild.mcp = context.mcp_servers;
  rebuild.skills = context.skills;
  rebuild.tools = tools_;
  if (clients_.http) rebuild.open_store = assembly::standard_store_opener(*clients_.http);
  rebuild.clients = clients_;
  return rebuild;
}

std::expected<session::AgentFacts, std::string> ModelAgentSide::build_agent(
    const config::ResolvedModel& model, session::AgentContext& context,
    const std::shared_ptr<state::StateManager>& state) {
  auto built = assembly::build_bound_agent(model, rebuild_context(context, state), state);
  if (!built) return std::unexpected(std::move(built.error()));
  session::AgentFacts facts{built->provider_kind,     built->model,
                            built->supports_vision,   built->preserve_reasoning,
                            built->display_reasoning, built->builtin_tool_count};
  built_ = std::move(*built);
  return facts;
}

std::expected<Session, std::string> start_session(session::SessionDeps& deps, const std::optional<util::Uuid>& resume,
                                                  const std::filesystem::path& cwd,
                                                  const boost::asio::any_io_executor& executor,
                                                  SessionOptions options) {
  const ReloadPaths paths = options.reload.value_or(ReloadPaths{config::get_config_dir()});
  options.clients.http = deps.http;
  ModelAgentSide side(options.tools, options.clients, paths);
  auto prepared = session::prepare_session(deps, resume, cwd, side, executor);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto built = side.take_built();
  if (!built) return std::unexpected(std::string("the agent was not built"));

  AgentRunner::Parts parts{built->agent,
                           prepared->context.config,
                           prepared->agent.supports_vision,
                           std::move(built->events),
                           prepared->state,
                           built->hook,
                           prepared->model};
  options.runner.clients = options.clients;
  if (!options.runner.commands)
    options.runner.commands = std::make_shared<SessionCommands>(CommandOptions{paths, options.gate});
  if (!options.runner.attachments) {
    options.runner.attachments = std::make_shared<UploadStager>(prepared->state->uploads(), deps.http);
  }
  auto runner = AgentRunner::create(std::move(parts), std::move(options.runner));
  if (!runner) return std::unexpected(runner.error().full());
  runner->set_rebuild(side.rebuild_context(prepared->context, prepared->state));

  auto [actions, inbox] = runtime::unbounded_channel<ui::UiAction>();
  const std::string alias = runner->model_alias();
  auto task = runtime::spawn(executor, AgentRunner::run_loop(std::move(*runner), std::move(inbox)));
  return Session{alias, prepared->state, std::move(actions), std::move(task), prepared->conversation_id};
}

}  // namespace corvane::agent
