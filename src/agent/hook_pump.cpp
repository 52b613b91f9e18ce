/*
 * Runs one coroutine that waits on hook events and barrier requests together and applies each
 * event to the StateManager. start() creates the barrier channel and spawns the coroutine; the
 * handle keeps the sending end and the join handle. A barrier sends a one-shot sender through that
 * channel and waits until the coroutine, having emptied its event queue, answers on it. Stopping
 * is a barrier followed by abort and join.
 */
#include "agent/hook_pump.h"

#include <boost/asio/awaitable.hpp>

#include <utility>
#include <variant>

#include "runtime/race.h"
#include "util/text.h"

namespace corvane::agent {

namespace {

using Ack = runtime::OneshotSender<bool>;
using storage::MessageSource;

runtime::Awaitable<void> pump(hooks::EventReceiver events, runtime::Receiver<Ack> barriers,
                              std::shared_ptr<state::StateManager> state) {
  // Takes only what is queued already and does not suspend, so no barrier or event is awaited in
  // between.
  auto drain = [&] {
    while (auto event = events.try_receive()) process_event_for_ui(state.get(), std::move(*event));
  };
  for (;;) {
    auto next_event = events.receive();
    auto next_barrier = barriers.receive();
    auto won = co_await runtime::race(std::move(next_event), std::move(next_barrier));
    if (won.index() == 0) {
      auto event = std::get<0>(std::move(won));
      if (!event) break;  // the agent and its sub-agents are gone
      process_event_for_ui(state.get(), std::move(*event));
      continue;
    }
    auto ack = std::get<1>(std::move(won));
    // A barrier can win the race while older events still sit in their queue. With two events
    // queued ahead of it, both are applied here before the ack goes out; acking first would break
    // the promise of barrier().
    drain();
    if (!ack) break;  // the handle is gone: what was sent is applied
    (void)ack->send(true);
  }
  drain();
}

}  // namespace

void process_event_for_ui(state::StateManager* state, hooks::SourcedEvent sourced) {
  if (state == nullptr) return;
  const bool sub_agent = sourced.source.kind == MessageSource::Kind::SubAgent;
  // The visitor takes a mutable reference into the by-value `sourced`, so strings can be moved
  // out. Event kinds without a branch, such as RequestStarted, change nothing.
  std::visit(
      [&](auto& event) {
        using E = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<E, hooks::AgentEvent::Completion>) {
          if (!sub_agent) {
            // The main agent's hook recorded its statistics and rows, and
            // showed the figures with the row that followed.
            state->stats().sync_stats_to_ui_if_changed();
            return;
          }
          // Usage is counted before the text is looked at: a blank sub-agent reply adds no row but
          // still adds its tokens and one request.
          state->stats().add_request(sourced.source, event.input_tokens, event.output_tokens, event.stats_generation,
                                     event.cost);
          if (!event.thinking.empty()) {
            state->chat().push_assistant(sourced.source, std::move(event.text), std::move(event.thinking));
          } else if (!util::trim_whitespace(event.text).empty()) {
            state->chat().push_assistant(sourced.source, std::move(event.text), {});
          }
        } else if constexpr (std::is_same_v<E, hooks::AgentEvent::ToolCall>) {
          // The name is passed as an lvalue here because add_tool_call() moves it out below;
          // swapping the two would show a moved-from name.
          state->facts().set_status(event.tool_name);
          // A recorded event already has its row, so it touches the status alone; adding it again
          // would duplicate the row.
          if (!sourced.recorded) {
            state->chat().add_tool_call(sourced.source, event.response_id, std::move(event.tool_name),
                                        std::move(event.args), std::move(event.call_id));
          }
        } else if constexpr (std::is_same_v<E, hooks::AgentEvent::ToolResult>) {
          state->facts().set_status(std::nullopt);
          if (!sourced.recorded) {
            state->chat().add_tool_result(sourced.source, std::move(event.tool_name), std::move(event.args),
                                          std::move(event.result), std::move(event.call_id));
          }
        }
      },
      sourced.event.value);
}

HookPump HookPump::start(const boost::asio::any_io_executor& ex, hooks::EventReceiver events,
                         std::shared_ptr<state::StateManager> state) {
  auto [tx, rx] = runtime::unbounded_channel<Ack>();
  auto task = runtime::spawn(ex, pump(std::move(events), std::move(rx), std::move(state)));
  return HookPump(std::move(tx), std::move(task));
}

runtime::Awaitable<void> HookPump::barrier() {
  auto [ack, done] = runtime::oneshot_channel<bool>();
  if (!barriers_.send(std::move(ack))) co_return;  // the pump has ended
  auto answered = co_await done.receive();
  (void)answered;  // a pump that ended first has applied everything too
}

runtime::Awaitable<void> HookPump::drain_and_stop() {
  co_await barrier();
  // The barrier leaves the pump waiting for more, so it has to be aborted; the join then holds the
  // caller until the task has ended.
  task_.abort();
  auto ended = co_await task_.join();
  (void)ended;
}

}  // namespace corvane::agent
