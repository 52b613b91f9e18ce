/*
 * Decides what happens to each request, in two passes over the same rules. check_head looks at the
 * head alone and can refuse before the body is read; route then repeats the guard and the token
 * check on the whole request, because only it may spend a sign-in link or read the sign-in form.
 * Requests that get through go to route_inner, which picks the first handler that answers, or
 * names a takeover for work the server does itself. All of it only reads the options fixed at
 * construction.
 */
#include "webserver/router.h"

#include <charconv>

#include <fmt/format.h>

#include "remote/proxy.h"
#include "ui/slash_commands.h"
#include "util/text.h"
#include "webserver/access_token.h"
#include "webserver/client_files.h"

namespace corvane::webserver {

Response method_not_allowed(std::string allow) {
  Response r;
  r.status = 405;
  r.set("Allow", std::move(allow));
  return r;
}

Response setup_required() { return Response::json(503, R"({"error":"setup required"})"); }
Response api_not_found() { return Response::json(404, R"({"error":"not found"})"); }

Router::Router(RouterOptions options) : o_(std::move(options)) {}

void Router::add_common_headers(Response& response) {
  response.set("Referrer-Policy", "no-referrer");
  response.set("X-Content-Type-Options", "nosniff");
}

std::uint64_t Router::body_limit(const Request& head) const {
  // An upload to another machine: that machine's limit decides.
  if (remote::is_proxy_path(head.path())) return UINT64_MAX;
  // Only the exact path gets the larger cap, and only when one is set: "/api/uploads/x", or a
  // limit of 0, falls to kBodyLimit.
  if (head.path() == "/api/uploads" && o_.upload_body_limit > 0) return o_.upload_body_limit;
  if (head.path() == kSignInPath) return kSignInBodyLimit;
  return kBodyLimit;
}

Response too_large(const Request& request, std::uint64_t limit) {
  if (!request.path().starts_with("/api/")) return Response::text(413, "request body too large");
  // The doubled braces are fmt's escape for literal ones, so a limit of 1048576 gives
  // {"error":"request body too large (the limit is 1048576 bytes)"}.
  return Response::json(413, fmt::format("{{\"error\":\"request body too large (the limit is {} bytes)\"}}", limit));
}

bool Router::takes_body(const Request& head) {
  // The sign-in form lies outside "/api/", so without this line its body would not be read and no
  // token could match.
  if (head.method == "POST" && head.path() == kSignInPath) return true;
  return changes_state(head.method) && (head.path().starts_with("/api/") || remote::is_proxy_path(head.path()));
}

std::optional<Response> Router::guard(const Request& request) const {
  // Our pages send no referrer, so the sign-in form comes with the opaque
  // "Origin: null"; that form only sets the cookie for one who knows the
  // token, so it passes as if it named no origin (a named foreign one does not).
  const auto origin = request.header("Origin");
  if (request.method == "POST" && request.path() == kSignInPath && origin && *origin == "null") {
    Request bare{request.method, request.target, {}, {}};
    for (const auto& h : request.headers) {
      // Header names have no case in HTTP, so "origin" must be dropped as well. The Host stays in
      // the copy and is still checked.
      if (!util::iequals_ascii(h.name, "Origin")) bare.headers.push_back(h);
    }
    return o_.guard.check(bare);
  }
  return o_.guard.check(request);
}

// Reads the token unconditionally, so callers must first know that one is set.
std::string Router::cookie() const { return token_cookie(*o_.token, o_.tls, o_.lasting_cookie); }

// Tells a sign-in attempt by its form only and spends nothing, which lets check_head ask it before
// route does. A GET of the sign-in path is not one and needs the token like any other page.
bool Router::is_sign_in(const Request& request) const {
  if (!o_.token || !o_.sign_in) return false;
  if (request.path() == kSignInPath) return request.method == "POST";
  return request.path() == "/" && request.method == "GET" && once_value(request).has_value();
}

std::optional<Response> Router::sign_in(const Request& request) const {
  if (!is_sign_in(request)) return std::nullopt;
  if (request.method == "POST") {
    const auto given = form_token(request.body);
    // The comparison takes the same time wherever the texts differ, so timing does not tell how
    // much of a guess was right.
    if (given && constant_time_equal(*given, *o_.token)) return signed_in(cookie());
    return sign_in_page(401, o_.token_where, "That is not the access token of this server.");
  }
  // Redeeming uses the link up, so it must happen once per request, here and not in check_head.
  // is_sign_in has already found the value read here.
  if (o_.sign_in->redeem(*once_value(request))) return signed_in(cookie());
  // A used or unknown link: the cookie may still let the page in.
  if (check_token(request, *o_.token) != TokenCheck::Refused) return std::nullopt;
  return sign_in_page(401, o_.token_where, "This sign-in link has been used or has expired.");
}

Response Router::refused(const Request& request) const {
  if (o_.sign_in && wants_page(request)) return sign_in_page(401, o_.token_where);
  return unauthorized();
}

std::optional<Response> Router::check_head(const Request& head) const {
  if (auto refused = guard(head)) return refused;
  const bool ca = o_.tls && o_.ca_cert && head.path() == "/corvane-ca.crt" && head.method == "GET";
  // A sign-in attempt passes without the token, since its proof is in the body or in a link that
  // only route may redeem.
  if (!ca && o_.token && !is_sign_in(head) && check_token(head, *o_.token) == TokenCheck::Refused) return refused(head);
  if (o_.upload_head) {
    // Asked about every request that got this far, so the handler itself must return none for
    // those that are not uploads.
    if (auto refused = o_.upload_head(head)) return refused;
  }
  if (auto length = head.header("Content-Length"); length && takes_body(head)) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    // The parser has already refused a length that is no number.
    if (ec == std::errc() && end == length->data() + length->size() && n > body_limit(head)) {
      return too_large(head, body_limit(head));
    }
  }
  return std::nullopt;
}

