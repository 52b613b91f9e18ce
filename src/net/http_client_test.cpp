/*
 * Runs the client against a local HttpTestServer and checks both ends of each exchange. Route
 * handlers often echo what arrived, so the response body shows what the server saw, while the
 * server's request log shows what was sent and how many hops were made. Most tests walk a table of
 * cases with one client, with SCOPED_TRACE naming the case that failed. The order is sending,
 * decoding and body cap, redirects, concurrency, and last the builder's time-outs, which need no
 * server.
 */
#include "net/http_client.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/encoders_test_support.h"
#include "net/net_test_support.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "testing/http_test_server.h"

namespace corvane::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::describe;
using test::ReceivedRequest;
using test::Reply;

// GoogleTest builds a new fixture for each test, so every test starts with an empty request log
// and no routes. As a member of the derived class, the server is destroyed before anything the
// base class holds.
class NetHttpClient : public test::NetTest {
 protected:
  test::HttpTestServer server_;
};

TEST_F(NetHttpClient, SendsAcceptAnyAndNoUserAgentUnlessTold) {
  server_.route("/h", [](const ReceivedRequest&) { return Reply::text("ok"); });

  auto plain = send(ClientBuilder().build(), Request::get(server_.url("/h")));
  ASSERT_TRUE(plain) << describe(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "ok");

  auto told = send(ClientBuilder().user_agent("corvane-test/1").build(),
                   Request::get(server_.url("/h")).header("Accept", "application/json"));
  ASSERT_TRUE(told) << describe(told);

  // The first send has finished before the second starts, so index 0 is the plain request and
  // index 1 the one with its own headers.
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("accept"), "*/*");
  EXPECT_EQ(seen[0].header("user-agent"), std::nullopt);
  EXPECT_EQ(seen[1].header("accept"), "application/json");
  EXPECT_EQ(seen[1].header("user-agent"), "corvane-test/1");
}

TEST_F(NetHttpClient, SendsMethodsAndBodiesAsGiven) {
  server_.route("/m", [](const ReceivedRequest& r) {
    // Echoes method, body and content type as one string, with "-" for a missing header, so a
    // header the client made up would show. A POST of "a=1" without a type gives "POST|a=1|-".
    return Reply::text(r.method + "|" + r.body + "|" + r.header("content-type").value_or("-"));
  });
  struct Case {
    Request request;
    std::string want;
  };
  const std::string url = server_.url("/m");
  const std::string big(3 << 20, 'b');  // past the size where a client might ask "Expect: 100-continue"
  // Pieces that lie elsewhere, more of them than one gathered write takes.
  const auto gathered = [] {
    auto texts = std::make_shared<std::vector<std::string>>();
    // Piece i holds i * 1000 bytes: the first is empty, the last has 99,000, and together they
    // make 4,950,000. The changing letters reveal pieces sent out of order.
    for (int i = 0; i < 100; ++i) texts->push_back(std::string(static_cast<std::size_t>(i) * 1000, char('a' + i % 26)));
    auto body = std::make_shared<GatheredBody>();
    for (const auto& text : *texts) body->pieces.emplace_back(text);
    // Only the shared_ptr moves; the strings stay where the pieces were made from them, and now
    // live as long as the body does.
    body->keep = std::move(texts);
    return body;
  }();
  const Case cases[] = {
      {Request::get(url), "GET||-"},
      {Request::post(url, "a=1"), "POST|a=1|-"},  // no form type made up
      {Request::post(url, "").header("Content-Type", "text/plain"), "POST||text/plain"},
      {Request::make("PUT", url).with_body("{}").header("content-type", "application/json"), "PUT|{}|application/json"},
      {Request::make("PATCH", url).with_body("x"), "PATCH|x|-"},
      {Request::make("DELETE", url), "DELETE||-"},
      {Request::post(url, big), "POST|" + big + "|-"},
      {Request::make("POST", url).with_body(gathered), "POST|" + gathered->joined() + "|-"},
  };
  const auto client = ClientBuilder().build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.method + " " + c.want.substr(0, 40));
    auto r = send(client, c.request);
    ASSERT_TRUE(r) << describe(r);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, megabytes of them,
    // on a mismatch.
    EXPECT_TRUE(r->body == c.want) << r->body.substr(0, 80);
    EXPECT_EQ(server_.requests().back().header("expect"), std::nullopt);
  }

  // The route still makes the text "HEAD||-", but a response to HEAD carries no body, so the
  // client must finish with an empty one instead of waiting for it.
  auto head = send(client, Request::make("HEAD", url));
  ASSERT_TRUE(head) << describe(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(server_.requests().back().method, "HEAD");
}

