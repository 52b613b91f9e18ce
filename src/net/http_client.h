// The program's HTTP client: every outgoing HTTP request starts here.
//
//   auto http = net::client_builder(timeouts).build();
//   auto r = co_await http.send(net::Request::get(url));
//   if (!r) log(r.error().to_string()); else use(r->status, r->body);
//
// client_builder() starts from the connect and read time-outs it is given
// (start-up takes them from the settings); callers add an overall time
// limit, a User-Agent or a TLS hook and build. Every client sends
// "Accept: */*" unless the request sets Accept, no User-Agent unless one is
// set, follows up to 10 redirects, decodes gzip, deflate, brotli and zstd
// bodies, and takes proxies from the environment (http_proxy, https_proxy,
// no_proxy); a client built with no_redirects() hands every redirect to its
// caller as it came, one built direct() ignores the proxy variables. It speaks HTTP/1.1 only (TLS offers ALPN "http/1.1"), over
// Asio and OpenSSL, and keeps idle connections for reuse.
//
// Time-outs: the connect time-out bounds name lookup, TCP and TLS set-up;
// the read time-out bounds each wait for the next piece of the response
// (from the moment the request body has been sent, or the server starts to
// answer), so neither a slow upload nor a response that keeps arriving
// fails on it; the overall limit bounds the whole request, redirects and
// body included. Unset or zero means none.
//
// Redirects: 301, 302 and 303 turn a request other than GET or HEAD into a
// body-less GET; 307 and 308 repeat it. A redirect to another origin drops
// Authorization, Proxy-Authorization, Cookie, Host and every header marked
// sensitive; a redirect from https to http, or to another scheme, fails.
// Response::url is the address of the last hop without user name and
// password.
//
// Server certificates are checked against the system's roots (or what the
// TLS hook puts in their place) and must name the host. A client built with
// accept_any_server() checks neither, for one job only: fetching a CA
// certificate that the caller then compares with a pin before trusting it.
// Such a client must carry no credential. The server must still prove it
// holds the key of the certificate it sends.
//
// Threads: a client is a cheap handle; copies share one connection pool and
// any thread or task may use them. Its network work runs on a strand of the
// io_context of the first request's executor; that io_context must run
// until the client's last request is done and outlive the client.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "net/error.h"
#include "net/request.h"
#include "net/response.h"
#include "net/timeouts.h"
#include "net/tls_config.h"
#include "runtime/awaitable.h"

namespace corvane::net {

namespace detail {
class ClientCore;
}

struct ClientOptions {
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> read_timeout;
  std::optional<std::chrono::milliseconds> time_limit;  // per request, unless the request sets one
  std::optional<std::string> user_agent;
  TlsContextHook tls_hook;
  bool follow_redirects = true;
  bool use_proxy_env = true;
  bool verify_server = true;
};

class HttpClient;

class ClientBuilder {
 public:
  // No time-outs, no User-Agent.
  ClientBuilder() = default;

  ClientBuilder& connect_timeout(std::chrono::milliseconds d);  // zero: none
  ClientBuilder& read_timeout(std::chrono::milliseconds d);     // zero: none
  ClientBuilder& time_limit(std::chrono::milliseconds d);       // zero: none
  ClientBuilder& user_agent(std::string value);
  ClientBuilder& tls_hook(TlsContextHook hook);
  ClientBuilder& no_redirects();
  ClientBuilder& direct();  // connect without the environment's proxies
  ClientBuilder& accept_any_server();

  [[nodiscard]] const ClientOptions& options() const noexcept { return options_; }
  // Cannot fail: what may (the TLS context, made by the first https
  // request) fails that request.
  [[nodiscard]] HttpClient build() const;

 private:
  ClientOptions options_;
};

class HttpClient {
 public:
  // The whole response, body decoded.
  runtime::Awaitable<std::expected<Response, Error>> send(Request request) const;
  // Waits for the response head and hands out the body as it arrives.
  runtime::Awaitable<std::expected<ResponseStream, Error>> stream(Request request) const;
  // What it was built with.
  [[nodiscard]] const ClientOptions& options() const noexcept;

 private:
  friend class ClientBuilder;
  struct Impl;  // Asio stays in http_client.cpp
  explicit HttpClient(std::shared_ptr<Impl> impl) noexcept;
  static runtime::Awaitable<std::expected<ResponseStream, Error>> open(std::shared_ptr<detail::ClientCore> core,
                                                                       Request request);
  static runtime::Awaitable<std::expected<Response, Error>> collect(
      runtime::Awaitable<std::expected<ResponseStream, Error>> opening);

  std::shared_ptr<Impl> impl_;
};

// A builder with these time-outs (0: that time-out unset).
[[nodiscard]] ClientBuilder client_builder(const Timeouts& timeouts);

}  // namespace corvane::net