void Router::add_token_cookie(const Request& request, Response& response) const {
  if (o_.token && check_token(request, *o_.token) == TokenCheck::FromQuery) {
    response.set("Set-Cookie", cookie());
  }
}

Routed Router::route(const Request& request) const {
  if (auto refused = guard(request)) return {std::move(*refused), Takeover::None};
  // The CA is what a new device needs before it can trust us: no token.
  if (o_.tls && o_.ca_cert && request.path() == "/corvane-ca.crt" && request.method == "GET") {
    // If the handler has no certificate to give, the request goes on and needs the token after
    // all.
    if (auto answer = o_.ca_cert(request)) return {std::move(*answer), Takeover::None};
  }
  // Has to precede the token check, which would refuse a visitor who is only now signing in.
  if (auto answer = sign_in(request)) return {std::move(*answer), Takeover::None};
  bool set_cookie = false;
  if (o_.token) {
    const auto check = check_token(request, *o_.token);
    if (check == TokenCheck::Refused) return {refused(request), Takeover::None};
    set_cookie = check == TokenCheck::FromQuery;
  }
  Routed routed = route_inner(request);
  // Set on takeovers as well: the server adds these headers to the answer it makes later.
  if (set_cookie) routed.response.set("Set-Cookie", cookie());
  return routed;
}

Routed Router::route_inner(const Request& request) const {
  const std::string_view path = request.path();
  // HEAD is routed as GET throughout.
  const bool get = request.method == "GET" || request.method == "HEAD";
  if (path == "/commands") {
    if (!get) return {method_not_allowed("GET,HEAD"), Takeover::None};
    return {Response::json(200, ui::write_commands(ui::builtin_commands())), Takeover::None};
  }
  if (path == "/ws") {
    if (!get) return {method_not_allowed("GET,HEAD"), Takeover::None};
    // Asked before the upgrade test, so in setup mode even a plain GET of "/ws" is told that setup
    // is required, not 426.
    if (!o_.sessions) return {setup_required(), Takeover::None};
    if (!is_websocket_upgrade(request)) return {Response::text(426, "expected a WebSocket upgrade"), Takeover::None};
    return {Response{}, Takeover::WebSocket};
  }
  if (remote::is_proxy_path(path)) return {Response{}, Takeover::Proxy};
  if (o_.uploads) {
    // Stored files and cached images are looked up and opened on disk:
    // that is blocking-pool work, not the event loop's.
    if (path.starts_with("/api/uploads/") || path.starts_with("/images/")) {
      // The job runs later on another thread, so it holds its own copies of the handler and the
      // request instead of references to this call.
      return {Response{}, Takeover::Blocking, [uploads = o_.uploads, request] {
                if (auto answer = uploads(request)) return std::move(*answer);
                return request.path().starts_with("/api/") ? api_not_found() : static_handler(request.path());
              }};
    }
    // The other upload paths, such as "/api/uploads" itself, are answered in place; none lets the
    // routes below try.
    if (auto answer = o_.uploads(request)) return {std::move(*answer), Takeover::None};
  }
  if (path.starts_with("/api/")) {
    // If either the sessions or the stream is absent, the path is treated as any other API path
    // and can end in the JSON 404.
    if (o_.sessions && path == "/api/notify/stream" && o_.notifications) {
      if (!get) return {method_not_allowed("GET,HEAD"), Takeover::None};
      return {Response{}, Takeover::NotifyStream};
    }
    if (o_.system) {
      if (auto routed = o_.system(request)) return std::move(*routed);
    }
    if (o_.settings) {
      if (auto routed = o_.settings(request)) return std::move(*routed);
    }
    if (o_.sessions && o_.conversations) {
      if (auto answer = o_.conversations(request)) return {std::move(*answer), Takeover::None};
    }
    if (o_.cloud) {
      if (auto routed = o_.cloud(request)) return std::move(*routed);
    }
    // Stops unknown API paths here, so that a program never gets the client's HTML page for a
    // mistyped route.
    return {api_not_found(), Takeover::None};
  }
  return {static_handler(path), Takeover::None};
}

}  // namespace corvane::webserver
