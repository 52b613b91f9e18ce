/*
 * Turns input lines into replies or session actions. handle_line() checks and trims a line,
 * dispatch_stdin_line() parses it, and then either a listing is answered through reply() or an
 * action is sent through act(). The bool passed back up means "keep reading", so a bad line or a
 * dropped reply still gives true. The loss counters are plain members, so the calls must come from
 * one thread at a time.
 */
#include "stdio/dispatch.h"

#include <thread>

#include <fmt/format.h>

#include "log/log.h"
#include "protocol/inbound.h"
#include "protocol/inbound_action.h"
#include "state/state_manager.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::stdio {
namespace {

constexpr std::string_view kTarget = "corvane::ui::stdio";
constexpr auto kRoomPoll = std::chrono::milliseconds(2);

using protocol::InboundMessage;
using protocol::OutboundMessage;

}  // namespace

Dispatcher::Dispatcher(StdioLink link, std::function<bool()> stopping, std::chrono::milliseconds room_wait)
    : link_(std::move(link)), stopping_(std::move(stopping)), room_wait_(room_wait) {}

// Sends at least once before looking at the clock or at stopping_(). A message given up on still
// returns true, since only a closed queue ends the reading.
bool Dispatcher::queue_waiting(const OutboundMessage& message) {
  const auto give_up = std::chrono::steady_clock::now() + room_wait_;
  for (;;) {
    switch (link_.replies.send(message)) {
      case ui::QueueOutcome::Queued: return true;
      case ui::QueueOutcome::Closed: return false;
      // Leaves only the switch; the loop goes on to the deadline check.
      case ui::QueueOutcome::Full: break;
    }
    if (stopping_() || std::chrono::steady_clock::now() >= give_up) {
      ++dropped_;
      log::warn(kTarget, "reply dropped: standard output has not been read for {} ms", room_wait_.count());
      return true;
    }
    std::this_thread::sleep_for(kRoomPoll);
  }
}

bool Dispatcher::reply(OutboundMessage message) {
  if (dropped_ > reported_) {
    const std::size_t lost = dropped_ - reported_;
    const OutboundMessage notice{OutboundMessage::Error{fmt::format(
        "{} {} dropped: standard output was not read in time", lost, lost == 1 ? "reply was" : "replies were")}};
    // Tells whether the notice itself was dropped. If so, reported_ stays put and the next notice
    // covers it too: with one reply lost, a dropped notice makes the next one speak of at least
    // two.
    const std::size_t before = dropped_;
    if (!queue_waiting(notice)) return false;
    if (dropped_ == before) reported_ += lost;
  }
  return queue_waiting(message);
}

bool Dispatcher::reply_error(std::string message) {
  return reply(OutboundMessage{OutboundMessage::Error{std::move(message)}});
}

bool Dispatcher::act(ui::UiAction action) { return link_.actions.send(std::move(action)).has_value(); }

bool Dispatcher::handle_line(std::string_view raw) {
  // Checked on the raw line, so the byte number counts from the start of the input, beginning at
  // 1, with leading white space included.
  if (const std::size_t valid = util::valid_up_to(raw); valid != raw.size()) {
    return reply_error(fmt::format("invalid inbound JSON: the line is not valid UTF-8 (byte {})", valid + 1));
  }
  const std::string_view line = util::trim_whitespace(raw);
  if (line.empty()) return true;
  return dispatch_stdin_line(line);
}

bool Dispatcher::too_long_line() {
  return reply_error(fmt::format("invalid inbound JSON: the line is longer than {} bytes", protocol::kMaxInboundBytes));
}

bool Dispatcher::dispatch_stdin_line(std::string_view line) {
  auto parsed = InboundMessage::parse(line);
  if (!parsed) return reply_error("invalid inbound JSON: " + parsed.error().to_string());
  InboundMessage& message = *parsed;

  if (std::holds_alternative<InboundMessage::ListDir>(message.value)) {
    return reply(OutboundMessage{protocol::build_dir_listing(std::get<InboundMessage::ListDir>(message.value).path)});
  }
  if (std::holds_alternative<InboundMessage::RequestConversations>(message.value)) {
    OutboundMessage::ConversationsList list;
    // Without a store the list goes out empty and without an error; a failed listing carries its
    // error inside the list message.
    if (const auto& storage = link_.state->conversations().storage()) {
      if (auto summaries = storage->list()) {
        list.items = protocol::summaries_to_wire(std::move(*summaries), {}, {});
      } else {
        list.error = "cannot list conversations: " + summaries.error().full();
      }
    }
    return reply(OutboundMessage{std::move(list)});
  }
  if (std::holds_alternative<InboundMessage::RequestRecentDirs>(message.value)) {
    auto dirs = protocol::build_recent_dirs(*link_.state);
    if (!dirs) return reply_error("cannot list recent directories: " + dirs.error().full());
    return reply(OutboundMessage{OutboundMessage::RecentDirs{std::move(*dirs)}});
  }
  // Must be read before the message is moved from on the next line.
  const bool shutdown = std::holds_alternative<InboundMessage::Shutdown>(message.value);
  auto action = protocol::to_ui_action(std::move(message));
  if (!action) return true;  // attach, kill_session, sync_anchor: nothing to do in this mode
  const bool sent = act(std::move(*action));
  // A shutdown still sends its action first, and only then ends the reading.
  return sent && !shutdown;
}

}  // namespace corvane::stdio
