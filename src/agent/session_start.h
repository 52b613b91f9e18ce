// Starting a session for a frontend: the session assembly (session/) with
// the agent built by the model layer, then the agent runner and its
// session task. The terminal, stdio and web frontends all start their
// sessions here; agent_runner.h says how to drive one.
//
// Blocks briefly on the conversation store (loading a resumed
// conversation): call it where that is allowed, as session creation does.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_runner.h"
#include "agent/config_reload.h"
#include "agent/session_commands.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "session/prepare_session.h"
#include "session/session_deps.h"
#include "state/state_manager.h"
#include "ui/ui_action.h"
#include "util/uuid.h"

namespace corvane::agent {

struct Session {
  std::string model_alias;
  std::shared_ptr<state::StateManager> state;
  // The session ends once this and every copy of it are gone.
  runtime::UnboundedSender<ui::UiAction> actions;
  runtime::JoinHandle<void> task;
  util::Uuid conversation_id;
};

struct SessionOptions {
  RunnerOptions runner;
  // The model layer's registry and clients; tests swap in stand-ins. The
  // HTTP client is always the deps' one.
  std::shared_ptr<const assembly::ToolRegistry> tools = assembly::standard_registry();
  assembly::ClientOptions clients;
  // Where session start and the commands re-read the global file; none
  // given: the per-user configuration directory.
  std::optional<ReloadPaths> reload;
  // Asked before the commands open or delete a stored conversation.
  ConversationGate gate;
};

// A new session, or `resume`'s conversation, working in `cwd` (a resumed
// conversation's own folder while it exists). Its tasks run on `executor`.
// Errors: the start binding's, the agent build's, or the compaction
// model's text.
[[nodiscard]] std::expected<Session, std::string> start_session(session::SessionDeps& deps,
                                                                const std::optional<util::Uuid>& resume,
                                                                const std::filesystem::path& cwd,
                                                                const boost::asio::any_io_executor& executor,
                                                                SessionOptions options = {});

// What start_session builds the agent with: the configuration files read
// again for the session's directory, the stored selection checked against
// them, and the model layer's agent for the session's binding.
class ModelAgentSide final : public session::AgentSide {
 public:
  ModelAgentSide(std::shared_ptr<const assembly::ToolRegistry> tools, assembly::ClientOptions clients,
                 ReloadPaths paths)
      : tools_(std::move(tools)), clients_(std::move(clients)), paths_(std::move(paths)) {}

  std::vector<std::string> reload_config(session::AgentContext& context, state::StateManager& state,
                                         const std::filesystem::path& cwd) override;
  std::pair<config::Bound, std::vector<std::string>> resolve_saved_selection(
      const session::AgentContext& context, const std::optional<config::Selection>& saved, bool resumed) override;
  std::expected<session::AgentFacts, std::string> build_agent(
      const config::ResolvedModel& model, session::AgentContext& context,
      const std::shared_ptr<state::StateManager>& state) override;

  // The agent built last.
  [[nodiscard]] std::optional<assembly::BuiltAgent> take_built() { return std::exchange(built_, std::nullopt); }
  // What the agent is built and rebuilt from; with `state` its todo tool
  // works on that session's list, without it on a list of its own.
  [[nodiscard]] assembly::RebuildContext rebuild_context(const session::AgentContext& context,
                                                         const std::shared_ptr<state::StateManager>& state) const;

 private:
  std::shared_ptr<const assembly::ToolRegistry> tools_;
  assembly::ClientOptions clients_;
  ReloadPaths paths_;
  std::optional<assembly::BuiltAgent> built_;
};

}  // namespace corvane::agent
