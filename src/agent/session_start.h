// Starting a session for a frontend: the session assembly (session/) with
// the agent built by the model layer, then the agent runner and its
// session task. The terminal, stdio and web frontends all start their
// sessions here; agent_runner.h says how to drive one.
//
// Blocks briefly on the conversation store (loading a resumed
// conversation): call it where that is allowed, as session creation does.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "agent/agent_runner.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "session/session.h"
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
  // The model layer's registry and clients; tests swap in stand-ins.
  std::shared_ptr<const providers::ToolRegistry> tools = providers::standard_registry();
  providers::ClientOptions clients;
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

// What start_session builds the agent with: the model layer's agent for the
// session's binding; the reload of the configuration files and the check
// of a stored selection are the commands' (they keep what is loaded).
class ModelAgentSide final : public session::AgentSide {
 public:
  ModelAgentSide(std::shared_ptr<const providers::ToolRegistry> tools, providers::ClientOptions clients)
      : tools_(std::move(tools)), clients_(std::move(clients)) {}

  std::vector<std::string> reload_config(session::AgentContext& context, state::StateManager& state,
                                         const std::filesystem::path& cwd) override;
  std::pair<config::Bound, std::vector<std::string>> resolve_saved_selection(
      const session::AgentContext& context, const std::optional<config::Selection>& saved, bool resumed) override;
  std::expected<session::AgentFacts, std::string> build_agent(const config::ResolvedModel& model,
                                                              session::AgentContext& context,
                                                              const std::shared_ptr<state::StateManager>& state) override;

  // The agent built last, and the context it was built from.
  [[nodiscard]] std::optional<providers::BuiltAgent> take_built() { return std::exchange(built_, std::nullopt); }
  [[nodiscard]] providers::RebuildContext rebuild_context(const session::AgentContext& context) const;

 private:
  std::shared_ptr<const providers::ToolRegistry> tools_;
  providers::ClientOptions clients_;
  std::optional<providers::BuiltAgent> built_;
};

}  // namespace corvane::agent
