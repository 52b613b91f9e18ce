// What the stdio frontend does with one input line: parse it as an inbound
// message, answer the listing requests itself, and turn the rest into
// UiActions for the session. Runs on the reader's own thread, so the
// listings may read the file system and the conversation store there.
//
// A reply waits for room while the reply queue is full (the writer is
// behind); after `room_wait` it is dropped and counted, and the next reply
// that finds room is preceded by an error saying how many were lost, so a
// client is never left waiting silently.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "protocol/inbound.h"
#include "protocol/outbound_message.h"
#include "runtime/mpsc.h"
#include "ui/outbound.h"
#include "ui/ui_action.h"

namespace corvane::state {
class StateManager;
}

namespace corvane::stdio {

// The session as the reader reaches it.
struct StdioLink {
  runtime::UnboundedSender<ui::UiAction> actions;
  ui::OutboundQueueTx<protocol::OutboundMessage> replies;
  std::shared_ptr<state::StateManager> state;
};

class Dispatcher {
 public:
  // `stopping` tells a reply waiting for room to give up at once.
  Dispatcher(StdioLink link, std::function<bool()> stopping,
             std::chrono::milliseconds room_wait = std::chrono::seconds(10));

  // One line as read, line feed removed: trimmed of Unicode white space and
  // skipped when empty; a line that is not UTF-8 is answered with an error.
  // False: stop reading (shutdown, the session or the writer is gone).
  [[nodiscard]] bool handle_line(std::string_view raw);
  // A line over the length cap, already skipped.
  [[nodiscard]] bool too_long_line();
  // One trimmed, non-empty line.
  [[nodiscard]] bool dispatch_stdin_line(std::string_view line);

  // Replies dropped so far because the queue stayed full.
  [[nodiscard]] std::size_t dropped() const { return dropped_; }

 private:
  // False only when the writer is gone.
  [[nodiscard]] bool reply(protocol::OutboundMessage message);
  [[nodiscard]] bool reply_error(std::string message);
  [[nodiscard]] bool queue_waiting(const protocol::OutboundMessage& message);
  [[nodiscard]] bool act(ui::UiAction action);

  StdioLink link_;
  std::function<bool()> stopping_;
  std::chrono::milliseconds room_wait_;
  std::size_t dropped_ = 0;
  std::size_t reported_ = 0;  // dropped replies already told about
};

}  // namespace corvane::stdio
