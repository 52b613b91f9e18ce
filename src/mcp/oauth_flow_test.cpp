// The whole authorisation against a small OAuth-protected MCP server of
// ours on loopback: resource and authorisation-server metadata,
// registration, the authorisation endpoint (which redirects to the
// callback at once, as a browser with a consenting user would be sent) and
// the token endpoint with PKCE. The browser is an HTTP client that follows
// the redirect.
#include "mcp/oauth_flow.h"

#include <sys/stat.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/connect.h"
#include "mcp/pkce.h"
#include "mcp/token_cache.h"
#include "net/form.h"
#include "runtime/task.h"
#include "runtime/test_runtime.h"
#include "testing/http_test_server.h"
#include "testing/log_capture.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"
#include "util/file.h"
#include "util/percent.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Gives the value of the first pair with that key. A missing key yields "<absent>" and not an
// empty string, so a test can tell a parameter that was left out from one sent empty.
std::string value_of(const net::FormPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return "<absent>";
}

// Decodes what follows the first '?' of a request target or a whole URL. With no '?' the result is
// an empty list, and value_of then answers "<absent>" for any key.
net::FormPairs query_of(const std::string& target) {
  const auto q = target.find('?');
  return q == std::string::npos ? net::FormPairs{} : *net::form_decode_pairs(target.substr(q + 1));
}

