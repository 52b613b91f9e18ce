/*
 * Exercises the receiving end of an OAuth redirect at three levels: the function that turns a
 * query and the expected state into an HTTP answer, the helper that reads the state out of an
 * authorisation URL, and the real loopback server. The server tests bind a listener, move it into
 * a CallbackServer that expects "s1", and read the result from next(). Refused requests are sent
 * before the valid one, so the outcome read at the end also shows that none of them ended the
 * wait.
 */
#include "mcp/callback_server.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "net/http_client.h"
#include "runtime/test_runtime.h"
#include "runtime/timeout.h"
#include "testing/process_probe.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;

// 63 characters but 65 bytes, as the dash takes three bytes in UTF-8; the size check below counts
// bytes.
constexpr std::string_view kMismatch = "CSRF state mismatch — authorisation rejected. Please try again.";

TEST(CallbackAnswer, Table) {
  struct Case {
    std::string_view query;
    int status;
    std::string_view body_start;  // the body, or how it starts
    std::optional<CallbackOutcome> outcome;
  };
  // Keys may come in either order and an unknown one is ignored. `a+b%2Bc` decodes to `a b+c`:
  // plus becomes a space, %2B a plus. An empty code is still accepted, while a missing or doubled
  // one gives 400.
  const Case cases[] = {
      {"code=c1&state=s1", 200, "<html>", AuthCallback{"c1", "s1"}},
      {"state=s1&code=a+b%2Bc&extra=1", 200, "<html>", AuthCallback{"a b+c", "s1"}},
      {"code=&state=s1", 200, "<html>", AuthCallback{"", "s1"}},
      {"code=c1&state=s2", 400, kMismatch, std::nullopt},
      {"state=s1", 400, "Failed to deserialize query string: missing field `code`", std::nullopt},
      {"code=c1", 400, "Failed to deserialize query string: missing field `state`", std::nullopt},
      {"code=c1&code=c2&state=s1", 400, "Failed to deserialize query string: duplicate field `code`", std::nullopt},
      {"code=%FF&state=s1", 400, "Failed to deserialize query string: invalid UTF-8 in the query", std::nullopt},
      // A refusal ends the wait, but only with the right state.
      {"error=access_denied&error_description=no+thanks&state=s1", 200, "<html>",
       AuthDenied{"access_denied", "no thanks"}},
      {"error=access_denied&state=s2", 400, kMismatch, std::nullopt},
      {"error=access_denied", 400, "Failed to deserialize query string: missing field `state`", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const CallbackAnswer a = answer_callback(c.query, "s1");
    EXPECT_EQ(a.status, c.status);
    EXPECT_TRUE(a.body.starts_with(c.body_start)) << a.body;
    EXPECT_EQ(a.outcome, c.outcome);
    EXPECT_EQ(a.content_type, c.status == 200 ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
  }
  // The table compares only how a body starts, so the page's size and the full mismatch text are
  // pinned here.
  EXPECT_EQ(answer_callback("code=c&state=s1", "s1").body.size(), 166u);
  EXPECT_EQ(kMismatch.size(), 65u);
  EXPECT_EQ(answer_callback("code=c&state=s2", "s1").body, kMismatch);
}

TEST(ExtractStateParam, Table) {
  struct Case {
    std::string_view url;
    std::optional<std::string> want;
  };
  // The name must match in full, the first `state` wins, and its value runs to the next `&`, so
  // `a=b` keeps its `=`. A stray `%` stays as it is, and text without a `?` is read as a query
  // itself.
  const Case cases[] = {
      {"https://as/authorize?client_id=a&state=abc-_1&scope=x", "abc-_1"},
      {"https://as/authorize?mystate=abc", std::nullopt},
      {"https://as/authorize?state=a+b%2Bc", "a b+c"},
      {"https://as/authorize?state=", ""},
      {"https://as/authorize?state=a=b&state=second", "a=b"},
      {"https://as/authorize?state=100%", "100%"},
      {"https://as/authorize", std::nullopt},
      {"state=top", "top"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(extract_state_param(c.url), c.want);
  }
}

class CallbackServerTest : public test::RuntimeTest {
 protected:
  net::HttpClient http_ = net::client_builder(net::Timeouts{5, 5}).build();

  net::Response get(const std::string& url, std::string method = "GET") {
    auto r = run(http_.send(net::Request::make(std::move(method), url)));
    EXPECT_TRUE(r) << r.error().to_string();
    // After a failed send the default response lets the caller's own checks fail instead of
    // dereferencing an error.
    return r ? *r : net::Response{};
  }
};

TEST_F(CallbackServerTest, AWrongStateIsRefusedAndTheRightOneCompletes) {
  std::unique_ptr<CallbackServer> server;
  std::string uri;
  run([&]() -> boost::asio::awaitable<int> {
    auto listener = CallbackListener::bind(co_await boost::asio::this_coro::executor);
    EXPECT_TRUE(listener);
    // Read before the listener is moved into the server on the way out of this block.
    uri = listener->redirect_uri();
    EXPECT_EQ(uri, "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback");
    server = std::make_unique<CallbackServer>(std::move(*listener), "s1");
    co_return 0;
  }());
  const auto base = uri.substr(0, uri.size() - std::string_view("/callback").size());

  auto forged = get(uri + "?code=evil&state=nope");
  EXPECT_EQ(forged.status, 400);
  EXPECT_EQ(forged.body, kMismatch);
  EXPECT_EQ(get(base + "/other").status, 404);
  EXPECT_EQ(get(uri + "?code=c&state=s1", "POST").status, 405);
  EXPECT_EQ(get(uri + "?state=s1").status, 400);

  auto first = get(uri + "?code=good&state=s1");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.headers.get("content-type"), "text/html; charset=utf-8");
  auto second = get(uri + "?code=later&state=s1");
  EXPECT_EQ(second.status, 200) << "a later valid redirect sees the same page";
  EXPECT_EQ(second.body, first.body);

  // Awaited only after both valid redirects: the outcome was kept until now, and "later" did not
  // replace "good".
  auto outcome = run(server->next());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, CallbackOutcome(AuthCallback{"good", "s1"}));
  server->stop();
  // The listener closes once the serve loop has seen the stop.
  EXPECT_TRUE(test::eventually([&] { return !run(http_.send(net::Request::get(uri + "?code=c&state=s1"))); }, 5000ms))
      << "a stopped server takes no connections";
}

TEST_F(CallbackServerTest, StoppingWithoutACallbackEndsTheWait) {
  auto outcome = run([]() -> boost::asio::awaitable<std::optional<std::optional<CallbackOutcome>>> {
    auto listener = CallbackListener::bind(co_await boost::asio::this_coro::executor);
    EXPECT_TRUE(listener);
    auto server = std::make_shared<CallbackServer>(std::move(*listener), "s1");
    server->stop();
    auto r = co_await runtime::timeout(5s, server->next());
    // The outer optional is empty when the 5 s ran out; an inner empty one means that next() ended
    // without a callback.
    if (!r) co_return std::nullopt;
    co_return std::move(*r);
  }());
  ASSERT_TRUE(outcome) << "next() did not end";
  EXPECT_EQ(*outcome, std::nullopt);
}

}  // namespace
}  // namespace corvane::mcp
