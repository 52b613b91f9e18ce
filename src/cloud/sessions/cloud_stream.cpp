/*
 * Carries messages between a stream's owner and the actor. Inbound, the owner reads what the actor
 * queued; outbound, its writes go into a bounded channel that a forwarder task empties, taking one
 * gate permit or as many allowance permits as the message has bytes before it passes a message on
 * as an event. Since the forwarder stops reading while it waits for permits, the channel fills and
 * send() waits in turn.
 */
#include "cloud/sessions/cloud_stream.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "runtime/race.h"
#include "runtime/task.h"
#include "runtime/timeout.h"

// Operands of co_await are named first: g++ 12 destroys temporaries of a
// co_await expression twice.

namespace corvane::cloud {
namespace {

namespace msg = stream::msg;
using stream::StreamMsg;

CloudError stream_reset(std::uint16_t code) { return CloudError{CloudError::Reset{code}}; }

// Bytes a message costs from the allowance: a Text or Data of 524288 is still counted, one of
// 524289 yields 0 and passes without waiting. The allowance is topped up to 524288 at most, so a
// wait for more would never end.
std::uint64_t counted_size(const StreamMsg& m) {
  std::size_t n = 0;
  if (const auto* text = std::get_if<msg::Text>(&m)) n = text->text.size();
  if (const auto* data = std::get_if<msg::Data>(&m)) n = data->bytes.size();
  return n <= kSendAllowance ? n : 0;
}

boost::asio::awaitable<void> forward(ForwarderParts p) {
  for (;;) {
    auto got = co_await runtime::race(p.stop.receive(), p.outbound.receive());
    // A stop ends the task without a Closed event, as the actor has already let go of the stream.
    if (got.index() == 0) co_return;
    auto next = std::get<1>(std::move(got));
    if (!next) {
      ActorOut closed{ActorOut::Closed{p.peer, p.stream, p.session}};
      (void)co_await p.events.send(std::move(closed));
      co_return;
    }
    std::optional<GatePermit> permit;
    if (p.gate) {
      auto wait = acquire(p.gate, 1);
      auto taken = co_await runtime::race(p.stop.receive(), std::move(wait));
      if (taken.index() == 0 || !std::get<1>(taken)) co_return;
      // Wrapped only after the wait succeeded, because a GatePermit adds one permit back when it
      // is dropped.
      permit.emplace(p.gate);
    } else if (const std::uint64_t n = counted_size(next->msg); n > 0 && p.allowance) {
      // Spent for good: only the peer's credit adds permits again.
      auto wait = acquire(p.allowance, n);
      auto taken = co_await runtime::race(p.stop.receive(), std::move(wait));
      if (taken.index() == 0 || !std::get<1>(taken)) co_return;
    }
    ActorOut message{ActorOut::Message{std::move(next->msg), p.peer, std::move(permit), p.stream, p.session}};
    auto sent = co_await p.events.send(std::move(message));
    if (!sent) co_return;
  }
}

}  // namespace

runtime::Awaitable<std::optional<StreamMsg>> CloudStream::next() {
  auto item = co_await inbound_.receive();
  if (!item) co_return std::nullopt;
  co_return std::move(item->msg);
}

runtime::Awaitable<std::expected<std::optional<StreamMsg>, CloudError>> CloudStream::next_timed(
    std::chrono::milliseconds limit) {
  auto got = co_await runtime::timeout(*clock_, limit, next());
  if (!got) {
    // Whole seconds, cut off: a limit of 1500 ms reads as 1s.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    co_return std::unexpected(CloudError{CloudError::Relay{fmt::format("no data for {}s", secs)}});
  }
  co_return std::move(*got);
}

runtime::Awaitable<std::expected<void, CloudError>> CloudStream::send(StreamMsg m) {
  if (!outbound_) co_return std::unexpected(stream_reset(stream::reset_code::kInternal));
  StreamItem item{std::move(m)};
  auto sent = co_await outbound_->send(std::move(item));
  if (!sent) co_return std::unexpected(stream_reset(stream::reset_code::kInternal));
  co_return std::expected<void, CloudError>{};
}

runtime::Awaitable<std::expected<void, CloudError>> CloudStream::send_timed(StreamMsg m,
                                                                            std::chrono::milliseconds limit) {
  auto got = co_await runtime::timeout(*clock_, limit, send(std::move(m)));
  if (!got) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    co_return std::unexpected(CloudError{CloudError::Relay{fmt::format("waited {}s for credit", secs)}});
  }
  co_return std::move(*got);
}

runtime::Awaitable<std::expected<void, CloudError>> CloudStream::count_body(std::size_t n) {
  const auto credit = credit_.take(n);
  if (!credit) co_return std::expected<void, CloudError>{};
  // Goes out through the owner's own sending half, so after close_send() a credit that falls due
  // returns a reset error.
  StreamMsg m = *credit;
  co_return co_await send(std::move(m));
}

void spawn_forwarder(const boost::asio::any_io_executor& ex, ForwarderParts parts) {
  (void)runtime::spawn(ex, forward(std::move(parts)));
}

}  // namespace corvane::cloud
