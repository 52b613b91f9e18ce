// The actor's view of its one WebSocket to the relay, and of dialling it,
// kept small so that tests script a relay and the program plugs in the
// real WebSocket client.
//
//   auto target = relay_target(config.endpoint);     // wss://host:443/ws
//   auto socket = co_await dialer.dial(*target, token);
//   co_await (*socket)->send(encode_to_relay(hello));
//   auto message = co_await (*socket)->receive();   // nullopt: the socket ended
//
// A socket is used by the actor's task alone, one send and one receive at
// a time. A receive that loses a race (the actor's live loop waits on
// several sources at once) takes nothing: the next receive sees the
// message. Dropping a socket drops the connection without a close
// handshake.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/secret.h"
#include "config/settings/remote_endpoint.h"
#include "runtime/awaitable.h"

namespace corvane::cloud {

// One WebSocket message: a binary one with its bytes, or any other kind
// (text, ping, pong, close), which the relay never sends.
struct RelayMessage {
  bool binary = true;
  std::vector<std::uint8_t> bytes;
};

class RelaySocket {
 public:
  virtual ~RelaySocket() = default;
  // Sends one binary message and flushes; false when the socket broke.
  virtual runtime::Awaitable<bool> send(std::vector<std::uint8_t> bytes) = 0;
  // The next message; nullopt at the end of the stream or on a transport
  // error.
  virtual runtime::Awaitable<std::optional<RelayMessage>> receive() = 0;
};

// Where the relay's WebSocket is: "ws" over plain TCP for a loopback http
// relay, "wss" over TLS for https.
struct RelayTarget {
  bool tls = false;
  std::string host;  // as the relay URL gives it
  std::uint16_t port = 0;

  // "wss://relay.example:443/ws".
  [[nodiscard]] std::string url() const;
  friend bool operator==(const RelayTarget&, const RelayTarget&) = default;
};

// The relay URL's host and port (the scheme's default when it has none);
// "relay origin has no host" or "relay origin has no port" otherwise.
[[nodiscard]] std::expected<RelayTarget, std::string> relay_target(const config::Endpoint& endpoint);

struct DialFailure {
  bool unauthorized = false;  // the upgrade was answered 401: the token is refused
  std::string message;        // the failing step's text otherwise
};

// Opens the WebSocket: resolves, connects, runs TLS with the relay's trust
// and the upgrade of GET /ws with "Authorization: Bearer <token>". It has
// no time limit of its own: the actor bounds the whole connection start.
class RelayDialer {
 public:
  virtual ~RelayDialer() = default;
  virtual runtime::Awaitable<std::expected<std::unique_ptr<RelaySocket>, DialFailure>> dial(
      const RelayTarget& target, const SessionToken& token) = 0;
};

}  // namespace corvane::cloud
