// The agent runner: the driver of one session's agent. A session is one
// StateManager plus one AgentRunner; the runner's session task reads the
// frontends' UiActions, runs turns and commands one at a time, feeds
// background output to the model and applies the hook's events.
//
// How a frontend runs a session (session_start.h builds it):
//
//   auto session = agent::start_session(deps, resume, cwd, executor);
//   auto states = session->state->session().subscribe();            // AppState snapshots
//   session->actions.send(ui::classify_submission("hi"));  // typed text
//   session->actions.send(ui::UiAction{ui::UiAction::Stop{}});  // at any time
//   ...                                                   // drop every copy of
//   co_await session->task.join();                        // `actions` to end it
//
// Every action goes on the session's unbounded channel, so sending never
// waits. Stop, pause and resume take effect at once, even while a turn runs
// and the queue of waiting items is full; everything else runs in the order
// sent. State only comes back through the StateManager.
//
// Threads: build the runner anywhere; run_loop runs as a task (its workers
// are tasks of the same executor).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "agent/loop_context.h"
#include "assembly/agent_builder.h"
#include "assembly/dyn_agent.h"
#include "assembly/provider_client.h"
#include "config/load/config.h"
#include "config/profiles/model_registry.h"
#include "hooks/hook_events.h"
#include "hooks/session_hook.h"
#include "runtime/awaitable.h"
#include "runtime/clock.h"
#include "runtime/mpsc.h"
#include "state/state_manager.h"
#include "ui/ui_action.h"
#include "util/error.h"

namespace corvane::agent {

class AttachmentStager;  // attachments.h

struct RunnerOptions {
  // Back-off sleeps and background deadlines; none: the StateManager's
  // (the real one without a StateManager).
  runtime::Clock* clock = nullptr;
  assembly::ClientOptions clients;                // for the compaction model
  std::shared_ptr<CommandRunner> commands;        // none: commands are refused
  std::shared_ptr<AttachmentStager> attachments;  // none: attachments are refused
};

inline constexpr std::size_t kAgentQueueCapacity = 32;
inline constexpr std::size_t kCompletionCapacity = 8;

class AgentRunner {
 public:
  struct Parts {
    assembly::DynAgent agent;
    std::shared_ptr<const config::Config> config;  // never null
    bool supports_vision = false;
    std::optional<hooks::EventReceiver> hook_events;  // none: no pump
    std::shared_ptr<state::StateManager> state;       // none: a runner that records nothing
    std::shared_ptr<hooks::SessionHook> hook;
    config::ResolvedModel model;
  };

  // Makes the compaction model and installs the context settings and the
  // title model in the StateManager. Fails, while compaction is enabled,
  // when the compaction model cannot be made.
  [[nodiscard]] static std::expected<AgentRunner, util::Error> create(Parts parts, RunnerOptions options = {});

  void set_rebuild(assembly::RebuildContext context) { rebuild_.emplace(std::move(context)); }
  [[nodiscard]] const std::string& model_alias() const { return model_alias_; }

  // The session task: returns once `actions` has closed and the session is
  // taken down (the agent loop stopped, an open tool call closed,
  // background processes cleared).
  static runtime::Awaitable<void> run_loop(AgentRunner runner, runtime::Receiver<ui::UiAction> actions);

 private:
  AgentRunner(Parts parts, RunnerOptions options, std::shared_ptr<const state::CompactionModel> compaction)
      : parts_(std::move(parts)), options_(std::move(options)), compaction_(std::move(compaction)),
        model_alias_(parts_.model.alias) {}

  Parts parts_;
  RunnerOptions options_;
  std::shared_ptr<const state::CompactionModel> compaction_;
  std::optional<assembly::RebuildContext> rebuild_;
  std::string model_alias_;
};

}  // namespace corvane::agent
