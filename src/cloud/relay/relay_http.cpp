/*
 * Makes the relay's token and logout requests and settles which TLS trust they use. Both calls
 * resolve their path under the endpoint's URL, obtain the trust through tls_config and build a
 * client for that one request. With a pinned fingerprint, the first call fetches the CA and later
 * ones reuse it from pinned_, which the pinning_ lock guards. Failures of all kinds come back as
 * relay errors with a text.
 */
#include "cloud/relay/relay_http.h"

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "cloud/secret.h"
#include "net/http_client.h"
#include "net/pinned_ca.h"
#include "net/timeouts.h"
#include "runtime/timeout.h"
#include "util/json/tree_parse.h"

namespace corvane::cloud {
namespace {

std::unexpected<CloudError> relay_error(std::string text) {
  return std::unexpected(CloudError{CloudError::Relay{std::move(text)}});
}

}  // namespace

std::string describe_error(const net::Error& error) { return error.to_string(); }

RelayHttp::RelayHttp(config::Endpoint endpoint, net::Timeouts http) : endpoint_(std::move(endpoint)), http_(http) {}

// Without a TLS config no trust hook is set, and the client keeps the builder's defaults.
net::ClientBuilder RelayHttp::builder(const std::optional<net::TlsConfig>& tls) const {
  net::ClientBuilder b = net::client_builder(http_);
  if (tls) b.tls_hook(net::trust_of(*tls));
  return b;
}

runtime::Awaitable<std::expected<net::TlsConfig, CloudError>> RelayHttp::pinned_ca(std::string pin) {
  // This fetch trusts whatever answers, so it carries nothing of ours: what
  // it brings is believed only once it hashes to the pin.
  const net::HttpClient fetcher = net::client_builder(http_).accept_any_server().no_redirects().build();
  const auto url = endpoint_.url().resolve("corvane-ca.crt");
  if (!url) co_return relay_error("the relay URL has no place for corvane-ca.crt");
  // The whole fetch within the connect and read limits together (30 s
  // when none is set): a CA that trickles in is no CA worth waiting for.
  const std::uint64_t secs = http_.connect_secs + http_.read_secs;
  // Connect and read limits of 10 s each give 20000 ms; two zeros give 30000 ms, so the fetch is
  // never unbounded.
  const auto limit = std::chrono::milliseconds(1000 * (secs > 0 ? secs : 30));
  auto pinned = co_await net::fetch_pinned_ca(fetcher, url->serialize(), pin, limit);
  if (pinned) co_return std::move(*pinned);
  using Kind = net::PinnedCaFailure::Kind;
  auto& failure = pinned.error();
  // Gives each kind of failure its own text; Unusable leaves the switch and passes on the fetch's
  // own message.
  switch (failure.kind) {
    case Kind::Unreachable: co_return relay_error(failure.error->message);
    case Kind::Status: co_return relay_error("CA fetch answered " + net::status_line(failure.status));
    case Kind::NotPem: co_return relay_error("the server CA is not a PEM certificate");
    case Kind::Mismatch: co_return relay_error("CA pin mismatch");
    case Kind::Unusable: break;
  }
  co_return relay_error(failure.message);
}

// Three cases: an endpoint without trust settings yields an empty optional, trust without a pin
// yields the system's store, and a pin yields the CA that matches it.
runtime::Awaitable<std::expected<std::optional<net::TlsConfig>, CloudError>> RelayHttp::tls_config() {
  const config::CaTrust* trust = endpoint_.trust();
  if (trust == nullptr) co_return std::optional<net::TlsConfig>{};
  const config::CaFingerprint* pin = trust->pin();
  if (pin == nullptr) {
    auto system = net::system_tls_config();
    if (!system) co_return relay_error(system.error().message);
    co_return std::optional<net::TlsConfig>(std::move(*system));
  }
  // Held across the fetch, so that callers arriving together wait and then find pinned_ filled
  // instead of each fetching the CA.
  auto held = co_await pinning_.lock();
  if (!pinned_) {
    auto made = co_await pinned_ca(pin->to_string());
    if (!made) co_return std::unexpected(std::move(made).error());  // the next caller tries again
    pinned_ = std::move(*made);
  }
  // Hands out a copy, so the kept config remains for later calls.
  co_return std::optional<net::TlsConfig>(*pinned_);
}

// The strings are taken by value because the coroutine may be suspended in the CA fetch before it
// uses them.
runtime::Awaitable<std::expected<std::string, CloudError>> RelayHttp::redeem_token(std::string code,
                                                                                   std::string verifier) {
  const auto url = endpoint_.url().resolve("token");
  if (!url) co_return relay_error("the relay URL has no place for token");
  auto tls = co_await tls_config();
  if (!tls) co_return std::unexpected(std::move(tls).error());
  const net::HttpClient client = builder(*tls).build();
  nlohmann::ordered_json body;
  body["code"] = std::move(code);
  body["code_verifier"] = std::move(verifier);
  // The reply may be at most 64 KiB, or 65536 bytes.
  auto answer = co_await client.send(
      net::Request::post(url->serialize(), body.dump()).header("Content-Type", "application/json").max_body(64 * 1024));
  if (!answer) co_return relay_error(describe_error(answer.error()));
  if (answer->status < 200 || answer->status > 299) {
    co_return relay_error("token endpoint answered " + net::status_line(answer->status));
  }
  // The parsed tree holds its own strings, so the raw body can be wiped at once, ahead of the
  // returns below.
  auto reply = util::json::parse_tree(answer->body);
  wipe(answer->body);
  if (reply.is_discarded()) co_return relay_error("error decoding response body: the token reply is not JSON");
  // The order matters: operator[] throws on JSON such as an array and would add a null member for
  // a missing key, so both are ruled out before the type is checked.
  if (!reply.is_object() || !reply.contains("token") || !reply["token"].is_string()) {
    co_return relay_error("no token in reply");
  }
  // Moved out, so that no copy stays behind in the parsed reply.
  std::string token = std::move(reply["token"].get_ref<std::string&>());
  co_return token;
}

runtime::Awaitable<std::expected<void, CloudError>> RelayHttp::logout_post(std::string token) {
  const auto url = endpoint_.url().resolve("logout");
  if (!url) co_return relay_error("the relay URL has no place for logout");
  auto tls = co_await tls_config();
  if (!tls) co_return std::unexpected(std::move(tls).error());
  const net::HttpClient client = builder(*tls).build();
  net::Request request = net::Request::make("POST", url->serialize());
  request.sensitive_header("Authorization", "Bearer " + token);  // wiped with the request
  // The header text was built as a new string, so the request does not depend on this copy, which
  // need not outlive the wait.
  wipe(token);
  // One limit covers the whole exchange. An empty outer result means it ran out; the inner one
  // carries the client's own error.
  auto answer = co_await runtime::timeout(kLogoutLimit, client.send(std::move(request)));
  if (!answer) co_return relay_error("relay /logout timed out");
  if (!*answer) co_return relay_error(describe_error(answer->error()));
  // Any status from 200 to 299 counts as done, and the body is not looked at.
  if ((*answer)->status < 200 || (*answer)->status > 299) {
    co_return relay_error("relay /logout answered " + net::status_line((*answer)->status));
  }
  co_return std::expected<void, CloudError>{};
}

}  // namespace corvane::cloud
