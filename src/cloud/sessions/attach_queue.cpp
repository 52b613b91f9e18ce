/*
 * Queues outgoing records for one attach stream and releases them as the send window allows.
 * enqueue() charges a record's full size to queued_bytes, next_record() spends window and yields
 * the next piece of the front record, and pop_sent() drops that record and takes its charge back.
 * Records leave strictly in order, so a front record that does not fit holds up those behind it.
 */
#include "cloud/sessions/attach_queue.h"

#include <algorithm>
#include <limits>

namespace corvane::cloud {

using stream::StreamMsg;
namespace msg = stream::msg;

// Other records cost nothing and can leave even when the window is 0.
std::uint64_t window_cost(const StreamMsg& m) {
  if (const auto* text = std::get_if<msg::Text>(&m)) return text->text.size();
  if (const auto* data = std::get_if<msg::Data>(&m)) return data->bytes.size();
  return 0;
}

std::optional<std::uint16_t> enqueue(AttachState& state, StreamMsg m, std::optional<GatePermit> permit) {
  if (const auto* data = std::get_if<msg::Data>(&m); data != nullptr && data->bytes.size() > stream::kMaxChunk) {
    return stream::reset_code::kProtocolError;
  }
  const std::uint64_t cost = window_cost(m);
  // This check must come first: it keeps the subtraction in the next one from wrapping below zero.
  if (cost > kAttachQueueLimit) return stream::reset_code::kTooLarge;
  if (state.queued_bytes > kAttachQueueLimit - cost) return stream::reset_code::kTooLarge;
  state.queued_bytes += cost;
  auto* text = std::get_if<msg::Text>(&m);
  if (text != nullptr && text->text.size() > kWholeRecordLimit) {
    state.queue.push_back(Outgoing{Outgoing::Fragmented{std::move(text->text), 0, false, std::move(permit)}});
  } else {
    state.queue.push_back(Outgoing{Outgoing::Whole{std::move(m), std::move(permit)}});
  }
  return std::nullopt;
}

// A returned piece is already charged to the window, so it must be sent, and a complete one popped
// before the next call; otherwise a whole record would be charged twice.
std::optional<NextRecord> next_record(AttachState& state) {
  if (state.queue.empty()) return std::nullopt;
  auto& front = state.queue.front().item;
  if (auto* whole = std::get_if<Outgoing::Whole>(&front)) {
    const std::uint64_t cost = window_cost(whole->msg);
    if (cost > state.window) return std::nullopt;
    state.window -= static_cast<std::uint32_t>(cost);
    // Copied, not moved, because pop_sent() measures the message again.
    return NextRecord{whole->msg, true};
  }
  auto& frag = std::get<Outgoing::Fragmented>(front);
  if (!frag.started) {
    frag.started = true;
    return NextRecord{msg::FragStart{static_cast<std::uint32_t>(frag.text.size())}, false};
  }
  if (frag.sent == frag.text.size()) return NextRecord{msg::FragEnd{}, true};
  // A chunk goes out in full or waits: with 1000 bytes of window left, a 65536-byte chunk is not
  // cut down.
  const std::size_t n = std::min(frag.text.size() - frag.sent, stream::kMaxChunk);
  if (n > state.window) return std::nullopt;
  state.window -= static_cast<std::uint32_t>(n);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(frag.text.data()) + frag.sent;
  frag.sent += n;
  return NextRecord{msg::Data{std::vector<std::uint8_t>(begin, begin + n)}, false};
}

void pop_sent(AttachState& state) {
  if (state.queue.empty()) return;
  const auto& front = state.queue.front().item;
  std::uint64_t cost = 0;
  if (const auto* frag = std::get_if<Outgoing::Fragmented>(&front)) {
    cost = frag->text.size();
  } else {
    cost = window_cost(std::get<Outgoing::Whole>(front).msg);
  }
  state.queued_bytes = state.queued_bytes > cost ? state.queued_bytes - cost : 0;
  state.queue.pop_front();
}

void add_credit(AttachState& state, std::uint32_t n) {
  // Added in 64 bits, so a huge credit cannot wrap round to a small window.
  const std::uint64_t raised = std::uint64_t{state.window} + n;
  const std::uint64_t saturated = std::min<std::uint64_t>(raised, std::numeric_limits<std::uint32_t>::max());
  state.window = static_cast<std::uint32_t>(std::min<std::uint64_t>(saturated, state.max_window));
}

}  // namespace corvane::cloud
