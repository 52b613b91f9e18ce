// The relay's plain HTTP(S) side and the TLS every connection to it uses:
// the token exchange, the sign-out, and certificate pinning. For a relay
// pinned by `ca: sha256:…` the relay's CA is fetched once over a connection
// that checks nothing and carries nothing of ours, kept only if it hashes to
// the pin, and from then on the only root trusted (until the program
// restarts); `ca: system` uses the system's roots; a loopback http relay
// gets no TLS. Shared by the cloud handle, the actor and the sign-in; any
// thread; the pinned configuration is made by one caller at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cloud/cloud_error.h"
#include "config/settings/remote_endpoint.h"
#include "net/error.h"
#include "net/timeouts.h"
#include "net/tls_config.h"
#include "runtime/async_mutex.h"
#include "runtime/awaitable.h"

namespace corvane::net {
class ClientBuilder;
}  // namespace corvane::net

namespace corvane::cloud {

inline constexpr std::chrono::seconds kLogoutLimit{5};

class RelayHttp {
 public:
  // `http`: the process-wide connect and read limits (general.http).
  RelayHttp(config::Endpoint endpoint, net::Timeouts http);

  [[nodiscard]] const config::Endpoint& endpoint() const { return endpoint_; }

  // None for a loopback http relay; the system's roots for `ca: system`
  // (built anew each call); the pinned configuration, fetched on first use.
  [[nodiscard]] runtime::Awaitable<std::expected<std::optional<net::TlsConfig>, CloudError>> tls_config();

  [[nodiscard]] runtime::Awaitable<std::expected<std::string, CloudError>> redeem_token(std::string code,
                                                                                        std::string verifier);
  [[nodiscard]] runtime::Awaitable<std::expected<void, CloudError>> logout_post(std::string token);

 private:
  [[nodiscard]] runtime::Awaitable<std::expected<net::TlsConfig, CloudError>> pinned_ca(std::string pin);
  [[nodiscard]] net::ClientBuilder builder(const std::optional<net::TlsConfig>& tls) const;

  config::Endpoint endpoint_;
  net::Timeouts http_;
  runtime::AsyncMutex pinning_;           // one pinned_ca at a time
  std::optional<net::TlsConfig> pinned_;  // filled once; guarded by pinning_
};

// The error's text, then ": " and each cause's text in turn.
[[nodiscard]] std::string describe_error(const net::Error& error);

}  // namespace corvane::cloud
