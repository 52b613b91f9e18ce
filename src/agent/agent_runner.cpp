/*
 * Builds a session's runner and drives its tasks from start to end. Creation settles the
 * compaction model and prepares the state, if there is one. The run then joins three tasks by
 * channels: the event loop turns UI actions into queue items and stop signals, the waker queues
 * background pokes, and the agent loop takes both. The event loop's end is the session's end: the
 * token is cancelled, then the agent loop and the waker are joined in that order.
 */
#include "agent/agent_runner.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <utility>

#include "agent/session_parts.h"
#include "mcp/server_handle.h"
#include "runtime/broadcast.h"
#include "runtime/task.h"
#include "runtime/watch.h"

namespace corvane::agent {

namespace {

constexpr std::string_view kNoCompactionModel =
    "Failed to construct compaction model for the active provider. The active provider config is what's read for "
    "compaction (same credentials as the main model). To boot without compaction, set `general.context.enabled: "
    "false` in config.yaml.";

}  // namespace

std::expected<AgentRunner, util::Error> AgentRunner::create(Parts parts, RunnerOptions options) {
  auto compaction = assembly::compaction_model_for(parts.model, parts.config->general.context, options.clients);
  if (!compaction) {
    util::Error error = std::move(compaction.error());
    error.wrap(std::string(kNoCompactionModel));
    return std::unexpected(std::move(error));
  }
  std::shared_ptr<const state::CompactionModel> model = std::move(*compaction);
  if (parts.state) {
    parts.state->facts().set_supports_vision(parts.supports_vision);
    parts.state->facts().init_context_manager(
        state::ContextManager{parts.config->general.context, parts.model.context_window});
    // A null model is no error: the runner is still made, with no title model set and none for the
    // loop.
    if (model) parts.state->titles().init_title_model(model);
  }
  return AgentRunner(std::move(parts), std::move(options), std::move(model));
}

// The runner is taken by value so that the coroutine frame owns it: `parts` refers into it across
// every suspension.
runtime::Awaitable<void> AgentRunner::run_loop(AgentRunner runner, runtime::Receiver<ui::UiAction> actions) {
  const auto ex = co_await boost::asio::this_coro::executor;
  Parts& parts = runner.parts_;
  const std::shared_ptr<state::StateManager> state = parts.state;
  runtime::Clock* const clock = runner.options_.clock ? runner.options_.clock
                                : state               ? &state->clock()
                                                      : &runtime::real_clock();

  auto queue = runtime::bounded_channel<QueueItem>(kAgentQueueCapacity);
  auto pokes = runtime::unbounded_channel<state::BgPoke>();
  if (state) state->bg().attach_bg_notify(std::move(pokes.first));
  auto links = std::make_shared<SessionLinks>();
  // The queue's sender is copied here and below, and this frame keeps its own, so the event loop's
  // end does not close the queue; the token ends the agent loop's wait.
  auto waker = runtime::spawn(ex, bg_waker(state, std::move(pokes.second), queue.first, links, clock));

  auto completions = runtime::broadcast_channel<CompletionResult>(kCompletionCapacity);
  auto stops = runtime::unbounded_channel<StopSignal>();
  // Counts the items taken from the queue, those dropped by a stop included: after three items and
  // a stop signal it reads 3.
  auto room = runtime::watch_channel<std::uint64_t>(0);

  LoopContext loop;
  loop.state = state;
  loop.agent = parts.agent;
  loop.config = parts.config;
  loop.hook = parts.hook;
  loop.rebuild = std::move(runner.rebuild_);
  if (loop.rebuild && loop.rebuild->mcp) loop.mcp_connected = mcp::connected_count(*loop.rebuild->mcp);
  loop.compaction_model = runner.compaction_;
  loop.clock = clock;
  loop.executor = ex;

  auto events =
      runtime::spawn(ex, event_loop(EventLoopParts{std::move(actions), queue.first, std::move(stops.first), room.second,
                                                   links, state, runner.model_alias_, runner.options_.attachments}));
  auto agent =
      runtime::spawn(ex, agent_loop(AgentLoopParts{std::move(queue.second), std::move(stops.second),
                                                   std::move(room.first), completions.first, links, std::move(loop),
                                                   std::move(parts.hook_events), runner.options_.commands}));

  auto ended = co_await events.join();
  (void)ended;
  // An idle agent loop ends on the token; one at work is aborted. Either it
  // sees the token after its wait or this sees it busy: it never starts
  // another item.
  links->ended.cancel();
  // Read only after the cancel: read before it, an idle loop could still take an item, find the
  // token uncancelled and run it unaborted, with the join below waiting it out.
  if (!links->agent_idle.load()) agent.abort();
  auto stopped = co_await agent.join();
  (void)stopped;
  if (state) {
    // An aborted turn skips both its own ending and the crash handling, so a tool call may still
    // be open. Closed after the join, when the loop can add no more rows.
    state->chat().close_interrupted_tool_call();
    state->bg().detach_bg_notify();
    state->bg().clear_bg();
  }
  // Ends on the token, or its send fails now that the agent loop is gone.
  auto woke = co_await waker.join();
  (void)woke;
}

}  // namespace corvane::agent