// Builds a text reply, then replaces its whole header list, so Content-Type is the one header set
// here.
test::Reply json_reply(const json& body, int status = 200) {
  test::Reply r = test::Reply::text(body.dump(), status);
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

// The authorisation server and the MCP endpoint it protects, on one port.
// Handlers run on the server's thread; the test reads what they recorded
// once the flow is over, under the same lock.
class FakeOauthServer {
 public:
  // The handlers capture this, so the fixture or test that owns the server must keep it in place
  // while requests can arrive. The overridable fields are read on every request, which lets a test
  // change them after construction, before it connects.
  FakeOauthServer() {
    http.route("/.well-known/oauth-protected-resource/mcp", [this](const test::ReceivedRequest&) {
      std::lock_guard lock(mu);
      // In these JSON lists a braced single value such as {issuer()} becomes a one-element array,
      // while a list of pairs that begin with a string becomes an object.
      return json_reply(
          {{"resource", resource.empty() ? http.url("/mcp") : resource}, {"authorization_servers", {issuer()}}});
    });
    http.route("/.well-known/oauth-authorization-server", [this](const test::ReceivedRequest&) {
      std::lock_guard lock(mu);
      json m{{"issuer", metadata_issuer.empty() ? issuer() : metadata_issuer},
             {"authorization_endpoint", http.url("/authorize")},
             {"token_endpoint", token_endpoint.empty() ? http.url("/token") : token_endpoint},
             {"code_challenge_methods_supported", {"S256"}}};
      // Leaving the key out altogether is how a server says it does not register clients; the "no
      // registration" case depends on that.
      if (offer_registration) m["registration_endpoint"] = http.url("/register");
      return json_reply(m);
    });
    http.route("/register", [this](const test::ReceivedRequest& r) {
      std::lock_guard lock(mu);
      registrations.push_back(json::parse(r.body));
      // The id is the same for every registration, so "dyn-client" in a request or in the cache
      // shows that the client was registered here and not taken from the settings or from an old
      // cache entry.
      return json_reply({{"client_id", "dyn-client"}, {"client_id_issued_at", 1}}, 201);
    });
    // These three methods lock mu themselves, so the lambdas must not: std::mutex is not recursive
    // and a second lock on the same thread would be an error.
    http.route("/authorize", [this](const test::ReceivedRequest& r) { return authorize(r); });
    http.route("/token", [this](const test::ReceivedRequest& r) { return token(r); });
    http.route("/mcp", [this](const test::ReceivedRequest& r) { return mcp(r); });
  }

  std::string issuer() const { return http.url(""); }
  std::string mcp_url() const { return http.url("/mcp"); }

  // Plays the consent page by redirecting straight to the callback with either a code or an error.
  // The request is recorded first, so a denied one is counted as well.
  test::Reply authorize(const test::ReceivedRequest& r) {
    std::lock_guard lock(mu);
    const auto q = query_of(r.target);
    authorize_requests.push_back(q);
    // query_of has already decoded the state, so it is encoded again before it goes into the new
    // URL. The callback then gets back the exact value the client sent.
    const std::string back = value_of(q, "redirect_uri") + "?state=" + util::percent_encode(value_of(q, "state"));
    if (deny) return test::Reply::redirect(302, back + "&error=access_denied&error_description=user%20said%20no");
    // Codes and tokens draw on the same counter. A first browser run therefore issues code-1 and
    // then at-2 with rt-2, while a refresh on a new server has no code before it and issues at-1
    // with rt-1. The expected names in the tests follow from this.
    const std::string code = "code-" + std::to_string(++issued);
    // Kept until the exchange, when token() compares it with the challenge computed from the
    // verifier.
    challenges[code] = value_of(q, "code_challenge");
    return test::Reply::redirect(302, back + "&code=" + code);
  }

  // Handles both grants. Each refusal returns before the counter moves, so a failed refresh uses
  // up no number and the names issued after it stay predictable.
  test::Reply token(const test::ReceivedRequest& r) {
    std::lock_guard lock(mu);
    const auto form = *net::form_decode_pairs(r.body);
    token_requests.push_back(form);
    // Stored as an empty string when the header is missing, which keeps token_auth in step with
    // token_requests, entry for entry.
    token_auth.push_back(r.header("authorization").value_or(""));
    const std::string grant = value_of(form, "grant_type");
    if (grant == "authorization_code") {
      const auto it = challenges.find(value_of(form, "code"));
      // An unknown code and a wrong verifier get the same answer. The verifier itself arrives only
      // now; hashing it must give the challenge that came with the authorisation request.
      if (it == challenges.end() || pkce_challenge(value_of(form, "code_verifier")) != it->second) {
        return json_reply({{"error", "invalid_grant"}, {"error_description", "bad code or verifier"}}, 400);
      }
      // A code works once: exchanging it again finds no challenge and gets invalid_grant.
      challenges.erase(it);
    } else if (grant == "refresh_token") {
      // A refresh token stays in the set after use, so the old and the new one are both accepted
      // from then on. Tests put "rt-old" in the set by hand to make a cached token renewable.
      if (!refresh_tokens.contains(value_of(form, "refresh_token"))) {
        return json_reply({{"error", "invalid_grant"}}, 400);
      }
    } else {
      return json_reply({{"error", "unsupported_grant_type"}}, 400);
    }
    const std::string n = std::to_string(++issued);
    access_tokens.insert("at-" + n);
    refresh_tokens.insert("rt-" + n);
    return json_reply({{"access_token", "at-" + n},
                       {"token_type", "Bearer"},
                       {"expires_in", 3600},
                       {"refresh_token", "rt-" + n},
                       {"scope", "mcp"}});
  }

  test::Reply mcp(const test::ReceivedRequest& r) {
    std::lock_guard lock(mu);
    const std::string auth = r.header("authorization").value_or("");
    // Recorded before the check, so mcp_tokens also holds refused attempts, with an empty string
    // for a request that had no Authorization header. Tests can thus see the order in which tokens
    // were tried.
    mcp_tokens.push_back(auth);
    // The 7 is the length of "Bearer " with its space, so substr(7) leaves the bare token, as in
    // "at-2".
    if (!auth.starts_with("Bearer ") || !access_tokens.contains(auth.substr(7))) {
      test::Reply no = test::Reply::text("unauthorised", 401);
      // This header is what leads the client from the refusal to the resource metadata, where
      // discovery starts.
      no.headers = {{"WWW-Authenticate",
                     "Bearer resource_metadata=\"" + http.url("/.well-known/oauth-protected-resource/mcp") + "\""}};
      return no;
    }
    // Answered before the parse below, because a DELETE has no JSON-RPC message in its body.
    if (r.method == "DELETE") return test::Reply::text("");
    const json m = json::parse(r.body);
    // A message without an id is a notification. It expects no result, so it is acknowledged with
    // 202 and an empty body.
    if (!m.contains("id")) return test::Reply::text("", 202);
    json result = json::object();
    if (m["method"] == "initialize") {
      result = {{"protocolVersion", "2025-06-18"}, {"serverInfo", {{"name", "guarded"}, {"version", "1"}}}};
    } else if (m["method"] == "tools/list") {
      // The extra braces make "tools" an array with one object in it, which is the single tool
      // that tool_count() reports in the first test. Other methods keep the empty result object.
      result = {{"tools", {{{"name", "secret"}, {"inputSchema", json::object()}}}}};
    }
    return json_reply({{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", result}});
  }

  test::HttpTestServer http;
  std::mutex mu;  // guards everything below
  bool offer_registration = true;
  bool deny = false;
  std::string resource;         // of the resource metadata; empty: the real one
  std::string metadata_issuer;  // empty: the real one
  std::string token_endpoint;   // empty: the real one
  int issued = 0;
  std::map<std::string, std::string> challenges;
  std::set<std::string> access_tokens;
  std::set<std::string> refresh_tokens;
  std::vector<json> registrations;
  std::vector<net::FormPairs> authorize_requests;
  std::vector<net::FormPairs> token_requests;
  std::vector<std::string> token_auth;
  std::vector<std::string> mcp_tokens;
};

// Ties together the fake server, a scripted browser and a private cache directory. A test sets the
// server's fields or seeds the cache, calls connect(), then checks what the server, browser, log
// and cache recorded.
class OauthFlow : public test::RuntimeTest {
 protected:
  // Stands in for the user's browser: follows the authorisation URL and
  // its redirect to the callback, after `before` (a forged redirect, say).
  struct Browser {
    std::mutex mu;
    std::vector<std::string> opened;
    std::vector<int> statuses;  // of each page it landed on
    std::string last_page;
  };

  // With browse false the URL is still recorded as opened, but nobody visits it, so no redirect
  // reaches the callback.
  OauthOptions oauth_options(bool browse = true) {
    OauthOptions o;
    o.cache_dir = cache_dir();
    o.time_limit = 20s;
    // The default options take this from the environment; setting it keeps the tests the same when
    // they are run over SSH.
    o.browser.over_ssh = false;
    o.browser.print = [this](std::string_view text) { printed_ += text; };
    o.browser.opener = [this, browse](std::string url) -> boost::asio::awaitable<std::expected<void, std::string>> {
      {
        // The inner block releases the mutex before the co_await below, so it is not held across a
        // suspension.
        std::lock_guard lock(browser_.mu);
        browser_.opened.push_back(url);
      }
      // Spawned and not awaited, so the opener returns at once and the visit runs beside the flow
      // that waits for its redirect.
      if (browse) runtime::spawn(co_await boost::asio::this_coro::executor, visit(url));
      co_return std::expected<void, std::string>{};
    };
    return o;
  }

  boost::asio::awaitable<void> visit(std::string url) {
    const auto redirect_uri = value_of(query_of(url), "redirect_uri");
    // The forged request goes to the real callback address with a state the flow did not issue. It
    // comes first, so the flow has to turn it down and go on listening for the genuine redirect.
    for (const std::string& page : forged_first_
                                       ? std::vector<std::string>{redirect_uri + "?code=evil&state=forged", url}
                                       : std::vector<std::string>{url}) {
      // The client follows the redirect from the authorisation endpoint, so the status and body
      // kept here are those of the callback page. A failed request is recorded as -1 with the
      // error text as its page, which still lets landed() count it.
      auto r = co_await http_.send(net::Request::get(page));
      std::lock_guard lock(browser_.mu);
      browser_.statuses.push_back(r ? r->status : -1);
      browser_.last_page = r ? r->body : r.error().to_string();
    }
  }

  // The pages the browser landed on, once it has landed on `n`: the page
  // reaches the browser just before the flow goes on, not after.
  std::vector<int> landed(std::size_t n) {
    test::eventually(
        [&] {
          std::lock_guard lock(browser_.mu);
          return browser_.statuses.size() >= n;
        },
        5000ms);
    // The wait gives up after five seconds without failing here. The caller then gets a shorter
    // list, and its comparison shows which pages are missing.
    std::lock_guard lock(browser_.mu);
    return browser_.statuses;
  }

  std::filesystem::path cache_dir() const { return dir_ / "cache" / "mcp-auth"; }
  std::filesystem::path cache_file() const { return cache_dir() / "files.json"; }

  // The default argument holds no client id, which sends the flow through registration. The name
  // "files" also decides the cache file name and appears in the expected messages.
  config::McpServerConfig server_config(config::McpAuth::Oauth oauth = {}) {
    config::McpServerConfig c;
    c.name = "files";
    c.type = config::McpTransportType::StreamableHttp;
    c.url = fake_.mcp_url();
    c.auth = config::McpAuth{std::move(oauth)};
    return c;
  }

  // Handles cannot be assigned, so they come back behind a pointer.
  std::expected<std::unique_ptr<McpServerHandle>, Error> connect(const config::McpServerConfig& c, OauthOptions o) {
    ConnectOptions options{.http = http_, .connect_time_limit = 10s, .tools = {}, .oauth = std::move(o)};
    // The closure is a temporary that lives to the end of this full expression, and the coroutine
    // reads its captures through it. This is sound because run() finishes the coroutine before it
    // returns; keeping the awaitable for later would leave the references dangling.
    return run([&]() -> boost::asio::awaitable<std::expected<std::unique_ptr<McpServerHandle>, Error>> {
      auto r = co_await connect_mcp_server(c, options);
      if (!r) co_return std::unexpected(std::move(r).error());
      co_return std::make_unique<McpServerHandle>(std::move(*r));
    }());
  }

  // Returns the text "connected" on success, so an unexpected success appears in the failed
  // comparison as a readable value.
  std::string connect_error(const config::McpServerConfig& c, OauthOptions o) {
    auto r = connect(c, std::move(o));
    return r ? "connected" : r.error().to_string();
  }

  // Seeds the cache and must be called before connect(). The ASSERT leaves only this helper when
  // it fails; the calling test goes on.
  void write_cache(const StoredCredentials& c) {
    auto store = FilesystemCredentialStore::for_server("files", cache_dir());
    ASSERT_TRUE(store && store->save(c));
  }

  // An empty result means that nothing was stored or that loading failed; the second case is also
  // reported as a test failure here.
  std::optional<StoredCredentials> read_cache() {
    auto store = FilesystemCredentialStore::for_server("files", cache_dir());
    auto r = store->load();
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::nullopt;
  }

  std::vector<std::string> auth_lines() {
    std::vector<std::string> out;
    // Cuts each line after its first ": ", leaving the message alone. The "::" inside the target
    // name does not match, as no space follows it.
    for (const auto& line : log_.matching("corvane::mcp_auth:")) out.push_back(line.substr(line.find(": ") + 2));
    return out;
  }

  // Declared first, so it is built before the members below and destroyed after them.
  test::LogCapture log_{"corvane::mcp_auth=info"};
  test::TempDir dir_;
  FakeOauthServer fake_;
  net::HttpClient http_ = net::client_builder(net::Timeouts{5, 10}).build();
  Browser browser_;
  bool forged_first_ = false;
  std::string printed_;
};

TEST_F(OauthFlow, FirstRunAuthorisesInTheBrowserAndTheSecondUsesTheCache) {
  forged_first_ = true;
  {
    // The handle is closed at the end of this block, so the first connection is gone before the
    // second run starts.
    auto handle = connect(server_config(), oauth_options());
    ASSERT_TRUE(handle) << handle.error().to_string();
    EXPECT_EQ((*handle)->tool_count(), 1u);
  }
  const std::string cache = cache_file().string();
  ASSERT_EQ(browser_.opened.size(), 1u);
  const std::string redirect_uri = value_of(query_of(browser_.opened[0]), "redirect_uri");
  const auto lines = auth_lines();
  // Must stop the test here, since the next checks index up to lines[7]. More lines may follow
  // those eight.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "OAuth: starting authorisation flow server=files cache=" + cache);
  EXPECT_EQ(lines[1], "OAuth: discovering authorisation metadata server=files");
  EXPECT_EQ(lines[2], "OAuth: callback listener bound on loopback server=files addr=" +
                          redirect_uri.substr(7, redirect_uri.size() - 7 - 9));
  EXPECT_EQ(lines[3], "OAuth: registering dynamic client server=files scopes=[]");
  EXPECT_EQ(lines[4], "Opened OAuth authorisation URL in browser");
  EXPECT_EQ(lines[5], "OAuth: exchanging authorisation code for token server=files");
  EXPECT_EQ(lines[6], "OAuth credentials cached to disk path=" + cache + " client_id=dyn-client");
  EXPECT_EQ(lines[7], "OAuth: authorisation complete, token cached server=files");
  for (const auto& line : log_.lines()) {
    // The counter makes code-1 the code and at-2 the access token of this run, so these two
    // searches cover both values that must stay out of the log.
    EXPECT_EQ(line.find("at-2"), std::string::npos) << "no token in the log: " << line;
    EXPECT_EQ(line.find("code-1"), std::string::npos) << "no code in the log: " << line;
  }

  // The forged redirect was refused and the real one completed.
  EXPECT_EQ(landed(2), (std::vector<int>{400, 200}));
  // visit() writes the status and the page under one lock, so once landed(2) has seen two statuses
  // this is the page of the second visit.
  EXPECT_TRUE(browser_.last_page.find("Authorisation complete") != std::string::npos) << browser_.last_page;

  {
    std::lock_guard lock(fake_.mu);
    ASSERT_EQ(fake_.registrations.size(), 1u);
    // Compares the whole object, so an added field fails the test just as a missing one does.
    EXPECT_EQ(fake_.registrations[0], (json{{"client_name", "corvane"},
                                            {"redirect_uris", {redirect_uri}},
                                            {"grant_types", {"authorization_code", "refresh_token"}},
                                            {"token_endpoint_auth_method", "none"},
                                            {"response_types", {"code"}}}));
    ASSERT_EQ(fake_.authorize_requests.size(), 1u);
    const auto& q = fake_.authorize_requests[0];
    EXPECT_EQ(value_of(q, "response_type"), "code");
    EXPECT_EQ(value_of(q, "client_id"), "dyn-client");
    EXPECT_EQ(value_of(q, "code_challenge_method"), "S256");
    EXPECT_EQ(value_of(q, "resource"), fake_.mcp_url());
    // With no scopes configured the parameter is left out entirely, not sent empty.
    EXPECT_EQ(value_of(q, "scope"), "<absent>");
    EXPECT_EQ(value_of(q, "state").size(), 22u);
    ASSERT_EQ(fake_.token_requests.size(), 1u);
    EXPECT_EQ(value_of(fake_.token_requests[0], "resource"), fake_.mcp_url());
    EXPECT_EQ(value_of(fake_.token_requests[0], "redirect_uri"), redirect_uri);
  }

  struct stat st {};
  ASSERT_EQ(::stat(cache_file().c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto stored = read_cache();
  ASSERT_TRUE(stored && stored->token_response);
  EXPECT_EQ(stored->client_id, "dyn-client");
  EXPECT_EQ(stored->token_response->access_token, "at-2");
  // No scope was asked for, so this value comes from the "scope" field of the token response.
  EXPECT_EQ(stored->granted_scopes, std::vector<std::string>{"mcp"});

  // Second run: nothing but the MCP endpoint is asked, with the cached token.
  std::size_t mcp_before = 0;
  {
    std::lock_guard lock(fake_.mu);
    // Marks where the first run's requests end. That run also asked without a token, which would
    // break the check on the second run's tokens.
    mcp_before = fake_.mcp_tokens.size();
  }
  const std::size_t lines_before = auth_lines().size();
  {
    auto handle = connect(server_config(), oauth_options());
    ASSERT_TRUE(handle) << handle.error().to_string();
  }
  EXPECT_EQ(browser_.opened.size(), 1u);
  const auto again = auth_lines();
  // Exactly two more lines: any discovery, registration or exchange in the second run would have
  // logged others.
  ASSERT_EQ(again.size(), lines_before + 2);
  EXPECT_EQ(again[lines_before], "OAuth: starting authorisation flow server=files cache=" + cache);
  EXPECT_EQ(again[lines_before + 1], "OAuth: cached token loaded, skipping browser server=files");
  std::lock_guard lock(fake_.mu);
  EXPECT_EQ(fake_.registrations.size(), 1u);
  EXPECT_EQ(fake_.token_requests.size(), 1u);
  // Without this the loop below could pass by checking nothing.
  ASSERT_GT(fake_.mcp_tokens.size(), mcp_before);
  for (std::size_t i = mcp_before; i < fake_.mcp_tokens.size(); ++i) EXPECT_EQ(fake_.mcp_tokens[i], "Bearer at-2");
  EXPECT_EQ(printed_, "") << "nothing printed when the browser opens";
}

TEST_F(OauthFlow, AnExpiredTokenIsRenewedBeforeItIsSent) {
  {
    std::lock_guard lock(fake_.mu);
    // Makes the cached refresh token known to the server. The lock is confined to this block
    // because the server's handlers need it during connect().
    fake_.refresh_tokens.insert("rt-old");
  }
  // Received at second 1000 with a lifetime of 60, the token ran out at second 1060 of the epoch,
  // far behind the system clock the options use by default.
  write_cache(StoredCredentials{
      "dyn-client", TokenResponse{"at-old", "Bearer", 60, "rt-old", std::nullopt, {}}, {"mcp"}, 1000});
  auto handle = connect(server_config(), oauth_options());
  ASSERT_TRUE(handle) << handle.error().to_string();
  EXPECT_TRUE(browser_.opened.empty());
  {
    std::lock_guard lock(fake_.mu);
    ASSERT_EQ(fake_.token_requests.size(), 1u);
    EXPECT_EQ(value_of(fake_.token_requests[0], "grant_type"), "refresh_token");
    EXPECT_EQ(value_of(fake_.token_requests[0], "refresh_token"), "rt-old");
    EXPECT_EQ(value_of(fake_.token_requests[0], "client_id"), "dyn-client");
    EXPECT_EQ(value_of(fake_.token_requests[0], "resource"), fake_.mcp_url());
    ASSERT_FALSE(fake_.mcp_tokens.empty());
    // The front entry is the first request the endpoint received, so the renewal came before any
    // contact with it. No code was issued, so the new token is number 1.
    EXPECT_EQ(fake_.mcp_tokens.front(), "Bearer at-1") << "the old token never went out";
  }
  auto stored = read_cache();
  ASSERT_TRUE(stored && stored->token_response);
  EXPECT_EQ(stored->token_response->access_token, "at-1");
  EXPECT_EQ(stored->token_response->refresh_token, "rt-1");
  // The renewal must store a new time of receipt. Keeping 1000 would make the new token look
  // expired at the next start; a missing time counts as 0 and fails too.
  EXPECT_GT(stored->token_received_at.value_or(0), 1000u);
}

TEST_F(OauthFlow, ATokenTheServerRefusesIsRenewedOnItsAnswer) {
  {
    std::lock_guard lock(fake_.mu);
    fake_.refresh_tokens.insert("rt-old");
  }
  // Not expired by its lifetime, but revoked on the server.
  write_cache(StoredCredentials{
      "dyn-client", TokenResponse{"at-revoked", "Bearer", std::nullopt, "rt-old", std::nullopt, {}}, {}, std::nullopt});
  // The cached entry has neither a lifetime nor a time of receipt, so nothing on the client's side
  // marks it as expired and the 401 has to trigger the renewal.
  auto handle = connect(server_config(), oauth_options());
  ASSERT_TRUE(handle) << handle.error().to_string();
  EXPECT_TRUE(browser_.opened.empty());
  // Declared after the handle, so it is released before the handle is destroyed, and a request
  // sent while closing can still be served.
  std::lock_guard lock(fake_.mu);
  ASSERT_GE(fake_.mcp_tokens.size(), 2u);
  EXPECT_EQ(fake_.mcp_tokens[0], "Bearer at-revoked");
  EXPECT_EQ(fake_.mcp_tokens[1], "Bearer at-1");
}

TEST_F(OauthFlow, ATokenThatCannotBeRenewedLeadsBackToTheBrowser) {
  // Expired, and its refresh token unknown to the server.
  write_cache(
      StoredCredentials{"old-client", TokenResponse{"at-old", "Bearer", 60, "rt-gone", std::nullopt, {}}, {}, 1000});
  auto handle = connect(server_config(), oauth_options());
  ASSERT_TRUE(handle) << handle.error().to_string();
  EXPECT_EQ(browser_.opened.size(), 1u);
  // Counts one match, so the renewal was tried once and the refusal was not retried before the
  // browser opened.
  EXPECT_EQ(log_.matching("OAuth: the expired token could not be renewed error=OAuth token refresh failed: HTTP 400: "
                          "invalid_grant")
                .size(),
            1u);
  auto stored = read_cache();
  ASSERT_TRUE(stored && stored->token_response);
  // The road back through the browser registers afresh: the new client id replaces "old-client" in
  // the cache along with the tokens.
  EXPECT_EQ(stored->client_id, "dyn-client");
  EXPECT_EQ(stored->token_response->access_token, "at-2");
  std::lock_guard lock(fake_.mu);
  ASSERT_FALSE(fake_.mcp_tokens.empty());
  // Checks the last entry and not the first, because requests without a valid token may have been
  // recorded earlier.
  EXPECT_EQ(fake_.mcp_tokens.back(), "Bearer at-2");
}

TEST_F(OauthFlow, ARefusedConsentEndsTheFlowAsCancelled) {
  {
    std::lock_guard lock(fake_.mu);
    fake_.deny = true;
  }
  // The description in parentheses is the decoded error_description that the fake server sent as
  // "user%20said%20no".
  EXPECT_EQ(connect_error(server_config(), oauth_options()),
            "MCP server 'files': OAuth authorisation for 'files' was cancelled: the authorisation server answered "
            "access_denied (user said no). Please retry.");
  // A refusal with the right state is a genuine answer, so its page has status 200, unlike the 400
  // for the forged redirect in the first test.
  EXPECT_EQ(landed(1), std::vector<int>{200});
  EXPECT_TRUE(browser_.last_page.find("Authorisation refused") != std::string::npos) << browser_.last_page;
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

TEST_F(OauthFlow, TheBrowserRoadHasATimeLimit) {
  OauthOptions o = oauth_options(/*browse=*/false);
  o.time_limit = 300ms;
  EXPECT_EQ(connect_error(server_config(), std::move(o)),
            "MCP server 'files': OAuth authorisation for 'files' did not complete within 300 ms. Please retry.");
  // One opened URL shows that discovery and registration were done within the 300 ms and that the
  // time ran out while waiting for the redirect.
  EXPECT_EQ(browser_.opened.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

TEST_F(OauthFlow, UnsafeOrMissingEndpointsAreRefusedBeforeTheBrowser) {
  struct Case {
    std::string what;
    std::function<void(FakeOauthServer&)> tweak;
    std::string want;
  };
  // The messages are built with the address of the fixture's own server and adapted to each case's
  // server in the loop.
  const std::string origin = fake_.issuer();
  const Case cases[] = {
      {"another issuer", [](FakeOauthServer& f) { f.metadata_issuer = "http://127.0.0.1:1"; },
       "MCP server 'files': OAuth: Metadata error: the metadata of issuer " + origin +
           " names the issuer \"http://127.0.0.1:1\"; they must be the same"},
      {"plain http token endpoint", [](FakeOauthServer& f) { f.token_endpoint = "http://192.0.2.1/token"; },
       "MCP server 'files': OAuth: Metadata error: token_endpoint http://192.0.2.1/token is plain http to another "
       "machine; the authorisation server must use https"},
      {"metadata of another resource", [](FakeOauthServer& f) { f.resource = "https://other.example/mcp"; },
       "MCP server 'files': OAuth: Metadata error: the resource metadata describes \"https://other.example/mcp\", "
       "not " +
           origin + "/mcp"},
      {"no registration", [](FakeOauthServer& f) { f.offer_registration = false; },
       "MCP server 'files': OAuth: Registration failed: Dynamic client registration not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOauthServer fresh;  // a fresh server for each case
    // Changed without the lock, which is fine here because no request has reached this server yet.
    c.tweak(fresh);
    config::McpServerConfig cfg = server_config();
    // Just the URL changes. The server name and cache directory are shared by the cases, which
    // works because none of them gets as far as storing a token.
    cfg.url = fresh.mcp_url();
    std::string want = c.want;
    // Swaps the fixture's address for that of this case's server, which has another port. One
    // replacement is enough, as no expected text contains the address more than once; two of them
    // do not contain it at all.
    if (auto at = want.find(origin); at != std::string::npos) want.replace(at, origin.size(), fresh.issuer());
    EXPECT_EQ(connect_error(cfg, oauth_options()), want);
    std::lock_guard lock(fresh.mu);
    EXPECT_TRUE(fresh.token_requests.empty());
  }
  EXPECT_TRUE(browser_.opened.empty());
}

TEST_F(OauthFlow, AConfiguredClientSkipsRegistrationAndSendsItsSecret) {
  // The three values are the client id, its secret and the scopes to ask for.
  auto handle = connect(server_config({"static-app", "s3cret", {"mcp", "read"}}), oauth_options());
  ASSERT_TRUE(handle) << handle.error().to_string();
  std::lock_guard lock(fake_.mu);
  EXPECT_TRUE(fake_.registrations.empty());
  ASSERT_EQ(fake_.authorize_requests.size(), 1u);
  EXPECT_EQ(value_of(fake_.authorize_requests[0], "client_id"), "static-app");
  // The configured scopes travel as one parameter, separated by a space.
  EXPECT_EQ(value_of(fake_.authorize_requests[0], "scope"), "mcp read");
  ASSERT_EQ(fake_.token_auth.size(), 1u);
  EXPECT_EQ(fake_.token_auth[0], "Basic c3RhdGljLWFwcDpzM2NyZXQ=");  // static-app:s3cret
  EXPECT_EQ(log_.matching("OAuth: configuring static client credentials (skipping DCR) server=files "
                          "client_id=static-app scopes=[\"mcp\", \"read\"]")
                .size(),
            1u);
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST(OpenOrPrintUrl, SshAndAFailingOpenerPrintTheUrl) {
  test::LogCapture log("corvane::mcp_auth=info");
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  std::string printed;
  bool opened = false;
  BrowserStep step;
  step.print = [&](std::string_view t) { printed += t; };
  // Notes that it was called and then fails, so one opener serves both halves: over SSH it must
  // not run, and otherwise its failure must lead to the printed URL.
  step.opener = [&opened](std::string url) -> boost::asio::awaitable<std::expected<void, std::string>> {
    EXPECT_FALSE(url.empty());
    opened = true;
    co_return std::unexpected(std::string("no display"));
  };
  step.over_ssh = true;
  ASSERT_TRUE(rt.block_on(open_or_print_url("https://as/authorize?x=1", "files", step)));
  EXPECT_FALSE(opened);
  EXPECT_EQ(
      printed,
      "\nMCP server 'files': you appear to be on SSH.\nThe OAuth callback listener is on this host's loopback, so "
      "a browser opened automatically would land on the wrong machine.\n\nOpen this URL to authorise (and set up "
      "`ssh -L <port>:127.0.0.1:<port>` if you're authorising from elsewhere):\n\n→ https://as/authorize?x=1\n\n");
  // The print callback appends, so the text of the SSH half has to go before the exact comparison
  // below.
  printed.clear();
  step.over_ssh = false;
  ASSERT_TRUE(rt.block_on(open_or_print_url("https://as/authorize?x=1", "files", step)));
  EXPECT_TRUE(opened);
  EXPECT_EQ(printed,
            "\nMCP server 'files': could not open browser automatically.\nOpen this URL manually to authorise:\n\n→ "
            "https://as/authorize?x=1\n\n");
  // The opener's reason goes to the log, while the printed text just says that the browser could
  // not be opened.
  EXPECT_EQ(log.matching("Could not open browser automatically error=no display").size(), 1u);
}

// The system opener runs xdg-open from PATH; here a script stands in.
TEST(SystemUrlOpener, ReportsAnOpenerThatFailsOrIsMissing) {
  test::TempDir bin;
  const auto script = [&](std::string body) {
    // The stream is a temporary, closed at the end of this statement. The script must be complete
    // and no longer open for writing when it is run, since Linux refuses to execute a file that is
    // open for writing.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  };
  // PATH holds this one directory, still empty at the first call, so an xdg-open installed on the
  // machine is not found. The scripts manage without PATH: they name /bin/sh in full and use shell
  // built-ins. It is set before the runtime below starts its threads.
  test::ScopedEnv path("PATH", bin.path().c_str());
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  const auto open = [&] {
    // The outer result tells whether the task itself finished, the inner one whether the opener
    // succeeded.
    auto r = rt.block_on(system_url_opener()(std::string("https://as/authorize?state=x")));
    return r ? (*r ? std::string("opened") : r->error()) : std::string("task failed");
  };
  EXPECT_EQ(open(), "cannot start xdg-open: No such file or directory");
  // Succeeds only if the URL arrives unchanged as the first argument. Otherwise the script exits
  // with 9, and the comparison would show that status instead of "opened".
  script("[ \"$1\" = 'https://as/authorize?state=x' ] && exit 0; exit 9");
  EXPECT_EQ(open(), "opened");
  script("exit 3");
  EXPECT_EQ(open(), "xdg-open exited with status 3");
}

}  // namespace
}  // namespace corvane::mcp
