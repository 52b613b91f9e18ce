// What the agent loop holds while it runs a session's items, handed to the
// command, switch and selection items (CommandRunner) so that they can
// answer, rebuild the agent or switch the configuration in place.
//
// Only the agent loop's task touches a LoopContext.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>

#include "agent/hook_pump.h"
#include "agent/queue_message.h"
#include "agent/turn.h"
#include "assembly/agent_builder.h"
#include "assembly/dyn_agent.h"
#include "config/load/config.h"
#include "hooks/session_hook.h"
#include "runtime/awaitable.h"
#include "runtime/clock.h"
#include "state/compaction_model.h"
#include "state/state_manager.h"

namespace corvane::agent {

struct LoopContext {
  std::shared_ptr<state::StateManager> state;  // none: every state step is skipped
  assembly::DynAgent agent;
  std::shared_ptr<const config::Config> config;  // never null
  std::shared_ptr<hooks::SessionHook> hook;
  // What an agent rebuild needs; its configuration is the one in force.
  std::optional<assembly::RebuildContext> rebuild;
  std::shared_ptr<const state::CompactionModel> compaction_model;
  std::optional<HookPump> pump;
  runtime::Clock* clock = &runtime::real_clock();
  boost::asio::any_io_executor executor;
  bool memory_checked = false;  // memory.md was looked at this session
  // MCP servers connected when the agent was built: a server that connects
  // later joins at the next turn.
  std::size_t mcp_connected = 0;

  // Puts a rebuilt agent in place: the old agent's events are all applied
  // first, then a pump starts on the new agent's.
  runtime::Awaitable<void> install_agent(assembly::BuiltAgent built);
  // The current agent, settings and pump for one turn.
  [[nodiscard]] TurnDeps turn_deps();
};

// Runs the slash commands, model and directory switches and selections.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs a Command, SwitchModel, SwitchCwd or Select item to its end.
  virtual runtime::Awaitable<void> run(QueueMessage item, LoopContext& loop) = 0;
};

}  // namespace corvane::agent
