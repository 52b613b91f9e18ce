// The event loop: the input side of a session. It never waits for room in
// the agent queue: items that find the queue full wait in its own backlog,
// in order, while it goes on reading actions, so stop, pause and resume
// always take effect at once. Attachments are staged by tasks of their
// own; their message keeps its place in the backlog meanwhile.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "agent/attachments.h"
#include "agent/session_commands.h"
#include "agent/session_parts.h"
#include "runtime/clock.h"
#include "runtime/race.h"
#include "runtime/task.h"
#include "runtime/watch.h"
#include "state/upload_names.h"
#include "util/text.h"

namespace corvane::agent {

namespace {

constexpr std::string_view kNoSubAgent = "No sub-agent running.";
constexpr std::string_view kNoConversation = "❌ No active conversation to attach files to.";
constexpr std::string_view kNoStager = "❌ Attachments are not available in this session.";

using Staging = std::expected<std::vector<storage::Attachment>, std::string>;

struct Staged {
  std::uint64_t id = 0;
  Staging result;
};

// An accepted item on its way to the queue; no message yet while its
// attachments are being staged.
struct Waiting {
  std::uint64_t seq = 0;
  std::optional<QueueMessage> message;
  std::uint64_t staging = 0;
  std::string text;  // of a message being staged
};

// How long an exit waits for the work sent before it before it stops that
// work.
constexpr auto kExitGrace = std::chrono::seconds(3);

struct ExitDue {};

runtime::Awaitable<void> exit_after_grace(runtime::UnboundedSender<ExitDue> due) {
  co_await runtime::sleep(kExitGrace);
  (void)due.send(ExitDue{});
}

runtime::Awaitable<void> stage(std::shared_ptr<AttachmentStager> stager, StageRequest request, std::uint64_t id,
                               runtime::UnboundedSender<Staged> done) {
  auto collecting = stager->collect(std::move(request));
  Staging result = co_await std::move(collecting);
  (void)done.send(Staged{id, std::move(result)});
}

class EventLoop {
 public:
  EventLoop(EventLoopParts parts, boost::asio::any_io_executor ex) : p_(std::move(parts)), ex_(std::move(ex)) {
    auto [tx, rx] = runtime::unbounded_channel<Staged>();
    staged_tx_.emplace(std::move(tx));
    staged_rx_.emplace(std::move(rx));
    auto [due_tx, due_rx] = runtime::unbounded_channel<ExitDue>();
    exit_due_tx_.emplace(std::move(due_tx));
    exit_due_rx_.emplace(std::move(due_rx));
  }

  runtime::Awaitable<void> run() {
    if (p_.state) p_.state->conversations().ensure_boot_conversation(p_.state->facts().session_cwd(), p_.model_alias);
    for (;;) {
      flush();
      auto action = p_.actions.receive();
      // Room made when the agent loop took an item; none once it has ended.
      auto room = room_open_ ? p_.room.changed() : no_room_.second.changed();
      auto staged = staged_rx_->receive();
      auto exit_due = exit_due_rx_->receive();
      auto won = co_await runtime::race(std::move(action), std::move(room), std::move(staged), std::move(exit_due));
      if (won.index() == 0) {
        auto next = std::get<0>(std::move(won));
        if (!next) break;
        handle(std::move(*next));
      } else if (won.index() == 1) {
        if (!std::get<1>(won)) room_open_ = false;
      } else if (won.index() == 2) {
        if (auto done = std::get<2>(std::move(won))) on_staged(std::move(*done));
      } else if (std::get<3>(won)) {
        exit_now();
      }
    }
    drop_waiting();
    if (exit_timer_) exit_timer_->abort();
  }

 private:
  // Every action a frontend sends, in the order sent: stop, pause and
  // resume at once, the rest queued.
  void handle(ui::UiAction action) {
    using Action = ui::UiAction;
    std::visit(
        [this](auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, Action::Stop>) {
            on_stop();
          } else if constexpr (std::is_same_v<A, Action::Pause> || std::is_same_v<A, Action::Resume>) {
            if (!p_.state) return;
            if (a.typed && !p_.state->session().get_state().sub_agent) {
              system_row(std::string(kNoSubAgent));
            } else if constexpr (std::is_same_v<A, Action::Pause>) {
              p_.state->turns().request_pause();
            } else {
              p_.state->turns().resume();
            }
          } else if constexpr (std::is_same_v<A, Action::Command>) {
            // The exit keeps its place behind what was sent before it (a
            // client that sends its messages and then ends gets them done),
            // but waits for that only kExitGrace: a model that never answers
            // must not hold the end for hours.
            if (matched_command(a.line) == "exit" && !exit_timer_) {
              exit_timer_.emplace(runtime::spawn(ex_, exit_after_grace(*exit_due_tx_)));
            }
            accept(QueueMessage{std::move(a)}, false);
          } else if constexpr (std::is_same_v<A, Action::SwitchModel> || std::is_same_v<A, Action::SwitchCwd> ||
                               std::is_same_v<A, Action::Select>) {
            accept(QueueMessage{std::move(a)}, true);
          } else if constexpr (std::is_same_v<A, Action::Refused>) {
            system_row(std::move(a.text));
          } else {
            on_message(std::move(a));
          }
        },
        action.value);
  }

