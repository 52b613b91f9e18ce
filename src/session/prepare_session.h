// Session assembly: one StateManager made ready around a new or resumed
// conversation, with the profile, agent and model picked, the agent built,
// the start-up notices shown (by the first session of the process only)
// and the welcome panel filled. The agent side of it (reloading the
// configuration for the session's folder, re-validating a stored
// selection, building the agent) is the agent runner's and the model
// layer's, reached through AgentSide; the runner then takes the prepared
// session and starts the session task.
//
// Blocks on the conversation store: call it from the blocking pool or a
// task that may block briefly, as session creation at attach time does.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/profiles/model_registry.h"
#include "config/profiles/profile_info.h"
#include "config/resolve/binding.h"
#include "session/session_deps.h"
#include "state/state_manager.h"
#include "ui/session_info.h"
#include "util/uuid.h"

namespace corvane::session {

// What a session shows of its built agent.
struct AgentFacts {
  std::string provider_type;  // "openrouter", "openai", "anthropic", "llamacpp", "ollama"
  std::string model_name;
  bool supports_vision = false;
  bool preserve_reasoning = false;  // false for every type but "anthropic"
  bool display_reasoning = false;
  // The built-in tools the agent was given (its plan and delegate), which
  // the welcome panel counts.
  std::uint64_t builtin_tools_count = 0;
};

// What a session's agent is built from; the runner keeps it to rebuild the
// agent after a model, profile or folder change, or a reload.
struct AgentContext {
  std::shared_ptr<const config::Config> config;
  config::Bound bound;
  std::optional<std::string> pinned_profile;
  std::shared_ptr<const McpServers> mcp_servers;
  skills::SkillRegistry skills;
  std::optional<tools::shell::ShellKind> shell;
};

class AgentSide {
 public:
  virtual ~AgentSide() = default;
  // Reloads the skills and configuration files for `cwd` into `context`
  // and publishes the profile catalog, selection and tabs; never fails,
  // a failure is one of the notice lines returned.
  virtual std::vector<std::string> reload_config(AgentContext& context, state::StateManager& state,
                                                 const std::filesystem::path& cwd) = 0;
  // The binding for a stored selection (none: nothing stored) under the
  // pin, and warnings about what no longer exists.
  virtual std::pair<config::Bound, std::vector<std::string>> resolve_saved_selection(
      const AgentContext& context, const std::optional<config::Selection>& saved, bool resumed) = 0;
  // Builds the agent for `model`, keeping it for the runner; the error's
  // text is final ("failed to build agent for `{}`: {}").
  virtual std::expected<AgentFacts, std::string> build_agent(const config::ResolvedModel& model, AgentContext& context,
                                                             const std::shared_ptr<state::StateManager>& state) = 0;
};

struct PreparedSession {
  std::shared_ptr<state::StateManager> state;
  AgentContext context;
  config::ResolvedModel model;  // the one the session runs on
  AgentFacts agent;
  util::Uuid conversation_id;
};

// `process_cwd` is the process's working directory (empty when unknown);
// a resumed conversation's own folder replaces it while it exists.
// `executor` runs the session's title tasks and, with a shell, its
// background processes' readers (none: neither runs).
// Errors: the start binding's or the agent build's text. Nothing is saved
// on a failure.
[[nodiscard]] std::expected<PreparedSession, std::string> prepare_session(
    SessionDeps& deps, const std::optional<util::Uuid>& resume, const std::filesystem::path& process_cwd,
    AgentSide& agent, std::optional<boost::asio::any_io_executor> executor);

// The most output tokens a request on `provider` asks for (Ollama's
// settings carry none: the default).
[[nodiscard]] std::uint64_t max_output_tokens(const config::ProviderConfig& provider);

// The welcome panel of a session on `model` with `agent`.
[[nodiscard]] ui::WelcomeState welcome_state(const SessionDeps& deps, const config::ResolvedModel& model,
                                             const AgentFacts& agent, const std::filesystem::path& cwd);

}  // namespace corvane::session
