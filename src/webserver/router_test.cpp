/*
 * Drives Router without a network: each test builds a RouterOptions, moves it into a router and
 * looks at the answer or the takeover that comes back. Together the tests pin the order of the
 * checks, with the Host and Origin guard first, then sign-in and token, then the routes. They also
 * pin what each step leaves behind, such as the cookie or a spent link. check_head is tested
 * beside route, since both must agree on who is refused before a body is read.
 */
#include "webserver/router.h"

#include <gtest/gtest.h>

#include "ui/slash_commands.h"
#include "webserver/assets/assets.h"

namespace corvane::webserver {
namespace {

// Puts Host first and the extra headers after it; tests that forge the Host rely on this and
// overwrite headers[0].
Request get(std::string target, std::vector<Header> extra = {}) {
  Request r{"GET", std::move(target), {{"Host", "127.0.0.1:7823"}}, {}};
  for (auto& h : extra) r.headers.push_back(std::move(h));
  return r;
}

// A loopback server with no handlers, no TLS and no sign-in store; each test adds just what it
// needs before the router takes the options.
RouterOptions options(bool sessions, std::optional<std::string> token = {}) {
  RouterOptions o(RequestGuard({"127.0.0.1", 7823, false}, {}, false));
  o.sessions = sessions;
  o.token = std::move(token);
  return o;
}

const std::vector<Header> kUpgrade{{"Connection", "Upgrade"}, {"Upgrade", "websocket"}};

TEST(Router, PagesCommandsAndTheUnknownApi) {
  const Router router(options(false));
  auto page = router.route(get("/settings")).response;
  EXPECT_EQ(page.status, 200u);
  // The built client's page when it is embedded, else the stub page.
  if (assets::Assets::embedded().get("index.html")) {
    EXPECT_EQ(page.header("Content-Type"), "text/html");
    EXPECT_NE(page.body.find("<title>Corvane</title>"), std::string::npos);
  } else {
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<title>Corvane — Web UI not built</title>"), std::string::npos);
    EXPECT_NE(page.body.find("<h1>Corvane — Web UI not built</h1>"), std::string::npos);
  }
  // "/settings" is no file: the client's own page paths get the same page as "/".
  EXPECT_EQ(router.route(get("/")).response.body, page.body);

  auto commands = router.route(get("/commands")).response;
  EXPECT_EQ(commands.status, 200u);
  EXPECT_EQ(commands.header("Content-Type"), "application/json");
  EXPECT_EQ(commands.body, ui::write_commands(ui::builtin_commands()));
  Request post = get("/commands");
  post.method = "POST";
  // The POST names no Origin, so it passes the guard and it is the route that refuses the method.
  EXPECT_EQ(router.route(post).response.status, 405u);

  // Two dots are refused anywhere in a path, even inside a name as in "/a..b", instead of falling
  // back to the client's page.
  for (const char* dotted : {"/x/../index.html", "/a..b"}) {
    auto r = router.route(get(dotted)).response;
    EXPECT_EQ(r.status, 404u) << dotted;
    EXPECT_EQ(r.body, "not found");
  }
  // Without a configuration the session routes are the unknown API and
  // the socket is refused.
  for (const char* api : {"/api/conversations", "/api/notify/stream", "/api/nope"}) {
    auto r = router.route(get(api)).response;
    EXPECT_EQ(r.status, 404u) << api;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  auto ws = router.route(get("/ws", kUpgrade));
  EXPECT_EQ(ws.takeover, Takeover::None);
  // A proper upgrade still gets 503, because the missing sessions are noticed before the upgrade
  // headers are looked at.
  EXPECT_EQ(ws.response.status, 503u);
  EXPECT_EQ(ws.response.body, R"({"error":"setup required"})");
}

TEST(Router, SocketAndStreamAreTakenOverOnlyWhenTheyExist) {
  auto o = options(true);
  o.notifications = true;
  const Router router(std::move(o));
  EXPECT_EQ(router.route(get("/ws", kUpgrade)).takeover, Takeover::WebSocket);
  // The path alone is not enough: without the upgrade headers the client is told what was
  // expected.
  EXPECT_EQ(router.route(get("/ws")).response.status, 426u);
  EXPECT_EQ(router.route(get("/api/notify/stream")).takeover, Takeover::NotifyStream);
  // Sessions without the turn-end stream: the path is then unknown, not a stream that stays
  // silent.
  const Router quiet(options(true));
  EXPECT_EQ(quiet.route(get("/api/notify/stream")).response.status, 404u);
}

TEST(Router, TokenGuardsEverythingAndSetsTheCookieFromTheQuery) {
  // The space in the token makes the encoding matter: it must be decoded from the query and the
  // cookie, and encoded again when the cookie is set.
  const Router router(options(true, "tok en"));
  // "/api/nope" is in the list because an unknown path must look like a known one to a caller
  // without the token.
  for (const char* path : {"/", "/commands", "/index.html", "/api/nope"}) {
    auto r = router.route(get(path)).response;
    EXPECT_EQ(r.status, 401u) << path;
    EXPECT_EQ(r.body, "unauthorized");
  }
  EXPECT_EQ(router.route(get("/ws", kUpgrade)).response.status, 401u);

  auto first = router.route(get("/?token=tok%20en")).response;
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.header("Set-Cookie"), "corvane_token=tok%20en; Path=/; HttpOnly; SameSite=Strict");
  auto again = router.route(get("/commands", {{"Cookie", "corvane_token=tok%20en"}})).response;
  EXPECT_EQ(again.status, 200u);
  // A token that came by cookie sets no new one; only the query does.
  EXPECT_FALSE(again.header("Set-Cookie"));
  // Browsers cannot add headers of their own to a WebSocket request, so the cookie has to be
  // enough for the socket.
  auto upgrade = kUpgrade;
  upgrade.push_back({"Cookie", "corvane_token=tok%20en"});
  EXPECT_EQ(router.route(get("/ws", upgrade)).takeover, Takeover::WebSocket);
}

// The ways in without the token in an address: a sign-in link good once,
// the sign-in page to a person without the cookie, its form; the cookie
// they set lasts on a loopback server.
TEST(Router, SignInLinksAndTheSignInPage) {
  auto o = options(true, "tok en");
  o.sign_in = std::make_shared<SignInCodes>();
  o.token_where = "kept in the file ~/data/web-access-token";
  o.lasting_cookie = true;
  // Keeps a handle on the store before the options are moved away; the router redeems from this
  // same object.
  const auto codes = o.sign_in;
  const Router router(std::move(o));
  // Max-Age counts seconds: 30 days × 86400 = 2592000. Without lasting_cookie the attribute is
  // absent, as in the test above.
  const std::string lasting = "corvane_token=tok%20en; Path=/; HttpOnly; SameSite=Strict; Max-Age=2592000";
  // Stands for a browser asking for a page, which is what brings up the sign-in page instead of
  // the bare 401.
  const std::vector<Header> html{{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}};

  const std::string code = codes->issue();
  auto used = router.route(get("/?once=" + code, html)).response;
  // The redirect to "/" takes the spent link out of the address bar, and "no-store" keeps the
  // answer out of caches.
  EXPECT_EQ(used.status, 303u);
  EXPECT_EQ(used.header("Location"), "/");
  EXPECT_EQ(used.header("Set-Cookie"), lasting);
  EXPECT_EQ(used.header("Cache-Control"), "no-store");
  // Once only: the link in a history is worth nothing.
  auto again = router.route(get("/?once=" + code, html)).response;
  EXPECT_EQ(again.status, 401u);
  EXPECT_FALSE(again.header("Set-Cookie"));
  EXPECT_NE(again.body.find("This sign-in link has been used or has expired."), std::string::npos) << again.body;
  // A used link with the cookie is just the page.
  auto cookie = html;
  cookie.push_back({"Cookie", "corvane_token=tok%20en"});
  // The failed link is not held against the visitor: sign_in returns none and the cookie passes
  // the token check.
  EXPECT_EQ(router.route(get("/?once=" + code, cookie)).response.status, 200u);
  // An empty value must not count as a link, nor let the request past the token.
  EXPECT_EQ(router.route(get("/?once=", html)).response.status, 401u);

  // A person asking for a page gets the sign-in page, a program a bare 401.
  auto page = router.route(get("/", html)).response;
  EXPECT_EQ(page.status, 401u);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("kept in the file ~/data/web-access-token"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find(R"(<form method="post" action="/sign-in">)"), std::string::npos);
  // The Accept header asks for HTML here too, but these paths are used by programs, so they keep
  // the short answer.
  for (const char* path : {"/api/conversations", "/ws"})
    EXPECT_EQ(router.route(get(path, html)).response.body, "unauthorized");
  EXPECT_EQ(router.route(get("/")).response.body, "unauthorized");
  // The head check must give the same sign-in page as route, since a refusal there is the only
  // answer the visitor sees.
  EXPECT_EQ(router.check_head(get("/", html))->status, 401u);
  EXPECT_NE(router.check_head(get("/", html))->body.find("<form"), std::string::npos);

  // The form: the token as a browser sends it ("+" a space), checked whole.
  auto form = [&](std::string body) {
    Request r{"POST",
              "/sign-in",
              {{"Host", "127.0.0.1:7823"},
               {"Origin", "http://127.0.0.1:7823"},
               {"Content-Type", "application/x-www-form-urlencoded"}},
              std::move(body)};
    EXPECT_FALSE(router.check_head(r)) << "the head alone must not refuse the form";
    EXPECT_TRUE(Router::takes_body(r));
    EXPECT_EQ(router.body_limit(r), kSignInBodyLimit);
    return router.route(r).response;
  };
  auto signed_in = form("token=tok+en");
  EXPECT_EQ(signed_in.status, 303u);
  EXPECT_EQ(signed_in.header("Set-Cookie"), lasting);
  // The field is found by name, wherever it stands in the form.
  EXPECT_EQ(form("other=1&token=tok%20en").status, 303u);
  // In turn: a mere prefix, a trailing space too many, a body without the field, no body, and an
  // empty value.
  for (const char* wrong : {"token=tok", "token=tok+en+", "tok en", "", "token="}) {
    auto r = form(wrong);
    EXPECT_EQ(r.status, 401u) << wrong;
    EXPECT_FALSE(r.header("Set-Cookie")) << wrong;
    EXPECT_NE(r.body.find("That is not the access token of this server."), std::string::npos) << wrong;
  }
  // A form from another site is refused before anything; our own page,
  // which sends no referrer, comes as "Origin: null".
  Request foreign{"POST", "/sign-in", {{"Host", "127.0.0.1:7823"}, {"Origin", "http://evil.example"}}, "token=tok+en"};
  EXPECT_EQ(router.route(foreign).response.status, 403u);
  Request opaque{"POST", "/sign-in", {{"Host", "127.0.0.1:7823"}, {"Origin", "null"}}, "token=tok+en"};
  EXPECT_FALSE(router.check_head(opaque));
  EXPECT_EQ(router.route(opaque).response.status, 303u);
  // The exception for "null" covers the Origin alone. headers[0] is the Host, and a foreign one is
  // still refused.
  opaque.headers[0].value = "evil.example:7823";
  EXPECT_EQ(router.route(opaque).response.status, 403u);
  // Nor does the exception reach other paths: the same "null" on an API call is refused.
  Request elsewhere{"POST", "/api/conversations/x/kill", {{"Host", "127.0.0.1:7823"}, {"Origin", "null"}}, ""};
  EXPECT_EQ(router.route(elsewhere).response.status, 403u);
}

TEST(SignInCodes, GoodOnceAndBounded) {
  SignInCodes codes;
  const std::string first = codes.issue();
  EXPECT_GE(first.size(), 43u);
  EXPECT_NE(codes.issue(), first);
  // A wrong value costs nothing: the real one still works on the next line.
  EXPECT_FALSE(codes.redeem(first.substr(1)));
  EXPECT_TRUE(codes.redeem(first));
  EXPECT_FALSE(codes.redeem(first));
  // Past the bound the oldest open value goes.
  const std::string oldest = codes.issue();
  // After "oldest" come kMaxOpen more, which fills the store without it. The results are dropped
  // on purpose.
  for (std::size_t i = 0; i < SignInCodes::kMaxOpen; ++i) (void)codes.issue();
  EXPECT_FALSE(codes.redeem(oldest));
  // A full store still takes new values; it makes room instead of refusing.
  EXPECT_TRUE(codes.redeem(codes.issue()));
}

TEST(Router, GuardsComeBeforeTheToken) {
  const Router router(options(true, "t"));
  auto foreign = kUpgrade;
  foreign.push_back({"Origin", "http://evil.example"});
  // The token is right in both requests, so a 403 shows that the guard refused before the token
  // could help.
  EXPECT_EQ(router.route(get("/ws?token=t", foreign)).response.status, 403u);
  Request rebound = get("/?token=t");
  rebound.headers[0].value = "evil.example:7823";
  EXPECT_EQ(router.route(rebound).response.status, 403u);
}

// The install and service routes change the machine: the token and the
// Origin rule come first, and their work is handed back for the pool.
TEST(Router, SystemRoutesAreGuardedAndRunAsBlockingWork) {
  // No sessions, as in setup mode: the system routes must work there as well.
  auto o = options(false, "t");
  int asked = 0;
  // Counts how often the handler is reached. It holds a reference to the counter, which is
  // declared first and so outlives the router.
  o.system = [&asked](const Request& r) -> std::optional<Routed> {
    if (!r.path().starts_with("/api/system/")) return std::nullopt;
    ++asked;
    return Routed{Response{}, Takeover::Blocking, [] { return Response::json(200, "{}"); }};
  };
  const Router router(std::move(o));
  Request post = get("/api/system/install?token=t", {{"Content-Type", "application/json"}});
  post.method = "POST";
  post.body = "{}";
  // Copied from the valid request, so the added Origin is the one difference.
  Request foreign = post;
  foreign.headers.push_back({"Origin", "http://evil.example"});
  EXPECT_EQ(router.route(foreign).response.status, 403u);
  Request untokened = post;
  untokened.target = "/api/system/install";
  EXPECT_EQ(router.route(untokened).response.status, 401u);
  // Neither refused request got as far as the handler, so no work was even prepared.
  EXPECT_EQ(asked, 0);

  auto routed = router.route(post);
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(routed.takeover, Takeover::Blocking);
  ASSERT_TRUE(routed.blocking);
  // Routing has only handed the job back; it runs here, when the test calls it as the pool would.
  EXPECT_EQ(routed.blocking().body, "{}");
  // The cookie rides on the headers the server adds to the job's answer.
  EXPECT_EQ(routed.response.header("Set-Cookie"), "corvane_token=t; Path=/; HttpOnly; SameSite=Strict");
  // The handler declines this path, and the request goes on to the JSON 404.
  EXPECT_EQ(router.route(get("/api/nope?token=t")).response.status, 404u);
}

TEST(Router, BodyLimitIsLargerOnlyForUploads) {
  auto o = options(true);
  // 51 × 1048576 = 53477376 bytes, against 1048576 for other API routes.
  o.upload_body_limit = 51u << 20;
  const Router router(std::move(o));
  EXPECT_EQ(router.body_limit(get("/api/uploads")), 51u << 20);
  EXPECT_EQ(router.body_limit(get("/api/config")), kBodyLimit);
}

// What the head alone decides, before a body byte is read.
TEST(Router, TheHeadDecidesBeforeTheBody) {
  auto o = options(true, "t");
  // The certificate route exists only under TLS with a handler, so both are set.
  o.tls = true;
  o.upload_body_limit = 51u << 20;
  o.ca_cert = [](const Request&) { return Response::text(200, "ca"); };
  o.upload_head = [](const Request& r) -> std::optional<Response> {
    if (r.path() != "/api/uploads") return std::nullopt;
    // Refuses every upload, which makes a 415 proof that this handler was the one to decide.
    return Response::text(415, "upload refused");
  };
  const Router router(std::move(o));
  const auto with = [](std::string method, std::string target, std::vector<Header> extra) {
    Request r = get(std::move(target), std::move(extra));
    r.method = std::move(method);
    return r;
  };
  const Header cookie{"Cookie", "corvane_token=t"};
  // 50 × 1048576 bytes: below the upload cap of 51 MiB, but far over the 1 MiB of other routes.
  const Header huge{"Content-Length", "52428800"};
  struct Case {
    std::string name;
    Request head;
    std::optional<unsigned> status;  // none: the body is read
  };
  // Several rows break a later rule as well, so the status shows the order: the first two also
  // declare too long a body, yet get 403 and 401, not 413. The first is built by hand because
  // "with" always adds a loopback Host. The last row sits exactly on the cap and passes.
  const Case cases[] = {
      {"foreign Host", Request{"POST", "/api/config", {{"Host", "evil.example"}, cookie, huge}, {}}, 403},
      {"no token", with("POST", "/api/config", {huge}), 401},
      {"the CA needs no token", with("GET", "/corvane-ca.crt", {}), std::nullopt},
      {"the upload check", with("POST", "/api/uploads?token=t", {huge}), 415},
      {"over the cap", with("PUT", "/api/config", {cookie, huge}), 413},
      {"within the cap", with("PUT", "/api/config", {cookie, {"Content-Length", "1048576"}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = router.check_head(c.head);
    // Compared as optionals, so a request let through where a status is expected fails the row
    // instead of reading an empty result.
    EXPECT_EQ(refused ? std::optional(refused->status) : std::nullopt, c.status);
  }
  EXPECT_TRUE(Router::takes_body(with("PUT", "/api/config", {})));
  // A state-changing method is not enough; "/commands" is outside the API, so its body is left
  // unread.
  EXPECT_FALSE(Router::takes_body(with("POST", "/commands", {})));
  EXPECT_FALSE(Router::takes_body(with("GET", "/api/settings", {})));
}

}  // namespace
}  // namespace corvane::webserver