TEST_F(NetHttpClient, StreamsABodyAsItsPiecesCome) {
  server_.route("/u", [](const ReceivedRequest& r) {
    return Reply::text(r.body + "|" + r.header("content-length").value_or("-") + "|" +
                       r.header("transfer-encoding").value_or("-"));
  });
  struct Case {
    std::string name;
    std::vector<BodyPiece> pieces;
    std::optional<std::uint64_t> length;
    std::string want;  // the body the server saw, its length header, its coding; or the failure
  };
  const std::string big(200'000, 'x');
  // In "sized" 2 + 0 + 3 bytes meet the announced 5, and the empty piece in the middle must not
  // end the body. Three or six bytes against 5 fail. Without a length the body goes out chunked,
  // even when there are no pieces at all.
  const Case cases[] = {
      {"sized", {"ab", "", "cde"}, 5, "abcde|5|-"},
      {"chunked", {"ab", big, "c"}, std::nullopt, "ab" + big + "c|-|chunked"},
      {"empty", {}, std::nullopt, "|-|chunked"},
      {"short of its length", {"abc"}, 5, "failed"},
      {"past its length", {"abcdef"}, 5, "failed"},
      {"broken off", {"ab", std::unexpected("gone")}, std::nullopt, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = runtime::bounded_channel<BodyPiece>(8);
    // Nothing reads the channel yet, so its capacity of 8 has to hold all pieces of a case; the
    // longest has three.
    for (const auto& p : c.pieces) ASSERT_TRUE(tx.try_send(p));
    { auto drop = std::move(tx); }  // the body's end
    auto got =
        send(ClientBuilder().build(), Request::make("POST", server_.url("/u")).stream_body(std::move(rx), c.length));
    // Every failure is folded into "failed", so these cases check that the request fails but not
    // with which code.
    EXPECT_EQ(got ? got->body : "failed", c.want) << (got ? "" : got.error().to_string());
  }
}

TEST_F(NetHttpClient, RefusesRequestsThatCannotBeSentSafely) {
  const std::string url = server_.url("/never");
  // The first four break the rules for header values and names, the fifth has a space in its
  // method, and the last two fail on their URL. Each has just one defect, so no other check can
  // hide the one meant.
  const Request cases[] = {
      Request::get(url).header("X-Note", "a\r\nX-Injected: 1"),
      Request::get(url).header("X-Note", "a\nb"),
      Request::get(url).header("Bad Name", "v"),
      Request::get(url).header("", "v"),
      Request::make("GE T", url),
      Request::get("ftp://127.0.0.1/file"),
      Request::get("no url at all"),
  };
  const auto client = ClientBuilder().build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    auto r = send(client, c);
    ASSERT_FALSE(r) << describe(r);
    EXPECT_EQ(r.error().code, Error::Code::InvalidRequest) << r.error().to_string();
  }
  // The error code alone would not show that nothing went out; the empty log does for the requests
  // aimed at this server.
  EXPECT_TRUE(server_.requests().empty());
}

// ---- Decoding and the body cap

std::string text_body(std::size_t n) {
  std::string s;
  // 7919 and 100003 share no factor, so the numbers (0, 7919, 15838 and so on) do not repeat
  // within the first 100,003 lines. The text compresses, but not to almost nothing. The loop may
  // overshoot n, and resize() cuts it to exactly n bytes.
  for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7919 % 100003) + " of the body\n";
  s.resize(n);
  return s;
}

// The name serves as the Content-Encoding value, as the route's path and as the word looked for in
// Accept-Encoding.
struct Encoding {
  std::string name;
  std::function<std::string(const std::string&)> encode;
};

// The order matters: the body cap test takes element 0 as gzip.
const std::vector<Encoding>& encodings() {
  static const std::vector<Encoding> all = {
      {"gzip", test::gzip}, {"deflate", test::deflate}, {"br", test::brotli}, {"zstd", test::zstd}};
  return all;
}

Reply encoded(const std::string& body, const Encoding& e) {
  Reply r = Reply::text(e.encode(body));
  r.headers.emplace_back("Content-Encoding", e.name);
  return r;
}

