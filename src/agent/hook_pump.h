// The hook-event pump: the task that applies a built agent's hook events
// (its own and its sub-agents') to the session's StateManager: the status
// line while a tool runs, refreshed statistics, and the rows and usage of
// sub-agents, whose hooks record nothing themselves. The main agent's rows
// are already recorded by its hook when their events arrive.
//
// barrier() lets a turn wait until every event sent before it has been
// applied, so the turn's final reply and its "worked for" row come after
// the last rows of its tools and sub-agents. drain_and_stop() applies what
// was sent, then ends the pump: an agent rebuild and the session's end use
// it, so no row is lost.
//
// Threads: the pump runs as a task of its own; a HookPump handle is used
// by one task at a time (the agent loop).
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "hooks/hook_events.h"
#include "runtime/awaitable.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"
#include "runtime/task.h"
#include "state/state_manager.h"

namespace corvane::agent {

// One event applied to `state` (none: dropped).
void process_event_for_ui(state::StateManager* state, hooks::SourcedEvent event);

class HookPump {
 public:
  static HookPump start(const boost::asio::any_io_executor& ex, hooks::EventReceiver events,
                        std::shared_ptr<state::StateManager> state);

  HookPump(HookPump&&) noexcept = default;
  HookPump& operator=(HookPump&&) noexcept = default;
  // Ends the pump after it applied what had been sent.
  ~HookPump() = default;

  // Completes once every event sent before the call is applied, or the
  // pump has ended.
  runtime::Awaitable<void> barrier();
  // barrier(), then the pump ends; the handle is spent.
  runtime::Awaitable<void> drain_and_stop();

 private:
  using Ack = runtime::OneshotSender<bool>;
  HookPump(runtime::UnboundedSender<Ack> barriers, runtime::JoinHandle<void> task)
      : barriers_(std::move(barriers)), task_(std::move(task)) {}

  runtime::UnboundedSender<Ack> barriers_;
  runtime::JoinHandle<void> task_;
};

}  // namespace corvane::agent
