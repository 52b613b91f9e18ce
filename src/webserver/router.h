// The route table of the web server over plain requests: the request
// guards, the access-token check around every route, the slash-command
// list, the socket and event-stream routes (answered by the server, which
// owns the connection), the unknown-API answer and the client's files.
// Built once before the server listens and never changed; route() may be
// called from any thread at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/awaitable.h"
#include "webserver/http_message.h"
#include "webserver/request_guard.h"
#include "webserver/sign_in.h"

namespace corvane::webserver {

// What the server does with a routed request.
enum class Takeover {
  None,          // send `response`
  WebSocket,     // accept the upgrade at "/ws"; `response` holds extra headers
  NotifyStream,  // stream turn-end events; `response` holds extra headers
  Blocking,      // run `blocking` on the blocking pool and send its answer
                 // with `response`'s headers added
  Async,         // await `async` on the connection's task and send its
                 // answer with `response`'s headers added
  Events,        // stream `events` as server-sent events; `response` holds
                 // extra headers
  Proxy,         // "/r/…": another machine's file, passed through (its
                 // body, if any, streamed to it)
};

// The text of a server-sent event stream, one piece at a time (whole
// events or keep-alive comments), none once the stream is over. Used by
// one connection's task.
class EventFeed {
 public:
  virtual ~EventFeed() = default;
  virtual runtime::Awaitable<std::optional<std::string>> next() = 0;
};

struct Routed {
  Response response;
  Takeover takeover = Takeover::None;
  // Work that would stall the event loop (installing, the service
  // manager); it catches its own failures and always answers.
  std::function<Response()> blocking = {};
  // Work that waits on other tasks (the cloud actor); it always answers.
  std::function<runtime::Awaitable<Response>()> async = {};
  std::shared_ptr<EventFeed> events = {};
};

// A route of another part of the server: an answer, or none when the
// request is not its.
using RouteHandler = std::function<std::optional<Response>(const Request&)>;
// The same for routes that may hand their work to the blocking pool.
using RoutedHandler = std::function<std::optional<Routed>(const Request&)>;

struct RouterOptions {
  explicit RouterOptions(RequestGuard g) : guard(std::move(g)) {}
  RequestGuard guard;
  std::optional<std::string> token;
  bool tls = false;
  bool lasting_cookie = false;  // the token cookie outlives the browser (loopback)
  // The open sign-in links, and where the token lives in words for the
  // sign-in page; only with a token.
  std::shared_ptr<SignInCodes> sign_in;
  std::string token_where;
  bool sessions = false;       // session dependencies present: "/ws" serves sockets
  bool notifications = false;  // the turn-end stream exists
  RouteHandler conversations;  // "/api/conversations…"; only with sessions
  // "/api/settings", "/api/config…", "/api/pairing"; also in setup mode.
  RoutedHandler settings;
  std::uint64_t upload_body_limit = 0;  // "/api/uploads"
  RouteHandler uploads;                 // "/api/uploads…" and "/images/…"
  RouteHandler upload_head;             // refuses an upload from its head, before its body
  RouteHandler ca_cert;                 // "/corvane-ca.crt" under TLS, answered without the token
  // "/api/system/…" and the removed "/api/setup…" routes; also in setup mode.
  RoutedHandler system;
  RoutedHandler cloud;  // "/api/cloud/…"
};

// Largest request body outside the upload route.
inline constexpr std::uint64_t kBodyLimit = 1 << 20;

// Past the body cap: an API client gets the JSON error shape it reads,
// naming the cap.
[[nodiscard]] Response too_large(const Request& request, std::uint64_t limit);

class Router {
 public:
  explicit Router(RouterOptions options);

  [[nodiscard]] Routed route(const Request& request) const;
  // The answer to a request whose head alone refuses it, before any byte
  // of its body is read: the guards, the token, an upload's query, type or
  // declared length, a declared length over the route's cap. None: read
  // the body (if any) and route it.
  [[nodiscard]] std::optional<Response> check_head(const Request& head) const;
  // Whether the route can use a body at all: a state-changing request to
  // the API. Any other request is answered without reading its body.
  [[nodiscard]] static bool takes_body(const Request& head);
  // The token cookie on `response` when `request` brought the token in its
  // query, as route() adds it (for answers the server makes itself).
  void add_token_cookie(const Request& request, Response& response) const;
  // The body cap for a request whose header has been read.
  [[nodiscard]] std::uint64_t body_limit(const Request& head) const;
  // Added to every response: pages never hand the URL (and its token)
  // to other sites.
  static void add_common_headers(Response& response);

 private:
  [[nodiscard]] Routed route_inner(const Request& request) const;
  // A sign-in link or form: its answer, or none when the request is not one.
  [[nodiscard]] std::optional<Response> sign_in(const Request& request) const;
  [[nodiscard]] bool is_sign_in(const Request& request) const;
  // The answer to a request without the token: the sign-in page to a
  // person, else a bare 401.
  [[nodiscard]] Response refused(const Request& request) const;
  [[nodiscard]] std::string cookie() const;
  [[nodiscard]] std::optional<Response> guard(const Request& request) const;
  RouterOptions o_;
};

// 503 {"error":"setup required"}: the session routes before a
// configuration exists.
[[nodiscard]] Response setup_required();
// The JSON 404 of any unknown path under "/api/".
[[nodiscard]] Response api_not_found();
// The plain 405 of a routed path asked with another method; `allow` lists
// the methods it takes ("GET,HEAD").
[[nodiscard]] Response method_not_allowed(std::string allow);

}  // namespace corvane::webserver