TEST_F(NetHttpClient, DecodesEveryEncoding) {
  const std::string body = text_body(300'000);
  for (const auto& e : encodings()) {
    server_.route("/" + e.name, [&, e](const ReceivedRequest&) { return encoded(body, e); });
  }
  const auto client = ClientBuilder().build();
  for (const auto& e : encodings()) {
    SCOPED_TRACE(e.name);
    auto r = send(client, Request::get(server_.url("/" + e.name)));
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(r->body.size(), body.size());
    EXPECT_TRUE(r->body == body);
    // Servers only compress what the request says it can take.
    EXPECT_NE(server_.requests().back().header("accept-encoding").value_or("").find(e.name), std::string::npos);
  }

  // A body that does not match its declared coding must fail, not be handed over undecoded.
  server_.route("/broken", [](const ReceivedRequest&) {
    Reply r = Reply::text("this is not gzip at all");
    r.headers.emplace_back("Content-Encoding", "gzip");
    return r;
  });
  auto broken = send(client, Request::get(server_.url("/broken")));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, Error::Code::Decode) << broken.error().to_string();
}

TEST_F(NetHttpClient, CapsTheDecodedBody) {
  const std::string zeros(4 << 20, '\0');  // a few kilobytes once compressed
  // "/plain?len=" is 11 characters long, so substr(11) leaves the number: "/plain?len=10001"
  // yields a body of 10,001 bytes.
  server_.route("/plain",
                [](const ReceivedRequest& r) { return Reply::text(text_body(std::stoul(r.target.substr(11)))); });
  server_.route("/bomb", [&](const ReceivedRequest&) { return encoded(zeros, encodings()[0]); });
  struct Case {
    std::string path;
    std::size_t cap;
    bool fits;
  };
  // The cap is inclusive: 10,000 bytes fit a cap of 10,000 and 10,001 do not. It counts decoded
  // bytes: the compressed zeros are far below 64 KiB but unpack to 4,194,304, so they fail there
  // and pass only with a cap of that full size.
  const Case cases[] = {
      {"/plain?len=10000", 10000, true}, {"/plain?len=10001", 10000, false}, {"/plain?len=500000", 100000, false},
      {"/bomb", 64 * 1024, false},       {"/bomb", zeros.size(), true},
  };
  const auto client = ClientBuilder().build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
    auto r = send(client, Request::get(server_.url(c.path)).max_body(c.cap));
    if (c.fits) {
      ASSERT_TRUE(r) << describe(r);
      EXPECT_LE(r->body.size(), c.cap);
    } else {
      ASSERT_FALSE(r) << describe(r);
      EXPECT_EQ(r.error().code, Error::Code::BodyTooLarge);
      EXPECT_NE(r.error().message.find("exceeds the limit of " + std::to_string(c.cap) + " bytes"), std::string::npos)
          << r.error().message;
    }
  }
}

TEST_F(NetHttpClient, StreamStopsAtTheCapAfterHandingOverWhatFits) {
  server_.route("/s", [](const ReceivedRequest&) {
    Reply r;
    // Five pieces of 1000 bytes make 5000 in all, so the cap of 2500 falls inside the third.
    for (int i = 0; i < 5; ++i) r.pieces.push_back({0ms, std::string(1000, static_cast<char>('a' + i))});
    return r;
  });
  const auto client = ClientBuilder().build();
  // The closure is a temporary that lives until run() returns, so the coroutine may use its
  // captured references throughout.
  auto got = run([&]() -> asio::awaitable<std::pair<std::size_t, std::optional<Error>>> {
    auto s = co_await client.stream(Request::get(server_.url("/s")).max_body(2500));
    if (!s) co_return std::pair{std::size_t{0}, std::optional<Error>(s.error())};
    std::size_t bytes = 0;
    for (;;) {
      auto piece = co_await s->next_chunk();
      if (!piece) co_return std::pair{bytes, std::optional<Error>(piece.error())};
      // A chunk result has three states: an error, an empty optional at the end of the body, or
      // bytes.
      if (!*piece) co_return std::pair{bytes, std::optional<Error>()};
      bytes += (*piece)->size();
    }
  }());
  // Only an upper bound, because how the body is split into chunks does not have to follow the
  // server's pieces.
  EXPECT_LE(got.first, 2500u);
  ASSERT_TRUE(got.second);
  EXPECT_EQ(got.second->code, Error::Code::BodyTooLarge);
}

// ---- Redirects

