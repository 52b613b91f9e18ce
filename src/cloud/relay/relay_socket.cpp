/*
 * Turns a relay endpoint into the host, port and TLS choice that a dialer needs, and prints them
 * as a WebSocket URL.
 */
#include "cloud/relay/relay_socket.h"

#include <fmt/format.h>

namespace corvane::cloud {

std::string RelayTarget::url() const { return fmt::format("{}://{}:{}/ws", tls ? "wss" : "ws", host, port); }

std::expected<RelayTarget, std::string> relay_target(const config::Endpoint& endpoint) {
  const auto& url = endpoint.url();
  if (url.host().text.empty()) return std::unexpected(std::string("relay origin has no host"));
  std::optional<std::uint16_t> port = url.port();
  if (!port) {
    if (url.scheme() == "http") port = 80;
    if (url.scheme() == "https") port = 443;
  }
  if (!port) return std::unexpected(std::string("relay origin has no port"));
  return RelayTarget{.tls = endpoint.is_https(), .host = url.host().text, .port = *port};
}

}  // namespace corvane::cloud
