// WsStream: the bridge's connection to another machine's agent, one
// frontend message per text frame both ways. It hides how the machine is
// reached: a direct WebSocket to its "/ws" (DirectClient::dial), or a cloud
// stream of the attach operation.
//
//   auto remote = co_await remote::dial(client);
//   if (!remote) refuse(to_string(remote.error()));
//   co_await (*remote)->send_text(attach);
//   while (auto frame = co_await (*remote)->receive()) ...
//
// Threads: one task's strand; at most one receive and one send in flight at
// once (a receive may wait while a send or the close runs).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "cloud/sessions/cloud_stream.h"
#include "net/ws_client.h"
#include "remote/directory.h"
#include "remote/remote_error.h"
#include "runtime/awaitable.h"

namespace corvane::remote {

class WsStream {
 public:
  struct Frame {
    bool binary = false;
    std::string data;
  };

  virtual ~WsStream() = default;  // drops the connection as it is
  // The next data frame; none once the other side closed or the stream
  // ended; the failure's text when receiving broke off. Pings are answered
  // below and never show.
  virtual runtime::Awaitable<std::expected<std::optional<Frame>, std::string>> receive() = 0;
  virtual runtime::Awaitable<std::expected<void, std::string>> send_text(std::string text) = 0;
  // Ends the sending side: the close handshake of a WebSocket. Errors are
  // ignored; the caller bounds how long it may take.
  virtual runtime::Awaitable<void> close() = 0;
};

[[nodiscard]] std::unique_ptr<WsStream> direct_stream(net::WsConnection connection);
// An attach stream to a device: text records both ways; End, a closed
// queue or our close() end it; a Reset is the failure with its code's text.
[[nodiscard]] std::unique_ptr<WsStream> cloud_stream(std::shared_ptr<cloud::CloudStream> stream);

// Opens the target's stream: a direct remote within its dial limit
// (Timeout after it, DirectClient::dial's errors otherwise); a device's
// attach stream through Cloud Mode (its errors through from_cloud).
[[nodiscard]] runtime::Awaitable<std::expected<std::unique_ptr<WsStream>, RemoteError>> dial(const Client& client);

}  // namespace corvane::remote
