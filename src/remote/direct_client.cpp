#include "remote/direct_client.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "net/pinned_ca.h"
#include "runtime/timeout.h"

namespace corvane::remote {

namespace {

// Bytes 0-8, 10-31 and 127: what a header value cannot carry.
bool has_control(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 32 && u != '\t') || u == 127) return true;
  }
  return false;
}

}  // namespace

net::ClientBuilder http_builder(const net::Timeouts& http, const RemoteTimes& times) {
  net::ClientBuilder b = net::client_builder(http);
  b.connect_timeout(times.connect).direct().no_redirects();
  return b;
}

boost::asio::awaitable<std::expected<net::TlsConfig, RemoteError>> bootstrap_pinned(const Peer& peer,
                                                                                    const net::HttpUrl& endpoint,
                                                                                    const config::CaFingerprint& pin,
                                                                                    const net::Timeouts& http,
                                                                                    const RemoteTimes& times) {
  // This fetch trusts whatever answers, so it carries nothing of the user's:
  // what it brings is only believed once it matches the pin.
  const net::HttpClient fetcher = http_builder(http, times).accept_any_server().build();
  const auto url = endpoint.resolve("corvane-ca.crt");
  if (!url) co_return std::unexpected(peer.down("the endpoint has no URL for corvane-ca.crt"));
  // The whole fetch within the connect limit: a CA that trickles in is no
  // CA worth waiting for.
  const std::string want = pin.to_string();
  auto pinned = co_await net::fetch_pinned_ca(fetcher, url->serialize(), want, times.connect);
  if (pinned) co_return std::move(*pinned);
  using Kind = net::PinnedCaFailure::Kind;
  auto& failure = pinned.error();
  switch (failure.kind) {
    case Kind::Unreachable: co_return std::unexpected(peer.classify_http(*failure.error));
    case Kind::Status:
      co_return std::unexpected(peer.down("GET /corvane-ca.crt answered " + net::status_line(failure.status)));
    case Kind::NotPem: co_return std::unexpected(peer.tls("the server's /corvane-ca.crt is not a PEM certificate"));
    case Kind::Mismatch: co_return std::unexpected(RemoteError{RemoteError::TlsPin{peer.name, want, failure.got}});
    case Kind::Unusable: break;
  }
  co_return std::unexpected(peer.tls(failure.message));
}

boost::asio::awaitable<std::expected<DirectClient, RemoteError>> DirectClient::create(
    const config::RemoteProfile& profile, const net::Timeouts& http, const RemoteTimes& times) {
  const net::HttpUrl& base = profile.endpoint.url();
  Peer peer = Peer::of(profile.name, base);

  std::optional<net::TlsConfig> tls;
  if (const config::CaTrust* trust = profile.endpoint.trust()) {
    if (const config::CaFingerprint* pin = trust->pin()) {
      auto pinned = co_await bootstrap_pinned(peer, base, *pin, http, times);
      if (!pinned) co_return std::unexpected(std::move(pinned).error());
      tls = std::move(*pinned);
    } else {
      auto system = net::system_tls_config();
      if (!system) co_return std::unexpected(peer.tls(system.error().message));
      tls = std::move(*system);
    }
  }

  std::string cookie = "corvane_token=" + profile.token;
  if (has_control(cookie)) {
    co_return std::unexpected(RemoteError{
        RemoteError::Config{fmt::format("the token of remote profile '{}' can't be sent as a cookie", profile.name)}});
  }

  net::ClientBuilder builder = http_builder(http, times);
  if (tls) builder.tls_hook(net::trust_of(*tls));
  co_return DirectClient(std::move(peer), base, builder.build(), std::move(cookie), times, std::move(tls));
}

std::optional<net::HttpUrl> DirectClient::url(std::string_view reference) const { return base_.resolve(reference); }

net::Request DirectClient::request(std::string method, std::string_view reference) const {
  const auto target = url(reference);
  net::Request r = net::Request::make(std::move(method), target ? target->serialize() : std::string(reference));
  r.sensitive_header("Cookie", cookie_);
  return r;
}

boost::asio::awaitable<std::expected<net::WsConnection, RemoteError>> DirectClient::dial_inner() const {
  net::WsDial dial;
  dial.host = peer_.host;
  dial.port = peer_.port;
  dial.host_header = peer_.authority;
  dial.target = "/ws";
  dial.tls = tls_;
  dial.headers.add("Cookie", cookie_, true);
  auto ws = co_await net::WsConnection::dial(std::move(dial));
  if (!ws) co_return std::unexpected(peer_.classify_ws(ws.error()));
  co_return std::move(*ws);
}

boost::asio::awaitable<std::expected<net::WsConnection, RemoteError>> DirectClient::dial() const {
  auto ws = co_await runtime::timeout(times_.connect, dial_inner());
  if (!ws) co_return std::unexpected(RemoteError{RemoteError::Timeout{peer_.name, peer_.authority}});
  co_return std::move(*ws);
}

}  // namespace corvane::remote