TEST_F(NetHttpClient, FollowsTenRedirectsButNotEleven) {
  server_.route("/hop", [](const ReceivedRequest& r) {
    // The number after "=" is the count of redirects still to come: "/hop?left=3" answers with a
    // redirect to "/hop?left=2", and 0 ends the chain.
    const int left = std::stoi(r.target.substr(r.target.find('=') + 1));
    if (left == 0) return Reply::text("arrived");
    return Reply::redirect(302, "/hop?left=" + std::to_string(left - 1));
  });
  const auto client = ClientBuilder().build();

  auto ten = send(client, Request::get(server_.url("/hop?left=10")));
  ASSERT_TRUE(ten) << describe(ten);
  EXPECT_EQ(ten->body, "arrived");
  EXPECT_EQ(ten->url, server_.url("/hop?left=0"));
  // One original request and ten followed redirects, from left=10 down to left=0.
  EXPECT_EQ(server_.requests().size(), 11u);

  auto eleven = send(client, Request::get(server_.url("/hop?left=11")));
  ASSERT_FALSE(eleven) << describe(eleven);
  EXPECT_EQ(eleven.error().code, Error::Code::TooManyRedirects);
  // The log still holds the 11 requests of the first chain. The second adds left=11 down to
  // left=1; the reply to that last one is the 11th redirect.
  EXPECT_EQ(server_.requests().size(), 11u + 11u);  // the 11th redirect is not followed
}

TEST_F(NetHttpClient, RedirectStatusDecidesMethodAndBody) {
  server_.route("/land", [](const ReceivedRequest& r) {
    return Reply::text(r.method + "|" + r.body + "|" + r.header("content-type").value_or("-"));
  });
  server_.route("/move", [](const ReceivedRequest& r) {
    // The query picks the status, so "/move?status=307" answers with a 307 to /land.
    return Reply::redirect(std::stoi(r.target.substr(r.target.find('=') + 1)), "/land");
  });
  struct Case {
    int status;
    std::string method;
    std::string want;
  };
  // The expected text is what /land echoes after the redirect. "GET||-" shows that the body and
  // its Content-Type are both gone, while 307 and 308 keep method, body and type.
  const Case cases[] = {
      {301, "POST", "GET||-"},
      {302, "POST", "GET||-"},
      {303, "PUT", "GET||-"},
      {303, "HEAD", ""},
      {302, "GET", "GET||-"},
      {307, "POST", "POST|data|text/plain"},
      {308, "PUT", "PUT|data|text/plain"},
  };
  const auto client = ClientBuilder().build();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    Request req = Request::make(c.method, server_.url("/move?status=" + std::to_string(c.status)));
    if (c.method != "GET" && c.method != "HEAD") req.with_body("data").header("Content-Type", "text/plain");
    auto r = send(client, req);
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(r->body, c.want);
    // The method is the part of the expected text before the first "|", for example "POST" from
    // "POST|data|text/plain". HEAD has no text to take it from, so it is named directly.
    EXPECT_EQ(server_.requests().back().method, c.method == "HEAD" ? "HEAD" : c.want.substr(0, c.want.find('|')));
  }
}

TEST_F(NetHttpClient, RedirectToAnotherOriginDropsCredentials) {
  // A second server on the same address but another port, which is enough to make another origin.
  test::HttpTestServer other;
  const auto record = [](const ReceivedRequest&) { return Reply::text("landed"); };
  server_.route("/land", record);
  other.route("/land", record);
  server_.route("/go", [&](const ReceivedRequest& r) {
    const std::string to = r.target.substr(r.target.find('=') + 1);
    if (to == "same") return Reply::redirect(307, "/land");
    // This leads back to the same server and port under another host name; the origin differs by
    // name even though the same listener answers.
    if (to == "other-host") return Reply::redirect(307, server_.url("/land", "localhost"));
    return Reply::redirect(307, other.url("/land"));
  });
  struct Case {
    std::string to;
    bool kept;
    std::string host;  // the Host header that arrives
  };
  // The caller's Host header survives only within the origin. After a move to another one, the
  // Host that arrives must be that of the new address, port included.
  const Case cases[] = {{"same", true, "api.example.test"},
                        {"other-host", false, "localhost:" + std::to_string(server_.port())},
                        {"other-port", false, "127.0.0.1:" + std::to_string(other.port())}};
  const auto client = ClientBuilder().build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    auto r = send(client, Request::get(server_.url("/go?to=" + c.to))
                              .header("Authorization", "Bearer secret")
                              .header("Cookie", "session=1")
                              .header("Host", "api.example.test")
                              .sensitive_header("x-api-key", "key-123")
                              .header("x-trace", "t-1"));
    ASSERT_TRUE(r) << describe(r);
    ASSERT_EQ(r->body, "landed");
    // Only the other-port case lands on the second server, so the final request has to be looked
    // up in that server's log.
    const auto landing = c.to == "other-port" ? other.requests().back() : server_.requests().back();
    EXPECT_EQ(landing.path(), "/land");
    // A plain header is kept in every case, which shows that credentials are dropped selectively
    // and not along with all other headers.
    EXPECT_EQ(landing.header("x-trace"), "t-1");
    EXPECT_EQ(landing.header("authorization").has_value(), c.kept);
    EXPECT_EQ(landing.header("cookie").has_value(), c.kept);
    EXPECT_EQ(landing.header("x-api-key").has_value(), c.kept);
    EXPECT_EQ(landing.header("host"), c.host);
  }
}

