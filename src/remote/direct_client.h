// DirectClient: how this program talks to another machine's agent named by
// a remote profile of config.yaml, over HTTPS and secure WebSockets (or
// plain HTTP to a loopback host).
//
// Building one (DirectClient::create), in order:
//   1. the Peer of the profile's URL;
//   2. the TLS trust: none for http; the system's roots for `ca: system`;
//      for a `ca: sha256:...` pin, bootstrap_pinned: GET "corvane-ca.crt"
//      of the endpoint from a client that checks no certificate and sends
//      no credential, the first PEM certificate of the answer, its SHA-256
//      compared with the pin, and then trust in that CA alone;
//   3. the cookie "corvane_token={token}", refused when the token holds a
//      control character other than tab;
//   4. the HTTP client: general.http's limits, the connect limit replaced
//      by RemoteTimes::connect, no proxy, no redirect ever followed (a
//      redirect comes back to the caller, so the cookie never goes where it
//      points), the trust of step 2.
// Every request made with request() carries the cookie and nothing else of
// the user's; dial() opens "/ws" at the peer's authority with the cookie.
//
// Threads: a DirectClient is immutable once built; copies share the HTTP
// client's connections and the TLS configuration, and any task may use
// them at once. create() and dial() run on the caller's task.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/profiles/remote_profile.h"
#include "net/http_client.h"
#include "net/http_url.h"
#include "net/timeouts.h"
#include "net/tls_config.h"
#include "net/ws_client.h"
#include "remote/peer.h"
#include "remote/remote_error.h"
#include "runtime/awaitable.h"

namespace corvane::remote {

struct RemoteTimes {
  // The bridge's wait for a remote's first replies.
  std::chrono::milliseconds handshake{std::chrono::seconds(10)};
  // The HTTP client's connect limit, and the limit of a whole WebSocket dial.
  std::chrono::milliseconds connect{std::chrono::seconds(20)};
};

// The builder every client of this layer starts from (step 4 without the
// trust): `http` are general.http's limits.
[[nodiscard]] net::ClientBuilder http_builder(const net::Timeouts& http, const RemoteTimes& times);

// Step 2 for a pin: the TLS configuration that trusts the remote's CA
// alone, once its fingerprint matched `pin`. Down for a status outside
// 200-299 ("GET /corvane-ca.crt answered 404 Not Found"), Tls for an answer
// without a PEM certificate, TlsPin for another CA, classify_http for a
// failed request.
[[nodiscard]] runtime::Awaitable<std::expected<net::TlsConfig, RemoteError>> bootstrap_pinned(
    const Peer& peer, const net::HttpUrl& endpoint, const config::CaFingerprint& pin, const net::Timeouts& http,
    const RemoteTimes& times);

class DirectClient {
 public:
  [[nodiscard]] static runtime::Awaitable<std::expected<DirectClient, RemoteError>> create(
      const config::RemoteProfile& profile, const net::Timeouts& http, const RemoteTimes& times);

  [[nodiscard]] const Peer& peer() const { return peer_; }
  [[nodiscard]] const net::HttpUrl& base_url() const { return base_; }
  [[nodiscard]] const net::HttpClient& http() const { return http_; }
  [[nodiscard]] const RemoteTimes& times() const { return times_; }

  // `reference` resolved against the profile's URL ("api/conversations",
  // "/images/x.png"); none when it gives no http(s) URL.
  [[nodiscard]] std::optional<net::HttpUrl> url(std::string_view reference) const;
  // A request to url(reference) with the cookie (a sensitive header). A
  // reference that does not resolve makes a request the client refuses.
  [[nodiscard]] net::Request request(std::string method, std::string_view reference) const;

  // The WebSocket "ws(s)://{authority}/ws" with the cookie; Auth when the
  // remote refuses the token, Down, Tls or TlsName otherwise. Unbounded:
  // dial() is the same within RemoteTimes::connect (Timeout after).
  [[nodiscard]] runtime::Awaitable<std::expected<net::WsConnection, RemoteError>> dial_inner() const;
  [[nodiscard]] runtime::Awaitable<std::expected<net::WsConnection, RemoteError>> dial() const;

 private:
  DirectClient(Peer peer, net::HttpUrl base, net::HttpClient http, std::string cookie, RemoteTimes times,
               std::optional<net::TlsConfig> tls)
      : peer_(std::move(peer)), base_(std::move(base)), http_(std::move(http)), cookie_(std::move(cookie)),
        times_(times), tls_(std::move(tls)) {}

  Peer peer_;
  net::HttpUrl base_;
  net::HttpClient http_;
  std::string cookie_;  // "corvane_token=..."
  RemoteTimes times_;
  std::optional<net::TlsConfig> tls_;  // https only
};

}  // namespace corvane::remote
