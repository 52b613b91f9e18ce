// Stream messages of a device session: each sealed frame carries one
// Inner (a stream id and a StreamMsg) in the compact encoding. The Mux is
// one session's stream table: it checks every message sent or received
// against the rules of stream ids and states and reports closes, resets
// and refused opens. Pure; a Mux belongs to the task owning its session.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cloud/protocol/codec.h"
#include "cloud/protocol/error.h"

namespace corvane::cloud::stream {

using ConversationId = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kInnerBudget = 1048576;
inline constexpr std::size_t kMaxChunk = 65536;
inline constexpr std::size_t kMaxOpenStreams = 64;

namespace target {
struct Image {
  std::string image;
  bool operator==(const Image&) const = default;
};
struct Upload {
  ConversationId conversation{};
  std::string upload;
  bool operator==(const Upload&) const = default;
};
}  // namespace target
using GetTarget = std::variant<target::Image, target::Upload>;

namespace op {
struct Attach {
  bool operator==(const Attach&) const = default;
};
struct Profiles {
  bool operator==(const Profiles&) const = default;
};
struct List {
  bool operator==(const List&) const = default;
};
struct Kill {
  ConversationId conversation{};
  bool operator==(const Kill&) const = default;
};
struct Get {
  GetTarget target;
  bool operator==(const Get&) const = default;
};
struct Upload {
  ConversationId conversation{};
  std::string name;
  std::string content_type;
  std::optional<std::uint64_t> length;
  bool operator==(const Upload&) const = default;
};
}  // namespace op
using Op = std::variant<op::Attach, op::Profiles, op::List, op::Kill, op::Get, op::Upload>;

// The codes a stream is reset with (msg::Reset, event::Reset); any other
// code may come from a peer.
namespace reset_code {
inline constexpr std::uint16_t kNotSupported = 1;  // nothing here takes the stream
inline constexpr std::uint16_t kNotFound = 2;
inline constexpr std::uint16_t kTooLarge = 3;       // a message, record or body over its limit
inline constexpr std::uint16_t kInternal = 4;       // the session went, or this side failed
inline constexpr std::uint16_t kCancelled = 5;      // a side gave the stream up
inline constexpr std::uint16_t kProtocolError = 6;  // the stream's rules were broken
}  // namespace reset_code

// "not supported", "not found", "too large", "internal error",
// "cancelled", "protocol error" for 1 to 6, "reset {code}" for any other.
[[nodiscard]] std::string reset_text(std::uint16_t code);

namespace msg {
struct Open {
  Op op;
  bool operator==(const Open&) const = default;
};
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Data {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Data&) const = default;
};
struct Head {
  std::uint16_t status = 0;
  std::string content_type;
  std::optional<std::uint64_t> length;
  bool operator==(const Head&) const = default;
};
struct End {
  bool operator==(const End&) const = default;
};
struct Reset {
  std::uint16_t code = 0;
  bool operator==(const Reset&) const = default;
};
struct FragStart {
  std::uint32_t total = 0;
  bool operator==(const FragStart&) const = default;
};
struct FragEnd {
  bool operator==(const FragEnd&) const = default;
};
struct Credit {
  std::uint32_t bytes = 0;
  bool operator==(const Credit&) const = default;
};
}  // namespace msg
using StreamMsg = std::variant<msg::Open, msg::Text, msg::Data, msg::Head, msg::End, msg::Reset, msg::FragStart,
                               msg::FragEnd, msg::Credit>;

struct Inner {
  std::uint32_t stream = 0;  // never 0
  StreamMsg msg;
  bool operator==(const Inner&) const = default;
};

[[nodiscard]] codec::Buffer encode_inner(const Inner& inner);
// Within the 1 MiB budget; bytes after the Inner are ignored.
[[nodiscard]] Result<Inner> decode_inner(codec::Bytes bytes);

namespace event {
struct Closed {
  std::uint32_t stream = 0;
  bool operator==(const Closed&) const = default;
};
struct Reset {
  std::uint32_t stream = 0;
  std::uint16_t code = 0;  // 1 to 6 as sent, anything else 4
  bool operator==(const Reset&) const = default;
};
struct Refused {
  std::uint32_t stream = 0;
  std::uint16_t code = 3;
  bool operator==(const Refused&) const = default;
};
}  // namespace event
using MuxEvent = std::variant<event::Closed, event::Reset, event::Refused>;

// The receiving side's flow control: the bytes taken off a stream since
// the last Credit, returned as one Credit for every 256 KiB or more, so
// that the sender's allowance never runs dry.
//
//   if (auto credit = counter.take(data.bytes.size())) send(*credit);
class CreditCounter {
 public:
  static constexpr std::uint32_t kAfter = 262144;

  // Counts `n` more bytes (saturating); the Credit to send once the count
  // reaches kAfter, which starts it again.
  [[nodiscard]] std::optional<msg::Credit> take(std::uint64_t n);

 private:
  std::uint32_t uncredited_ = 0;
};

// The streams of one session. Each side (bit 31 of the id) may hold
// kMaxOpenStreams open at once; a stream leaves the table when it closes
// or is reset, and messages that come late on it are ignored.
class Mux {
 public:
  // Checks one Inner about to be sent or just received; a violation
  // changes nothing.
  [[nodiscard]] Result<std::optional<MuxEvent>> feed(const Inner& inner);
  [[nodiscard]] std::size_t open_count() const { return streams_.size(); }

 private:
  enum class Mode : std::uint8_t { Operation = 0, Attach = 1 };
  struct StreamState {
    Mode mode = Mode::Operation;
    bool head_seen = false;
    bool request_done = false;
    bool end_seen = false;
  };

  std::map<std::uint32_t, StreamState> streams_;  // the open ones
  std::array<std::uint32_t, 2> last_id_{};        // by bit 31 of the id: ids only rise
  std::array<std::size_t, 2> open_{};             // by bit 31 of the id
};

}  // namespace corvane::cloud::stream
