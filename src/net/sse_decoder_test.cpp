/*
 * Tests the event-stream decoder alone and then behind SseStream on a real HTTP transfer. The
 * table tests decode each text twice, once in a single feed and once byte by byte, and expect the
 * same result, so the outcome cannot depend on where the input is split. Failures are compared as
 * error texts, which lets one expected value describe either events or an error.
 */
#include "net/sse_decoder.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/net_test_support.h"
#include "net/sse_stream.h"
#include "testing/http_test_server.h"

namespace corvane::net {
namespace {

using namespace std::chrono_literals;

// Data comes first here, unlike in SseEvent, because many cases need nothing else; the defaults
// match an event with no other fields.
SseEvent event(std::string data, std::string type = "message", std::string id = "",
               std::optional<std::uint64_t> retry = std::nullopt) {
  return SseEvent{std::move(type), std::move(data), std::move(id), retry};
}

// The events, or the error text of the first feed that failed.
using Decoded = std::expected<std::vector<SseEvent>, std::string>;

// Each call uses a new decoder, so no id, partial line or failure leaks from one case to the next.
Decoded decode_whole(std::string_view text, SseLimits limits = {}) {
  auto events = SseDecoder(limits).feed(text);
  if (!events) return std::unexpected(events.error().to_string());
  return *events;
}

// One byte per feed puts a boundary at every possible place: between CR and LF, inside the
// byte-order mark and inside field names. Events completed before a failure are discarded, so the
// result matches that of decode_whole.
Decoded decode_bytewise(std::string_view text, SseLimits limits = {}) {
  SseDecoder d(limits);
  std::vector<SseEvent> out;
  for (char c : text) {
    auto events = d.feed(std::string_view(&c, 1));
    if (!events) return std::unexpected(events.error().to_string());
    for (auto& e : *events) out.push_back(std::move(e));
  }
  return out;
}

TEST(NetSseDecoder, Table) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<SseEvent> want;
  };
  // In "data:  c" only the first of the two spaces is removed, which leaves " c". In the CR case
  // "b\r\r" is a line end followed by a blank line, so it completes an event just as "\r\n\r\n"
  // does.
  const Case cases[] = {
      {"one event", "data: hello\n\n", {event("hello")}},
      {"data lines join", "data: a\ndata:b\ndata:  c\n\n", {event("a\nb\n c")}},
      {"CRLF and CR line ends", "data: a\r\n\r\ndata: b\r\rdata: c\n\n", {event("a"), event("b"), event("c")}},
      {"type, id and retry", "event: delta\nid: 7\nretry: 1500\ndata: {}\n\n", {event("{}", "delta", "7", 1500)}},
      {"the id carries over, the type does not",
       "event: x\nid: 1\ndata: a\n\ndata: b\n\n",
       {event("a", "x", "1"), event("b", "message", "1")}},
      {"comments and unknown fields", ": keep-alive\nfoo: bar\ndata: a\n\n", {event("a")}},
      {"no data: nothing", "event: ping\n\n: only a comment\n\n", {}},
      {"empty data still counts", "data:\n\n", {event("")}},
      {"a field without colon", "data\n\n", {event("")}},
      {"bad retry ignored", "retry: 12a\nretry: -1\ndata: a\n\n", {event("a")}},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "data: a\n\n",
       {event("a")}},
      {"unfinished event dropped", "data: a\n\ndata: b\n", {event("a")}},
      {"colon in value", "data: a: b\n\n", {event("a: b")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_whole(c.text), Decoded(c.want));
    EXPECT_EQ(decode_bytewise(c.text), Decoded(c.want));
  }
}

TEST(NetSseDecoder, CapsLinesAndEvents) {
  // At most 10 bytes in a line and 12 bytes of joined data in an event.
  const SseLimits small{10, 12};
  const std::string long_line = "line longer than 10 bytes";
  const std::string big_event = "event larger than 12 bytes";
  struct Case {
    std::string name;
    std::string text;
    Decoded want;
  };
  // "data:12345" is exactly 10 bytes and passes, while "data:123456" is 11 and fails. The
  // unfinished case has no line end, so only the check on the tail of a feed can catch it.
  // Comments carry no data but are still held as lines, so the line cap covers them.
  const Case cases[] = {
      {"a line of exactly the cap", "data:12345\r\n\r\n", std::vector<SseEvent>{event("12345")}},
      {"a line one byte over", "data:123456\n\n", std::unexpected("event-stream " + long_line)},
      {"an unfinished line over the cap", "data:1234567", std::unexpected("event-stream " + long_line)},
      {"a comment over the cap", ":1234567890\n", std::unexpected("event-stream " + long_line)},
      // Each line holds 5 bytes of data plus the joining line feed.
      {"data of exactly the cap", "data:12345\ndata:12345\n\n", std::vector<SseEvent>{event("12345\n12345")}},
      {"data over the cap", "data:12345\ndata:12345\ndata:1\n\n", std::unexpected("event-stream " + big_event)},
      {"the cap is per event", "data:12345\n\ndata:12345\n\n", std::vector<SseEvent>{event("12345"), event("12345")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_whole(c.text, small), c.want);
    EXPECT_EQ(decode_bytewise(c.text, small), c.want);
  }
}

TEST(NetSseDecoder, AHugeLineFailsAndTheStreamStaysFailed) {
  SseDecoder d;  // the default caps
  const std::string piece(1 << 20, 'x');
  std::optional<Error> error;
  std::size_t fed = 0;
  (void)d.feed("data: ");
  // The 100 MiB bound only makes the loop finish if the cap does not work.
  while (!error && fed < (std::size_t{100} << 20)) {  // a 100 MB line without a line end
    auto events = d.feed(piece);
    fed += piece.size();
    if (!events) error = events.error();
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, Error::Code::EventTooLarge);
  EXPECT_EQ(error->to_string(), "event-stream line longer than 4194304 bytes");
  // The decoder already holds the 6 bytes of "data: ", so three pieces fit and the fourth passes 4
  // MiB. `fed` is then 4 MiB, as it does not count those 6 bytes.
  EXPECT_LE(fed, std::size_t{5} << 20);
  // This input would be a valid event for a new decoder; here it must return the stored error.
  auto later = d.feed("\n\ndata: a\n\n");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), *error);
}

class NetSseStream : public test::NetTest {
 protected:
  test::HttpTestServer server_;
};

TEST_F(NetSseStream, ReadsEventsAsTheyArrive) {
  server_.route("/events", [](const test::ReceivedRequest&) {
    test::Reply r;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    // The pieces cut "part two" in the middle of a word, include a comment that produces no event,
    // and finish with a data line that has no blank line after it.
    r.pieces = {{0ms, "event: start\ndata: {\"n\":1}\n\n"},
                {20ms, "data: par"},
                {20ms, "t two\n\n: ping\n\n"},
                {20ms, "data: cut off"}};
    return r;
  });
  const auto client = ClientBuilder().build();
  // The coroutine reaches its captures through the lambda object, which lives until the end of
  // this statement; run() must therefore finish the coroutine before it returns.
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
  // The ping adds nothing and the cut-off event is dropped, which leaves two events.
  EXPECT_EQ(*events, (std::vector<SseEvent>{event("{\"n\":1}", "start"), event("part two")}));
}

}  // namespace
}  // namespace corvane::net