TEST_F(NetHttpClient, ResponseUrlHasNoUserOrPassword) {
  server_.route("/who", [](const ReceivedRequest& r) { return Reply::text(r.header("authorization").value_or("-")); });
  server_.route("/go", [](const ReceivedRequest&) { return Reply::redirect(302, "/who?after=redirect"); });
  struct Case {
    std::string path, want_url;
  };
  const Case cases[] = {
      {"/who", server_.url("/who")},
      {"/go", server_.url("/who?after=redirect")},
  };
  const auto client = ClientBuilder().build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The second argument stands in for the host part of the URL, which puts the user name and
    // password in front of the address.
    auto r = send(client, Request::get(server_.url(c.path, "user:secret@127.0.0.1")));
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(r->url, c.want_url);
    // For /go this also covers the hop: the redirect's target names no credentials, yet the
    // request that reaches /who on the same origin still carries them.
    EXPECT_EQ(r->body, "Basic dXNlcjpzZWNyZXQ=");  // the credentials were still used
  }
}

// ---- Concurrency

TEST_F(NetHttpClient, ManyConcurrentRequestsFromTasksComplete) {
  server_.route("/n", [](const ReceivedRequest& r) {
    Reply reply;
    // The request "/n?17" gets "17" and then "." as separate pieces a millisecond apart, so
    // responses can overlap and each body tells which request it belongs to.
    reply.pieces = {{1ms, r.target.substr(3)}, {1ms, "."}};
    return reply;
  });
  const auto client = ClientBuilder().build();
  constexpr int kTasks = 64;
  auto ok = run([&]() -> asio::awaitable<int> {
    std::vector<runtime::JoinHandle<std::string>> tasks;
    for (int i = 0; i < kTasks; ++i) {
      // The lambda captures nothing and takes its client and URL as parameters. Parameters are
      // stored in the coroutine frame, whereas captures would vanish with the temporary lambda at
      // the end of this statement, while the task may still be running.
      tasks.push_back(rt_.spawn([](HttpClient c, std::string url) -> asio::awaitable<std::string> {
        auto r = co_await c.send(Request::get(std::move(url)));
        co_return r ? r->body : describe(r);
      }(client, server_.url("/n?" + std::to_string(i)))));
    }
    int matched = 0;
    // All 64 tasks are spawned before the first join, so joining them in index order does not run
    // them one after another.
    for (int i = 0; i < kTasks; ++i) {
      auto body = co_await tasks[i].join();
      // A failed request returns its description as the body, which cannot match and is then
      // printed by the failure message.
      if (body && *body == std::to_string(i) + ".") ++matched;
      else ADD_FAILURE() << i << ": " << (body ? *body : body.error().message);
    }
    co_return matched;
  }());
  EXPECT_EQ(ok, kTasks);
}

// ---- The time-outs a client is built with

TEST(NetClientBuilder, TakesTheTimeoutsItIsGiven) {
  using std::chrono::milliseconds;
  struct Case {
    Timeouts timeouts;
    std::optional<milliseconds> connect, read;
  };
  // Seconds become milliseconds, so 1800 gives 1,800,000 ms. A zero must leave its option empty,
  // not set to 0 ms, and must not affect the other time-out.
  const Case cases[] = {
      {{30, 1800}, 30'000ms, 1'800'000ms},
      {{0, 1800}, std::nullopt, 1'800'000ms},
      {{30, 0}, 30'000ms, std::nullopt},
      {{0, 0}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.timeouts.connect_secs) + "/" + std::to_string(c.timeouts.read_secs));
    const auto b = client_builder(c.timeouts);
    EXPECT_EQ(b.options().connect_timeout, c.connect);
    EXPECT_EQ(b.options().read_timeout, c.read);
    // Timeouts supplies only the connect and read values, so the overall limit and the User-Agent
    // stay unset until a caller sets them.
    EXPECT_EQ(b.options().time_limit, std::nullopt);
    EXPECT_EQ(b.options().user_agent, std::nullopt);
  }
}

}  // namespace
}  // namespace corvane::net
