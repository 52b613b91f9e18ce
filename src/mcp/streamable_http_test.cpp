/*
 * Runs the HTTP transport under a Session against a test server and checks both the results and
 * the requests the server recorded; EventStreamMessages is also fed directly. The McpHttp fixture
 * answers the handshake on /mcp and leaves other requests to answer_rest, which a test may
 * replace. connect() performs the whole handshake, so recorded requests 0 and 1 are initialize and
 * the initialized notification, and a test's own traffic starts at index 2. The token test
 * replaces the route itself, so those indexes do not hold there.
 */
#include "mcp/streamable_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/session.h"
#include "runtime/test_runtime.h"
#include "testing/http_test_server.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;

Json init_result() {
  return Json{{"protocolVersion", "2025-06-18"},
              {"capabilities", Json::object()},
              {"serverInfo", {{"name", "http-test"}, {"version", "0.1"}}}};
}

std::string answer(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}.dump();
}

test::Reply json_reply(std::string body) {
  test::Reply r = test::Reply::text(std::move(body));
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

test::Reply accepted() {
  test::Reply r = test::Reply::text("", 202);
  return r;
}

// A server on /mcp: initialize answered as JSON with a session id, the
// initialized notification acknowledged, everything else by `answer_rest`.
class McpHttp : public test::RuntimeTest {
 protected:
  // The handler reads answer_rest at the time of the request, so a test may swap it between calls
  // on one connection.
  McpHttp() {
    server_.route("/mcp", [this](const test::ReceivedRequest& r) -> test::Reply {
      // Has to come before the parse: the DELETE carries no JSON body, and Json::parse would throw
      // on it.
      if (r.method == "DELETE") return test::Reply::text("", 200);
      const Json m = Json::parse(r.body);
      const std::string method = m.value("method", "");
      if (method == "initialize") {
        test::Reply reply = json_reply(answer(m["id"], init_result()));
        reply.headers.emplace_back("Mcp-Session-Id", "sess-42");
        return reply;
      }
      if (!m.contains("id")) return accepted();
      return answer_rest(m);
    });
  }

  std::shared_ptr<Session> connect(HttpSettings settings = {}) {
    if (settings.url.empty()) settings.url = server_.url("/mcp");
    auto session = Session::start(
        rt_.executor(), make_http_transport(rt_.executor(), net::ClientBuilder().build(), std::move(settings)), "http");
    auto info = run(session->initialize(10s));
    // EXPECT, because ASSERT returns without a value and so cannot stand in a function that
    // returns one. The error text is evaluated only when the check fails.
    EXPECT_TRUE(info) << info.error().to_string();
    return session;
  }

  std::function<test::Reply(const Json&)> answer_rest = [](const Json& m) {
    return json_reply(answer(m["id"], Json::object()));
  };
  // Declared after answer_rest so that it is destroyed first: its handler uses answer_rest.
  test::HttpTestServer server_;
};

// The messages of an event stream fed in pieces of `chunk` bytes, then
// "refused: " and why when a piece was refused.
std::vector<std::string> stream_messages(std::string_view text, std::size_t chunk, std::size_t cap) {
  EventStreamMessages stream(cap);
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    auto taken = stream.feed(text.substr(at, chunk));
    if (!taken) {
      out.push_back("refused: " + taken.error().message);
      break;
    }
    out.insert(out.end(), taken->begin(), taken->end());
  }
  return out;
}

TEST(McpEventStream, MessagesAreTheSameHoweverTheStreamIsCut) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  const std::string refused = "refused: an event of the server is larger than 16 bytes";
  // With the cap of 16, ": " and 14 k make a line of exactly 16 bytes, which passes, though the
  // comments together are longer. "data: " and 11 x make 17 bytes and are refused. Each "data:
  // 0123456789" line is 16 bytes and passes, but joined by a newline their data is 10 + 1 + 10 =
  // 21 bytes, so the event is refused.
  const Case cases[] = {
      {"messages and other events",
       "event: message\ndata: {\"a\":1}\n\nevent: ping\ndata: x\n\ndata: b\n\n",
       {R"({"a":1})", "b"}},
      {"empty data is no message", "data:\n\ndata: c\r\n\r\n", {"c"}},
      // Comments and other fields keep nothing: only lines and data count.
      {"keep-alives past the cap",
       "data: d\n\n" + std::string(3, ':') + "\n" + ": " + std::string(14, 'k') + "\n: " + std::string(14, 'k') +
           "\n\ndata: e\n\n",
       {"d", "e"}},
      {"a line past the cap", "data: " + std::string(11, 'x') + "\n\n", {refused}},
      {"data past the cap", "data: 0123456789\ndata: 0123456789\n\n", {refused}},
  };
  for (const auto& c : cases) {
    // Pieces of 1 split even the "\r\n" pairs; 500 is longer than any text here and feeds it
    // whole.
    for (const std::size_t chunk : {1u, 3u, 7u, 500u}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
      EXPECT_EQ(stream_messages(c.text, chunk, 16), c.want);
    }
  }
}

