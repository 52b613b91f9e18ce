// The relay socket of the program: the relay's WebSocket ("/ws" with
// "Authorization: Bearer <token>") over the net WebSocket client, with the
// TLS that the relay's HTTP side decides (none for a loopback http relay,
// the system's roots, or the pinned CA).
//
// A reader task on the dialling task's executor takes the relay's messages
// as they come and queues up to 64 of them (then it stops reading until the
// actor catches up), so that a receive which loses the actor's race takes
// nothing from the stream. Dropping the socket stops the reader and drops
// the connection without a close handshake.
#pragma once

#include <memory>

#include "cloud/relay/relay_http.h"
#include "cloud/relay/relay_socket.h"

namespace corvane::cloud {

class WsRelayDialer final : public RelayDialer {
 public:
  explicit WsRelayDialer(std::shared_ptr<RelayHttp> relay) : relay_(std::move(relay)) {}

  // Failures carry the TLS set-up's, the connection's or the upgrade's text;
  // an upgrade answered 401 is `unauthorized`.
  runtime::Awaitable<std::expected<std::unique_ptr<RelaySocket>, DialFailure>> dial(const RelayTarget& target,
                                                                                    const SessionToken& token) override;

 private:
  std::shared_ptr<RelayHttp> relay_;
};

}  // namespace corvane::cloud
