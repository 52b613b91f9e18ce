// The actor's state of one attach stream: on the sending side a queue of
// the records the owner wrote (a text above 256 KiB goes out as FragStart,
// 64 KiB Data chunks and FragEnd), with a 64 MiB limit on queued bytes and
// a send window that the peer's credit refills; on the receiving side the
// assembler of fragmented records, the clock of their last progress and
// the count of delivered bytes from which credit is returned.
//
//   if (auto code = enqueue(state, std::move(msg), std::move(permit))) reset(*code);
//   while (auto next = next_record(state)) { seal(next->msg); if (next->complete) pop_sent(state); }
//
// Plain data of the actor's task; nothing here waits.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "cloud/protocol/fragments.h"
#include "cloud/protocol/stream.h"
#include "cloud/sessions/permits.h"
#include "runtime/clock.h"

namespace corvane::cloud {

inline constexpr std::uint64_t kAttachQueueLimit = 67108864;
inline constexpr std::size_t kWholeRecordLimit = 262144;
inline constexpr std::uint32_t kAttachWindow = 524288;

struct Outgoing {
  struct Whole {
    stream::StreamMsg msg;
    std::optional<GatePermit> permit;
  };
  struct Fragmented {
    std::string text;
    std::size_t sent = 0;
    bool started = false;
    std::optional<GatePermit> permit;
  };
  std::variant<Whole, Fragmented> item;
};

struct AttachState {
  AttachState(stream::ReassemblyBudget budget, runtime::Clock::TimePoint now)
      : assembler(std::move(budget)), fragment_clock(now) {}

  stream::FragmentAssembler assembler;
  std::deque<Outgoing> queue;
  runtime::Clock::TimePoint fragment_clock;
  std::uint32_t window = kAttachWindow;
  std::uint32_t max_window = kAttachWindow;
  std::uint64_t queued_bytes = 0;
  stream::CreditCounter credit;
  bool closing = false;
};

// The bytes a message spends of the window: a text's or data's length.
[[nodiscard]] std::uint64_t window_cost(const stream::StreamMsg& msg);

// Queues a message, or refuses it (dropped with its permit) with the reset
// code the stream gets: 6 for data above 64 KiB, 3 above the queue limit.
[[nodiscard]] std::optional<std::uint16_t> enqueue(AttachState& state, stream::StreamMsg msg,
                                                   std::optional<GatePermit> permit);

struct NextRecord {
  stream::StreamMsg msg;
  bool complete = false;  // it finishes the front element
};

// What may go out next within the window, leaving the front in place.
[[nodiscard]] std::optional<NextRecord> next_record(AttachState& state);
// Removes the front element and gives its permit back.
void pop_sent(AttachState& state);
// The peer's credit, capped at the maximum window.
void add_credit(AttachState& state, std::uint32_t n);

}  // namespace corvane::cloud
