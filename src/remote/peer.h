// Peer: who a remote is in error texts, and the turning of the HTTP
// client's, the TLS layer's and the WebSocket client's failures into
// RemoteErrors. Values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/error.h"
#include "net/http_url.h"
#include "net/ws_client.h"
#include "remote/remote_error.h"

namespace corvane::remote {

struct Peer {
  std::string name;        // the remote profile's name, or "profile@slug"
  std::string authority;   // "host:port", an IPv6 address in brackets; a device's slug
  std::string host;        // without brackets, empty when the URL has none; a device's slug
  std::uint16_t port = 0;  // 0 for a device

  // `url`'s host and its port, the scheme's default when it names none
  // (80 for http, 443 for https).
  [[nodiscard]] static Peer of(std::string_view profile, const net::HttpUrl& url);

  [[nodiscard]] RemoteError tls(std::string reason) const;   // Tls
  [[nodiscard]] RemoteError down(std::string reason) const;  // Down at this authority

  // A failure of a TLS handshake: TlsName when the certificate is not
  // valid for the host, Tls with the error's text otherwise.
  [[nodiscard]] RemoteError classify_tls(const net::Error& error) const;
  // A failed request or body read: the TLS failures as classify_tls, a
  // time-out as Timeout, anything else Down with the error's own text.
  [[nodiscard]] RemoteError classify_http(const net::Error& error) const;
  // A failed WebSocket dial: a refused upgrade with 401 is Auth.
  [[nodiscard]] RemoteError classify_ws(const net::WsError& error) const;

  friend bool operator==(const Peer&, const Peer&) = default;
};

}  // namespace corvane::remote
