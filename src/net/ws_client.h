// The client side of one WebSocket connection, plain or over TLS:
//
//   auto ws = co_await net::WsConnection::dial({.host = "10.0.0.5", .port = 7823,
//                                              .host_header = "10.0.0.5:7823", .target = "/ws",
//                                              .tls = config, .headers = cookie});
//   if (!ws) ...;                                   // WsError: which step failed
//   co_await ws->send_text(R"({"type":"attach"})");
//   auto msg = co_await ws->receive();              // a text, or nullopt once closed
//
// dial() connects to each address the host resolves to in turn, runs the
// TLS handshake with the configuration given (SNI for a host name; the
// certificate must name the host, whatever the configuration trusts) and
// the upgrade with the extra headers. It has no time limit of its own:
// the caller bounds it (cancelling the awaiting task stops it).
//
// Threads: a connection is used by one task at a time, with at most one
// receive and one send in flight; it may be moved between tasks between
// calls. Its network work runs on the executor of the task that dialled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "net/headers.h"
#include "net/tls_config.h"
#include "runtime/awaitable.h"

namespace corvane::net {

struct WsDial {
  std::string host;  // a name or an address, IPv6 without brackets
  std::uint16_t port = 0;
  std::string host_header;  // the Host header: the URL's authority
  std::string target = "/";
  std::optional<TlsConfig> tls;  // none: plain TCP
  Headers headers;               // added to the upgrade request
  // A longer incoming message ends the connection with Transport.
  std::size_t max_message_bytes = std::size_t{64} << 20;
};

struct WsError {
  enum class Code {
    Connect,    // no address, or none of them took the connection
    Tls,        // the TLS handshake failed (a refused certificate among others)
    TlsName,    // the certificate is not valid for the host
    Refused,    // the server answered the upgrade with another status
    Handshake,  // the upgrade failed otherwise
    Transport,  // sending or receiving broke off
  };
  Code code;
  std::string message;
  int status = 0;  // Refused: the status the server answered with
};

// One data message: text, or binary bytes (held in a string).
struct WsMessage {
  bool binary = false;
  std::string data;
};

class WsConnection {
 public:
  [[nodiscard]] static runtime::Awaitable<std::expected<WsConnection, WsError>> dial(WsDial dial);

  WsConnection(WsConnection&&) noexcept;
  WsConnection& operator=(WsConnection&&) noexcept;
  ~WsConnection();  // drops the connection without a close handshake

  runtime::Awaitable<std::expected<void, WsError>> send_text(std::string text);
  runtime::Awaitable<std::expected<void, WsError>> send_binary(std::string bytes);
  // The next text message (binary ones are passed over); nullopt once the
  // server has closed the connection.
  runtime::Awaitable<std::expected<std::optional<std::string>, WsError>> receive();
  // The next message of either kind; nullopt once the server has closed
  // the connection. Control frames are answered inside and not shown.
  runtime::Awaitable<std::expected<std::optional<WsMessage>, WsError>> receive_message();
  // The close handshake; the connection is done afterwards either way.
  runtime::Awaitable<void> close();

  struct Impl;  // the stream, plain or TLS (ws_client.cpp)

 private:
  explicit WsConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::net
