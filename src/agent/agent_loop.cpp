// The agent loop: the only place a session's turns and commands run, one
// queue item at a time, each under crash capture so that one item's crash
// never ends the session. Also the background-output waker.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "agent/memory_compaction.h"
#include "agent/session_commands.h"
#include "agent/session_parts.h"
#include "log/log.h"
#include "runtime/blocking.h"
#include "runtime/race.h"
#include "ui/chat_message.h"
#include "util/free_memory.h"
#include "util/text.h"

namespace corvane::agent {

namespace {

constexpr std::string_view kTarget = "corvane::agent::agent_loop";
constexpr std::string_view kCommandsUnavailable = "❌ Commands are not available in this session.";

void send_completion(AgentLoopParts& p, CompletionResult result) { (void)p.completions.send(result); }

// The running turn's start, read before end_turn forgets it.
std::optional<std::chrono::steady_clock::time_point> turn_start(const state::StateManager& state) {
  return state.session().get_state().turn_started_at;
}

// Timed on the state's clock, which stamped the start.
void worked_for(state::StateManager& state, std::optional<std::chrono::steady_clock::time_point> started) {
  if (!started) return;
  state.chat().update_chat(
      ui::ChatMessage::error(fmt::format("worked for {}", util::fmt_elapsed(*started, state.clock().now()))));
}

// Ends a turn the loop began: the pump's rows first, then the running
// state, then the "worked for" row.
runtime::Awaitable<void> finish_turn(LoopContext& loop, state::TurnOutcome outcome) {
  if (loop.pump) co_await loop.pump->barrier();
  if (!loop.state) co_return;
  const auto started = turn_start(*loop.state);
  loop.state->turns().end_turn(outcome);
  worked_for(*loop.state, started);
}

CompletionResult completion_of(state::TurnOutcome outcome) {
  switch (outcome) {
    case state::TurnOutcome::Ok: return CompletionResult::Completed;
    case state::TurnOutcome::Stopped: return CompletionResult::Stopped;
    case state::TurnOutcome::Error: break;
  }
  return CompletionResult::Failed;
}

runtime::Awaitable<void> background_turn(AgentLoopParts& p) {
  auto running = run_bg_synthetic_turn_if_any(p.loop.turn_deps());
  const std::optional<state::TurnOutcome> outcome = co_await std::move(running);
  if (outcome) send_completion(p, completion_of(*outcome));
}

// Looks at memory.md once per session, at the start of a user turn.
runtime::Awaitable<void> memory_step(LoopContext& loop) {
  if (!loop.rebuild || loop.memory_checked || !loop.state) co_return;
  const auto& profile = *loop.rebuild->bound.profile();
  if (!profile.memory.enabled || !profile.tools.allows("file_create")) co_return;
  const runtime::CancellationToken token = loop.state->turns().turn_cancel_token();
  if (token.is_cancelled()) co_return;
  auto stop = token.cancelled();
  auto compaction = maybe_compact_memory(loop.state, profile.memory.threshold_bytes);
  auto won = co_await runtime::race(std::move(stop), std::move(compaction));
  // A stop abandons the step with the file untouched; the next turn tries again.
  if (won.index() == 1 && !token.is_cancelled()) loop.memory_checked = true;
}

runtime::Awaitable<void> user_turn(AgentLoopParts& p, QueueMessage::Message message) {
  LoopContext& loop = p.loop;
  state::StateManager* const state = loop.state.get();
  if (state) {
    // The user's row and the turn's start are one state.
    const auto together = state->session().hold_publications();
    if (message.attachments.empty()) {
      state->chat().add_user_message(message.text);
    } else {
      state->chat().add_user_message_with_attachments(message.text, std::move(message.attachments));
    }
    state->titles().maybe_generate_title();
    state->facts().decrement_pending_input();
    state->bg().reset_bg_cooldowns();
    state->turns().begin_turn(state::TurnSource::User);
  }
  co_await memory_step(loop);
  auto joining = take_in_late_mcp_servers(loop);
  co_await std::move(joining);
  std::optional<llm::Message> current = state ? state->chat().build_current_turn_message() : std::nullopt;
  llm::Message prompt = current ? std::move(*current) : llm::Message::user(message.text);
  std::optional<state::SessionState::Hold> reply_hold;
  TurnDeps deps = loop.turn_deps();
  deps.reply_hold = &reply_hold;
  auto running = process_message_internal(std::move(deps), std::move(prompt));
  const state::TurnOutcome outcome = co_await std::move(running);
  co_await finish_turn(loop, outcome);
  reply_hold.reset();
  send_completion(p, completion_of(outcome));
  co_await background_turn(p);
}

runtime::Awaitable<void> command_item(AgentLoopParts& p, QueueMessage item) {
  if (p.commands) {
    auto running = p.commands->run(std::move(item), p.loop);
    co_await std::move(running);
  } else if (p.loop.state) {
    if (std::holds_alternative<QueueMessage::Command>(item.value)) {
      p.loop.state->chat().add_system_message(std::string(kCommandsUnavailable));
    } else {
      p.loop.state->facts().decrement_pending_input();
      p.loop.state->chat().add_system_message(std::string(kCommandsUnavailable));
    }
  }
  send_completion(p, CompletionResult::CommandDone);
}

void stop_item(AgentLoopParts& p) {
  std::optional<std::string> notice;
  {
    std::lock_guard lock(p.links->notice_mu);
    notice = std::exchange(p.links->stop_notice, std::nullopt);
  }
  if (notice && p.loop.state) {
    p.loop.state->facts().set_status(std::nullopt);
    p.loop.state->chat().add_system_message(std::move(*notice));
  }
  send_completion(p, CompletionResult::Stopped);
}

runtime::Awaitable<void> dispatch(AgentLoopParts& p, QueueMessage item) {
  if (auto* message = std::get_if<QueueMessage::Message>(&item.value)) {
    auto turn = user_turn(p, std::move(*message));
    co_await std::move(turn);
  } else if (std::holds_alternative<QueueMessage::BackgroundPoke>(item.value)) {
    co_await background_turn(p);
  } else if (std::holds_alternative<QueueMessage::Stop>(item.value)) {
    stop_item(p);
  } else {
    auto command = command_item(p, std::move(item));
    co_await std::move(command);
  }
}

// After a crash inside one item: the session goes on.
runtime::Awaitable<void> contain_crash(AgentLoopParts& p, const std::string& text) {
  LoopContext& loop = p.loop;
  if (loop.pump) co_await loop.pump->barrier();
  if (loop.state) {
    loop.state->chat().close_interrupted_tool_call();
    const auto started = turn_start(*loop.state);
    loop.state->turns().end_turn(state::TurnOutcome::Error);
    loop.state->facts().set_command_running(false);
    loop.state->chat().add_system_message(fmt::format("⚠ internal error: {} — turn aborted", text));
    worked_for(*loop.state, started);
  }
  log::error(kTarget, "queue item crashed: {}", text);
  send_completion(p, CompletionResult::Failed);
}

// The next item: a pending stop first, then the queue in order. None once
// the queue or the session has ended.
runtime::Awaitable<std::optional<QueueItem>> next_item(AgentLoopParts& p, bool& stop_open) {
  const runtime::CancellationToken& ended = p.links->ended;
  if (ended.is_cancelled()) co_return std::nullopt;
  if (stop_open) {
    auto signal = p.stop.try_receive();
    if (signal) co_return QueueItem{0, QueueMessage{QueueMessage::Stop{}}};
    if (signal.error() == runtime::TryReceiveError::Closed) stop_open = false;
  }
  while (stop_open) {
    auto stop = p.stop.receive();
    auto queued = p.queue.receive();
    auto won = co_await runtime::race(std::move(stop), std::move(queued), ended.cancelled());
    if (won.index() == 2) co_return std::nullopt;
    if (won.index() == 1) co_return std::get<1>(std::move(won));
    if (std::get<0>(won)) co_return QueueItem{0, QueueMessage{QueueMessage::Stop{}}};
    stop_open = false;
  }
  auto queued = p.queue.receive();
  auto won = co_await runtime::race(std::move(queued), ended.cancelled());
  if (won.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(won));
}

}  // namespace

std::string panic_text(std::exception_ptr crash) {
  try {
    std::rethrow_exception(std::move(crash));
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "unknown panic";
  }
}

runtime::Awaitable<void> LoopContext::install_agent(assembly::BuiltAgent built) {
  if (pump) {
    co_await pump->drain_and_stop();
    pump.reset();
  }
  agent = std::move(built.agent);
  hook = std::move(built.hook);
  if (built.events) pump.emplace(HookPump::start(executor, std::move(*built.events), state));
}

TurnDeps LoopContext::turn_deps() {
  return TurnDeps{state, agent, config->general.retry, compaction_model, clock, pump ? &*pump : nullptr};
}

// The next model call's history is made and encoded while the session is
// idle (a conversation just opened: all of it; after a turn, the rows it
// added), off the event loop, so a turn begins by sending it.
runtime::Awaitable<void> prepare_next_history(const LoopContext& loop) {
  if (!loop.state || !loop.agent.agent) co_return;
  // Named first: a lambda made inside the co_await would be a temporary of
  // the coroutine frame, which the compiler has been seen to destroy twice.
  auto job = [state = loop.state, agent = loop.agent.agent] { state->chat().prepare_history(agent->model()); };
  co_await runtime::spawn_blocking(std::move(job));
}

runtime::Awaitable<void> agent_loop(AgentLoopParts p) {
  if (p.hook_events) {
    p.loop.pump.emplace(HookPump::start(p.loop.executor, std::move(*p.hook_events), p.loop.state));
    p.hook_events.reset();
  }
  co_await prepare_next_history(p.loop);
  std::uint64_t taken = 0;
  bool stop_open = true;
  for (;;) {
    auto next = next_item(p, stop_open);
    p.links->agent_idle.store(true);
    std::optional<QueueItem> item = co_await std::move(next);
    p.links->agent_idle.store(false);
    // At the session's end an item that came with it is dropped, as an
    // abort would, and so is the hook pump's backlog.
    if (p.links->ended.is_cancelled()) co_return;
    if (!item) break;
    const bool is_stop = std::holds_alternative<QueueMessage::Stop>(item->message.value);
    if (!is_stop) {
      p.room.send(++taken);
      if (std::holds_alternative<QueueMessage::BackgroundPoke>(item->message.value)) p.links->poke_queued = false;
      std::lock_guard lock(p.links->notice_mu);
      if (item->seq < p.links->stop_cut) continue;  // asked for before a stop
    }
    std::exception_ptr crash;
    try {
      auto running = dispatch(p, std::move(item->message));
      co_await std::move(running);
    } catch (...) {
      crash = std::current_exception();
    }
    if (crash) {
      // The session's own end aborts the loop: that is no crash of the item.
      const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
      if (cancellation.cancelled() != boost::asio::cancellation_type::none) std::rethrow_exception(crash);
      const std::string text = panic_text(crash);
      co_await contain_crash(p, text);
    }
    if (p.loop.rebuild) p.loop.config = p.loop.rebuild->config;
    co_await prepare_next_history(p.loop);
    util::give_back_free_memory();
  }
  if (p.loop.pump) co_await p.loop.pump->drain_and_stop();
}

runtime::Awaitable<void> bg_waker(std::shared_ptr<state::StateManager> state, runtime::Receiver<state::BgPoke> pokes,
                                  runtime::Sender<QueueItem> queue, std::shared_ptr<SessionLinks> links,
                                  runtime::Clock* clock) {
  for (;;) {
    // Pokes already sent are taken at once, so a burst coalesces before the
    // agent loop takes the one it queued.
    auto buffered = pokes.try_receive();
    if (!buffered && buffered.error() == runtime::TryReceiveError::Closed) co_return;
    if (!buffered) {
      const auto deadline = state ? state->bg().next_bg_poke_deadline() : std::nullopt;
      auto poke = pokes.receive();
      auto ended = links->ended.cancelled();
      if (deadline) {
        auto due = clock->sleep_until(*deadline);
        auto won = co_await runtime::race(std::move(poke), std::move(due), std::move(ended));
        if (won.index() == 2 || (won.index() == 0 && !std::get<0>(won))) co_return;
      } else {
        auto won = co_await runtime::race(std::move(poke), std::move(ended));
        if (won.index() == 1 || !std::get<0>(won)) co_return;
      }
    }
    // Coalesced: one poke in the queue answers every signal before it.
    if (links->poke_queued.exchange(true)) continue;
    auto sending = queue.send(QueueItem{links->take_seq(), QueueMessage{QueueMessage::BackgroundPoke{}}});
    auto sent = co_await std::move(sending);
    if (!sent) co_return;
  }
}

}  // namespace corvane::agent