TEST_F(McpHttp, SessionIdVersionTokenAndHeadersGoOnEveryPostAndCloseDeletes) {
  answer_rest = [](const Json& m) {
    // An event stream: a notification of the server first, then the answer.
    test::Reply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    // The first event names its type, the keep-alive gives no message, and the last event has no
    // event line; the first and the last must both reach the session.
    r.pieces = {{0ms, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n\n"},
                {5ms, ": keep-alive\n\n"},
                {5ms, "data: " + answer(m["id"], Json{{"tools", {{{"name", "t"}, {"inputSchema", Json::object()}}}}}) +
                          "\n\n"}};
    return r;
  };
  HttpSettings settings;
  settings.bearer_token = "tok-1";
  settings.headers.add("x-team", "blue");
  settings.headers.add("accept", "text/plain");  // the transport's own header wins
  auto session = connect(std::move(settings));
  auto tools = run(session->list_tools(10s));
  ASSERT_TRUE(tools) << tools.error().to_string();
  ASSERT_EQ(tools->size(), 1u);
  EXPECT_EQ((*tools)[0].name, "t");
  EXPECT_EQ(run(session->close()), "cancelled");

  const auto requests = server_.requests();
  // These are initialize, the initialized notification, tools/list and the DELETE from close().
  ASSERT_EQ(requests.size(), 4u);
  const std::vector<std::string> methods = {"POST", "POST", "POST", "DELETE"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = requests[i];
    EXPECT_EQ(r.method, methods[i]);
    EXPECT_EQ(r.header("authorization"), "Bearer tok-1");
    EXPECT_EQ(r.header("x-team"), "blue");
    // The session id and version come from the initialize answer onwards.
    EXPECT_EQ(r.header("mcp-session-id"), i == 0 ? std::nullopt : std::optional<std::string>("sess-42"));
    EXPECT_EQ(r.header("mcp-protocol-version"), i == 0 ? std::nullopt : std::optional<std::string>("2025-06-18"));
    if (r.method == "POST") {
      EXPECT_EQ(r.header("content-type"), "application/json");
      EXPECT_EQ(r.header("accept"), "application/json, text/event-stream");
    }
  }
  // The whole object is compared, so an added id or params would fail here too.
  EXPECT_EQ(Json::parse(requests[1].body), (Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
}

TEST_F(McpHttp, AnswersThatAreNoAnswer) {
  struct Case {
    std::function<test::Reply(const Json&)> reply;
    std::string want;
  };
  // 2002 bytes of valid JSON: it is the size alone that gets it refused.
  test::Reply big = json_reply(std::string(2000, ' ') + "{}");
  // The first three replies fail in send() by their status. For the others send() succeeds, and
  // the error comes later from read_answer() as Lost. The 404 gives the session text because the
  // handshake stored an id.
  const Case cases[] = {
      {[](const Json&) { return test::Reply::text("  boom\n", 500); }, "the server answered HTTP 500: boom"},
      {[](const Json&) { return test::Reply::text("", 401); }, "the server answered HTTP 401"},
      {[](const Json&) { return test::Reply::text("gone", 404); }, "the server has ended the MCP session (HTTP 404)"},
      {[](const Json&) { return accepted(); }, "the server accepted the request without answering it"},
      {[](const Json&) {
         test::Reply r = test::Reply::text("hello");
         r.headers = {{"Content-Type", "Text/Plain; charset=utf-8"}};
         return r;
       },
       "the server answered with the content type \"text/plain\""},
      {[](const Json&) {
         test::Reply r;
         r.headers = {{"Content-Type", "text/event-stream"}};
         // A well-formed message, but not an answer: the stream ends cleanly and read_answer()
         // keeps its default reason.
         r.pieces = {{0ms, "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"}};
         return r;
       },
       "the server's answer ended without a result"},
      {[big](const Json&) { return big; }, "an answer of the server is larger than 1000 bytes"},
      {[](const Json&) {
         test::Reply r;
         r.headers = {{"Content-Type", "text/event-stream"}};
         // The line never ends, so the refusal must come while it grows and not when it is
         // complete: 6 + 1500 bytes against 1000.
         r.pieces = {{0ms, "data: " + std::string(1500, 'x')}};
         return r;
       },
       "an event of the server is larger than 1000 bytes"},
  };
  HttpSettings settings;
  settings.max_message_bytes = 1000;
  auto session = connect(settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    answer_rest = c.reply;
    auto r = run(session->call_tool("t", Json::object(), 10s));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.want);
  }
  // None of these failures, the 404 included, closes the session; each fails just its own call.
  EXPECT_FALSE(session->is_closed());
}

TEST_F(McpHttp, SilentServerIsBoundedByTheRequestLimit) {
  // The handshake still works, as the fixture answers it without calling answer_rest.
  answer_rest = [](const Json&) { return test::Reply::silence(); };
  auto session = connect();
  auto r = run(session->call_tool("t", Json::object(), 300ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "no answer to tools/call within 300 ms");
  // The withdrawal went out as a notification.
  ASSERT_TRUE(server_.wait_requests(4));
  // Index 3 follows initialize, the initialized notification and tools/call.
  EXPECT_EQ(Json::parse(server_.requests()[3].body)["method"], "notifications/cancelled");
}

// Hands out "tok-{n}", a new one after each 401 it hears, while it has
// any left.
class CountingTokens final : public TokenSource {
 public:
  explicit CountingTokens(int renewals) : renewals_left(renewals) {}
  boost::asio::awaitable<std::expected<std::optional<std::string>, Error>> token() override {
    // Asking again gives the same token; it is unauthorized() that moves n on.
    co_return std::optional<std::string>("tok-" + std::to_string(n));
  }
  boost::asio::awaitable<bool> unauthorized(std::optional<std::string> sent,
                                            std::optional<std::string> challenge) override {
    heard.emplace_back(sent.value_or("") + " | " + challenge.value_or(""));
    if (renewals_left == 0) co_return false;
    --renewals_left;
    ++n;
    co_return true;
  }
  int n = 1;
  int renewals_left;
  std::vector<std::string> heard;
};

TEST_F(McpHttp, ATokenRefusedWith401IsRenewedAndSentOnceMore) {
  // The server takes only tok-2; it refuses tok-1 on every request.
  server_.route("/mcp", [](const test::ReceivedRequest& r) -> test::Reply {
    // Checked before the body is looked at, so the initialize POST is refused too and the renewal
    // happens during the handshake.
    if (r.header("authorization") != "Bearer tok-2") {
      test::Reply no = test::Reply::text("", 401);
      no.headers = {{"WWW-Authenticate", "Bearer error=\"invalid_token\""}};
      return no;
    }
    const Json m = Json::parse(r.body);
    if (!m.contains("id")) return accepted();
    return json_reply(answer(m["id"], m["method"] == "initialize" ? init_result() : Json::object()));
  });
  {
    // One renewal is enough: the first POST goes with tok-1 and gets the 401, n becomes 2, and the
    // same message is sent again with tok-2. Later POSTs get tok-2 from token() at once, so heard
    // ends with one entry.
    auto tokens = std::make_shared<CountingTokens>(1);
    HttpSettings settings;
    settings.token_source = tokens;
    settings.bearer_token = "ignored";  // the source's token replaces it
    auto session = connect(std::move(settings));
    EXPECT_TRUE(run(session->request("ping", Json::object(), 10s)));
    EXPECT_EQ(tokens->heard, std::vector<std::string>{"tok-1 | Bearer error=\"invalid_token\""});
    (void)run(session->close());
  }
  const auto first = server_.requests();
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(first[1].header("authorization"), "Bearer tok-2");

  // A source with no new token: one try more at most, then the 401 is the answer.
  auto stuck = std::make_shared<CountingTokens>(0);
  HttpSettings settings;
  settings.url = server_.url("/mcp");
  settings.token_source = stuck;
  // Started by hand, since connect() expects the handshake to succeed.
  auto session = Session::start(
      rt_.executor(), make_http_transport(rt_.executor(), net::ClientBuilder().build(), std::move(settings)), "http");
  // The server still holds the requests of the first part, hence a difference and not a total.
  const std::size_t before = server_.requests().size();
  auto info = run(session->initialize(10s));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().to_string(), "the server answered HTTP 401");
  // unauthorized() returned false, so send() made no second try.
  EXPECT_EQ(server_.requests().size(), before + 1);
  EXPECT_EQ(stuck->heard.size(), 1u);
}

}  // namespace
}  // namespace corvane::mcp
