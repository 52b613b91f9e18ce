// The pieces a session task shares between its workers (the event loop,
// the agent loop and the background-output waker); internal to agent/.
//
// Order: every item the event loop or the waker accepts gets the next
// sequence number. A stop records the number after the last one accepted
// (the cut) together with its notice; the agent loop discards every item
// numbered below the cut, whenever it takes it, and shows the notice once
// through the Stop signal, which travels apart from the queue so that a
// full queue never holds it up. Background pokes are coalesced: at most
// one waits in the queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/loop_context.h"
#include "agent/queue_message.h"
#include "runtime/broadcast.h"
#include "runtime/cancellation_token.h"
#include "runtime/mpsc.h"
#include "runtime/watch.h"
#include "state/bg_registry.h"
#include "state/state_manager.h"
#include "ui/ui_action.h"

namespace corvane::agent {

class AttachmentStager;

struct QueueItem {
  std::uint64_t seq = 0;
  QueueMessage message;
};

struct StopSignal {};

struct SessionLinks {
  std::atomic<std::uint64_t> next_seq{1};
  std::atomic<bool> poke_queued{false};  // a BackgroundPoke waits in the queue
  // The session's input has ended: the agent loop, if idle, and the waker
  // end on their own, without an abort (which would unwind them by throwing).
  runtime::CancellationToken ended;
  std::atomic<bool> agent_idle{false};  // the agent loop waits for its next item

  std::mutex notice_mu;  // guards the two below; a leaf, never held across a wait
  std::optional<std::string> stop_notice;
  std::uint64_t stop_cut = 0;  // items numbered below it are discarded

  std::uint64_t take_seq() { return next_seq.fetch_add(1); }
};

struct EventLoopParts {
  runtime::Receiver<ui::UiAction> actions;
  runtime::Sender<QueueItem> queue;
  runtime::UnboundedSender<StopSignal> stop;
  runtime::WatchReceiver<std::uint64_t> room;  // the agent loop took an item
  std::shared_ptr<SessionLinks> links;
  std::shared_ptr<state::StateManager> state;
  std::string model_alias;
  std::shared_ptr<AttachmentStager> attachments;
};

struct AgentLoopParts {
  runtime::Receiver<QueueItem> queue;
  runtime::Receiver<StopSignal> stop;
  runtime::WatchSender<std::uint64_t> room;
  runtime::BroadcastSender<CompletionResult> completions;
  std::shared_ptr<SessionLinks> links;
  LoopContext loop;
  std::optional<hooks::EventReceiver> hook_events;
  std::shared_ptr<CommandRunner> commands;
};

runtime::Awaitable<void> event_loop(EventLoopParts parts);
runtime::Awaitable<void> agent_loop(AgentLoopParts parts);
runtime::Awaitable<void> bg_waker(std::shared_ptr<state::StateManager> state, runtime::Receiver<state::BgPoke> pokes,
                                  runtime::Sender<QueueItem> queue, std::shared_ptr<SessionLinks> links,
                                  runtime::Clock* clock);

// The crash text of an exception caught around one queue item.
[[nodiscard]] std::string panic_text(std::exception_ptr crash);

}  // namespace corvane::agent
