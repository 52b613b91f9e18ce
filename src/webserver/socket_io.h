// The two halves of a message connection as the socket session sees them:
// a source of frames and a sink that sends one frame at a time and closes.
// The server's WebSocket gives one pair; a peer device's stream can give
// another, and the session code is the same for both.
//
// Threads: a source has at most one next() in flight, a sink one send.
// The session runs both on the connection's one strand.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "runtime/awaitable.h"
#include "util/utf8.h"

namespace corvane::webserver {

struct SocketFrame {
  enum class Kind { Text, Binary };
  Kind kind = Kind::Text;
  std::string data;
};

// The frame of one message a WebSocket read gave, or none when the message
// breaks the protocol and ends the connection: a text that is not UTF-8
// (Beast lets one through when its last fragment is empty and the one
// before it ends inside a character).
[[nodiscard]] inline std::optional<SocketFrame> socket_frame(bool text, std::string data) {
  if (text && !util::is_valid_utf8(data)) return std::nullopt;
  return SocketFrame{text ? SocketFrame::Kind::Text : SocketFrame::Kind::Binary, std::move(data)};
}

class SocketSource {
 public:
  virtual ~SocketSource() = default;
  // The next data frame; none once the peer closed or the read failed.
  // Pings and pongs are answered below and never show here.
  virtual runtime::Awaitable<std::optional<SocketFrame>> next() = 0;
};

class SocketSink {
 public:
  virtual ~SocketSink() = default;
  // False when the frame could not be sent (the peer is gone).
  virtual runtime::Awaitable<bool> send_text(std::string text) = 0;
  virtual runtime::Awaitable<bool> send_ping() = 0;
  // Sends the close frame; errors are ignored.
  virtual runtime::Awaitable<void> close() = 0;
  // Drops the connection at once, without a close frame: a send that has
  // stalled then ends with an error.
  virtual void abandon() = 0;
};

}  // namespace corvane::webserver
