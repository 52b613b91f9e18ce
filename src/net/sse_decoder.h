// Server-sent events: turns the bytes of a text/event-stream body into
// events. Lines end in CRLF, LF or CR; a blank line ends an event; "data"
// lines join with "\n"; a line starting with ":" is a comment; an event
// without data is dropped; one leading space after the colon is not part of
// the value; a byte-order mark at the start is skipped. Bytes may be fed in
// any pieces. One decoder per stream, used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::net {

struct SseEvent {
  std::string event = "message";     // the "event" field, "message" when absent
  std::string data;
  std::string id;                    // the last "id" seen on the stream so far
  std::optional<std::uint64_t> retry;  // a "retry" field of this event, in ms

  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

class SseDecoder {
 public:
  // The events completed by `bytes`, in order.
  [[nodiscard]] std::vector<SseEvent> feed(std::string_view bytes);

 private:
  void line(std::string_view text, std::vector<SseEvent>& out);
  void field(std::string_view name, std::string_view value);

  std::string partial_;  // the current line so far
  bool after_cr_ = false;  // an LF right after CR belongs to the same line end
  bool first_line_ = true;
  std::string data_;
  std::string event_;
  std::string last_id_;
  std::optional<std::uint64_t> retry_;
};

}  // namespace corvane::net
