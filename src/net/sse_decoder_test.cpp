#include "net/sse_decoder.h"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "net/net_test_support.h"
#include "net/sse_stream.h"
#include "testing/http_test_server.h"

namespace corvane::net {
namespace {

using namespace std::chrono_literals;

SseEvent event(std::string data, std::string type = "message", std::string id = "",
               std::optional<std::uint64_t> retry = std::nullopt) {
  return SseEvent{std::move(type), std::move(data), std::move(id), retry};
}

std::vector<SseEvent> decode_whole(std::string_view text) { return SseDecoder().feed(text); }

std::vector<SseEvent> decode_bytewise(std::string_view text) {
  SseDecoder d;
  std::vector<SseEvent> out;
  for (char c : text) {
    for (auto& e : d.feed(std::string_view(&c, 1))) out.push_back(std::move(e));
  }
  return out;
}

TEST(NetSseDecoder, Table) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<SseEvent> want;
  };
  const Case cases[] = {
      {"one event", "data: hello\n\n", {event("hello")}},
      {"data lines join", "data: a\ndata:b\ndata:  c\n\n", {event("a\nb\n c")}},
      {"CRLF and CR line ends", "data: a\r\n\r\ndata: b\r\rdata: c\n\n", {event("a"), event("b"), event("c")}},
      {"type, id and retry", "event: delta\nid: 7\nretry: 1500\ndata: {}\n\n", {event("{}", "delta", "7", 1500)}},
      {"the id carries over, the type does not", "event: x\nid: 1\ndata: a\n\ndata: b\n\n",
       {event("a", "x", "1"), event("b", "message", "1")}},
      {"comments and unknown fields", ": keep-alive\nfoo: bar\ndata: a\n\n", {event("a")}},
      {"no data: nothing", "event: ping\n\n: only a comment\n\n", {}},
      {"empty data still counts", "data:\n\n", {event("")}},
      {"a field without colon", "data\n\n", {event("")}},
      {"bad retry ignored", "retry: 12a\nretry: -1\ndata: a\n\n", {event("a")}},
      {"byte-order mark", "\xEF\xBB\xBF" "data: a\n\n", {event("a")}},
      {"unfinished event dropped", "data: a\n\ndata: b\n", {event("a")}},
      {"colon in value", "data: a: b\n\n", {event("a: b")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_whole(c.text), c.want);
    EXPECT_EQ(decode_bytewise(c.text), c.want);
  }
}

class NetSseStream : public test::NetTest {
 protected:
  test::HttpTestServer server_;
};

TEST_F(NetSseStream, ReadsEventsAsTheyArrive) {
  server_.route("/events", [](const test::ReceivedRequest&) {
    test::Reply r;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    r.pieces = {{0ms, "event: start\ndata: {\"n\":1}\n\n"}, {20ms, "data: par"}, {20ms, "t two\n\n: ping\n\n"},
                {20ms, "data: cut off"}};
    return r;
  });
  const auto client = ClientBuilder().build();
  auto events = run([&]() -> boost::asio::awaitable<std::expected<std::vector<SseEvent>, Error>> {
    auto s = co_await client.stream(Request::get(server_.url("/events")));
    if (!s) co_return std::unexpected(s.error());
    SseStream stream(std::move(*s));
    std::vector<SseEvent> all;
    for (;;) {
      auto e = co_await stream.next();
      if (!e) co_return std::unexpected(e.error());
      if (!*e) co_return all;
      all.push_back(std::move(**e));
    }
  }());
  ASSERT_TRUE(events) << events.error().to_string();
  EXPECT_EQ(*events, (std::vector<SseEvent>{event("{\"n\":1}", "start"), event("part two")}));
}

}  // namespace
}  // namespace corvane::net