  // A message: its "[img:…]" tokens cut out of the text, then staged with
  // its uploads before it is queued.
  void on_message(ui::UiAction::SendMessage send) {
    auto parsed = state::parse_image_tokens(send.text);
    if (!parsed) {
      system_row(fmt::format("❌ {}", parsed.error().message()));
      return;
    }
    if (!parsed->tokens.empty()) {
      start_staging(std::string(util::trim_whitespace(parsed->text)), std::move(send.attachment_ids),
                    std::move(parsed->tokens));
    } else if (!send.attachment_ids.empty()) {
      start_staging(std::move(send.text), std::move(send.attachment_ids), {});
    } else {
      accept(QueueMessage{QueueMessage::Message{std::move(send.text), {}}}, true);
    }
  }

  void start_staging(std::string text, std::vector<util::Uuid> ids, std::vector<std::string> tokens) {
    if (!p_.state) return;
    const auto convo = p_.state->conversations().get_current_conversation_id();
    if (!convo) {
      system_row(std::string(kNoConversation));
      return;
    }
    if (!p_.attachments) {
      system_row(std::string(kNoStager));
      return;
    }
    const std::uint64_t id = next_staging_++;
    backlog_.push_back(Waiting{p_.links->take_seq(), std::nullopt, id, std::move(text)});
    StageRequest request{*convo, p_.state->facts().session_cwd(), std::move(ids), std::move(tokens)};
    staging_.emplace(id, runtime::spawn(ex_, stage(p_.attachments, std::move(request), id, *staged_tx_)));
  }

  void on_staged(Staged done) {
    staging_.erase(done.id);
    auto it = std::find_if(backlog_.begin(), backlog_.end(), [&](const Waiting& w) { return w.staging == done.id; });
    if (it == backlog_.end()) return;  // a stop dropped it
    if (!done.result) {
      backlog_.erase(it);
      system_row(fmt::format("❌ {}", done.result.error()));
      return;
    }
    if (p_.state) p_.state->facts().increment_pending_input();
    it->message = QueueMessage{QueueMessage::Message{std::move(it->text), std::move(*done.result)}};
    it->staging = 0;
  }

  void on_stop() {
    if (!p_.state) return;
    bool was_empty = false;
    bool acted = false;
    {
      // Lock order: notice_mu, then the StateManager's own locks.
      std::lock_guard lock(p_.links->notice_mu);
      was_empty = !p_.links->stop_notice.has_value();
      const state::StopOutcome outcome = p_.state->turns().request_stop();
      switch (outcome.kind) {
        case state::StopOutcome::Kind::NotRunning: break;
        case state::StopOutcome::Kind::Deferred:
          p_.links->stop_notice = "Agent stopped by user (after the current tool call)";
          acted = true;
          break;
        case state::StopOutcome::Kind::Stopped:
          p_.links->stop_notice =
              outcome.shell_killed ? "Agent stopped by user (killed 1 shell process)" : "Agent stopped by user";
          p_.state->facts().set_status(std::string("Stop requested..."));
          acted = true;
          break;
      }
      if (acted) {
        p_.state->facts().set_pending_input_count(0);
        p_.links->stop_cut = p_.links->next_seq.load();
      }
    }
    if (!acted) return;
    drop_waiting();  // accepted before the stop: discarded with the queued ones
    if (was_empty) (void)p_.stop.send(StopSignal{});
  }

  // The exit's grace is over: the running turn and what waits behind it
  // stop (a first stop may defer to the end of the current tool call, a
  // second one stops at once), and the exit, cut with them, is sent again.
  void exit_now() {
    on_stop();
    if (p_.state && p_.state->turns().stop_pending()) on_stop();
    accept(QueueMessage{ui::UiAction::Command{"/exit"}}, false);
  }

  // Accepts an item: counted (+1) when it counts as pending input, then
  // sent on in order.
  void accept(QueueMessage message, bool counts) {
    if (counts && p_.state) p_.state->facts().increment_pending_input();
    backlog_.push_back(Waiting{p_.links->take_seq(), std::move(message), 0, {}});
  }

  void flush() {
    while (!backlog_.empty() && backlog_.front().message) {
      Waiting& front = backlog_.front();
      auto sent = p_.queue.try_send(QueueItem{front.seq, std::move(*front.message)});
      if (sent) {
        backlog_.pop_front();
        continue;
      }
      if (sent.error().code == runtime::TrySendCode::Closed) {
        backlog_.clear();  // the session is ending
        return;
      }
      front.message = std::move(sent.error().value.message);
      return;
    }
  }

  void drop_waiting() {
    backlog_.clear();
    for (auto& [id, task] : staging_) task.abort();
    staging_.clear();
  }

  void system_row(std::string text) {
    if (p_.state) p_.state->chat().add_system_message(std::move(text));
  }

  EventLoopParts p_;
  boost::asio::any_io_executor ex_;
  std::deque<Waiting> backlog_;
  std::map<std::uint64_t, runtime::JoinHandle<void>> staging_;
  std::uint64_t next_staging_ = 1;
  std::optional<runtime::UnboundedSender<Staged>> staged_tx_;
  std::optional<runtime::Receiver<Staged>> staged_rx_;
  std::optional<runtime::UnboundedSender<ExitDue>> exit_due_tx_;
  std::optional<runtime::Receiver<ExitDue>> exit_due_rx_;
  std::optional<runtime::JoinHandle<void>> exit_timer_;
  bool room_open_ = true;
  // Stands in for the room once the agent loop has ended: never changes.
  std::pair<runtime::WatchSender<std::uint64_t>, runtime::WatchReceiver<std::uint64_t>> no_room_ =
      runtime::watch_channel<std::uint64_t>(0);
};

}  // namespace

runtime::Awaitable<void> event_loop(EventLoopParts parts) {
  auto ex = co_await boost::asio::this_coro::executor;
  EventLoop loop(std::move(parts), ex);
  co_await loop.run();
}

}  // namespace corvane::agent
