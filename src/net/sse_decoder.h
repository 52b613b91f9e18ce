// Server-sent events: turns the bytes of a text/event-stream body into
// events. Lines end in CRLF, LF or CR; a blank line ends an event; "data"
// lines join with "\n"; a line starting with ":" is a comment; an event
// without data is dropped; one leading space after the colon is not part of
// the value; a byte-order mark at the start is skipped. Bytes may be fed in
// any pieces. One decoder per stream, used by one thread at a time.
//
// The stream comes from outside, so a line and an event are capped: a line
// (without its line end) or an event's data past its cap fails the feed
// with Error::Code::EventTooLarge, and every later feed fails the same way.
// What is held never grows past the caps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/error.h"

namespace corvane::net {

struct SseEvent {
  std::string event = "message";  // the "event" field, "message" when absent
  std::string data;
  std::string id;                      // the last "id" seen on the stream so far
  std::optional<std::uint64_t> retry;  // a "retry" field of this event, in ms

  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

struct SseLimits {
  std::size_t max_line_bytes = std::size_t{4} << 20;
  std::size_t max_event_bytes = std::size_t{16} << 20;  // the joined data of one event
};

class SseDecoder {
 public:
  explicit SseDecoder(SseLimits limits = {}) : limits_(limits) {}

  // The events completed by `bytes`, in order, or why the stream is refused.
  [[nodiscard]] std::expected<std::vector<SseEvent>, Error> feed(std::string_view bytes);

 private:
  [[nodiscard]] bool line(std::string_view text, std::vector<SseEvent>& out);
  [[nodiscard]] bool field(std::string_view name, std::string_view value);
  void fail(std::string message);

  SseLimits limits_;
  std::optional<Error> failed_;
  std::string partial_;    // the current line so far
  bool after_cr_ = false;  // an LF right after CR belongs to the same line end
  bool first_line_ = true;
  std::string data_;
  std::string event_;
  std::string last_id_;
  std::optional<std::uint64_t> retry_;
};

}  // namespace corvane::net
