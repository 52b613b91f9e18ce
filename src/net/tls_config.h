// TLS settings for outgoing connections, on OpenSSL.
//
// system_tls_config() is the client configuration of connections that are
// not made through HttpClient (WebSocket clients): TLS 1.3 and 1.2, server
// certificates checked against the operating system's trusted roots, no
// client certificate. It does not know the host: a connection sets the name
// to check (SSL_set1_host) and the SNI name itself.
//
// A TlsContextHook lets an HttpClient's caller verify servers itself (a
// pinned CA): it is handed the client's SSL_CTX once, before the client's
// first handshake (every connection of the client then uses that context),
// and may replace the trust store or add a verify callback. The client
// keeps checking the host name against the certificate whatever the hook
// does. A hook that fails ends the request with Error::Code::Tls and its
// text, and is tried again by the next https request. Hooks run on the
// client's network thread and must not block.
//
// TlsConfig copies share one SSL_CTX (reference counted); any thread may use
// them once built, as OpenSSL allows for a context that is no longer changed.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "net/error.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace corvane::net {

using TlsContextHook = std::function<std::expected<void, std::string>(ssl_ctx_st* ctx)>;

class TlsConfig {
 public:
  [[nodiscard]] ssl_ctx_st* native_handle() const noexcept { return ctx_.get(); }

 private:
  friend std::expected<TlsConfig, Error> system_tls_config();
  friend std::expected<TlsConfig, Error> pinned_tls_config(std::span<const unsigned char> ca_der);
  explicit TlsConfig(std::shared_ptr<ssl_ctx_st> ctx) noexcept : ctx_(std::move(ctx)) {}
  std::shared_ptr<ssl_ctx_st> ctx_;
};

// Fails (Error::Code::Tls, OpenSSL's text) only when OpenSSL cannot make the
// context, offer those versions or load the system roots.
[[nodiscard]] std::expected<TlsConfig, Error> system_tls_config();

// The same versions, trusting the one CA certificate `ca_der` (DER) and
// never the system's roots: a server's certificate must chain to it, be
// valid now and name the host. Fails (Tls) when the bytes are no
// certificate or cannot be a trust anchor.
[[nodiscard]] std::expected<TlsConfig, Error> pinned_tls_config(std::span<const unsigned char> ca_der);

// A TLS hook that gives an HttpClient the trust of `config`: its store of
// trusted certificates replaces the client's (the system's roots).
[[nodiscard]] TlsContextHook trust_of(TlsConfig config);

}  // namespace corvane::net
