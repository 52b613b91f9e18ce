/*
 * Drives a Session against an in-memory peer, with no real process and no real waiting. The
 * fixture ties together a loop, a clock moved by hand and the peer: on_message scripts the
 * server's replies, push, answer and hang_up act for the server at a chosen moment, and received
 * records what the client sent, in order. A test either runs a call to its end with loop_.run, or
 * spawns it and polls, so that it stays pending while the server or the clock moves. Many
 * expectations pin exact error texts and whole messages, so rewording either in the session breaks
 * them.
 */
#include "mcp/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/testing/memory_transport.h"
#include "runtime/manual_clock.h"
#include "runtime/test_loop.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;
using test::MemoryPeer;
using test::MemoryTransport;

// The name and version here are the ones the handshake test checks; the argument lets a case
// answer with another protocol version.
Json init_result(std::string version = "2025-06-18") {
  return Json{{"protocolVersion", std::move(version)},
              {"capabilities", {{"tools", Json::object()}}},
              {"serverInfo", {{"name", "memory"}, {"version", "1.2.3"}}}};
}

// Passes the page checks: a name that is not empty, a text as description and an object as
// inputSchema.
Json tool(std::string name) {
  return Json{{"name", std::move(name)}, {"description", "d"}, {"inputSchema", {{"type", "object"}}}};
}

// Members are destroyed in reverse order, so session_ goes first, while the loop it runs on and
// the clock behind its time limits still exist. Keep it declared last.
class McpSession : public ::testing::Test {
 protected:
  // The peer is shared with the transport, so the test can go on acting as the server after the
  // session has taken the transport.
  McpSession() : peer_(std::make_shared<MemoryPeer>()) {
    session_ = Session::start(loop_.executor(), std::make_unique<MemoryTransport>(peer_), "mem", clock_);
  }
  ~McpSession() override {
    // Closing on the loop ends the reader and the transport before the members go. A test that has
    // closed already loses nothing, as a later close returns at once.
    if (session_) (void)loop_.run(session_->close());
  }

  // The last message the client sent.
  const Json& last() const { return peer_->received.back(); }

  test::TestLoop loop_;
  runtime::ManualClock clock_;
  std::shared_ptr<MemoryPeer> peer_;
  std::shared_ptr<Session> session_;
};

TEST_F(McpSession, HandshakeAsksForTheNewestVersionAndSendsInitialized) {
  // Like real servers, this one sends a notification before its answer.
  peer_->on_message = [this](const Json& m) {
    // The initialized notification comes through here too and must get no answer.
    if (m.value("method", "") != "initialize") return;
    peer_->push(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
    // The client asked for 2025-06-18 and is given 2025-03-26. That is also in kProtocolVersions,
    // so the handshake succeeds and reports the server's version.
    peer_->answer(m["id"], init_result("2025-03-26"));
  };
  auto info = loop_.run(session_->initialize(5s));
  // There are two layers: the outer value tells whether the coroutine gave a result at all, the
  // inner one is the session's own success or error.
  ASSERT_TRUE(info && *info) << (info ? info->error().to_string() : "");
  EXPECT_EQ((*info)->protocol_version, "2025-03-26");
  ASSERT_TRUE((*info)->server);
  EXPECT_EQ((*info)->server->name, "memory");
  EXPECT_EQ((*info)->server->version, "1.2.3");
  EXPECT_EQ((*info)->capabilities, (Json{{"tools", Json::object()}}));

  // The notification pushed before the answer drew no reply, so only the two handshake messages
  // were sent.
  ASSERT_EQ(peer_->received.size(), 2u);
  const Json& init = peer_->received[0];
  EXPECT_EQ(init["method"], "initialize");
  EXPECT_EQ(init["params"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(init["params"]["capabilities"], Json::object());
  EXPECT_EQ(init["params"]["clientInfo"]["name"], "corvane");
  EXPECT_EQ(peer_->received[1], (Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
}

TEST_F(McpSession, HandshakeRefusalsAndAnAnswerWithoutServerInfo) {
  struct Case {
    Json result;
    std::string want;  // error text, or "no info"
  };
  // The last two rows succeed without server info: one has no serverInfo, the other has a name but
  // no version, which counts as absent and does not fail the handshake.
  const Case cases[] = {
      {init_result("1999-01-01"), "the server speaks protocol version 1999-01-01, which this client does not"},
      {Json{{"capabilities", Json::object()}}, "the initialize result has no protocolVersion"},
      {Json::array(), "the initialize result is not an object"},
      {Json{{"protocolVersion", "2024-11-05"}}, "no info"},
      {Json{{"protocolVersion", "2024-11-05"}, {"serverInfo", {{"name", "x"}}}}, "no info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result.dump());
    peer_->on_message = [this, &c](const Json& m) {
      // Requests carry an id, notifications do not. In the rows that succeed, the initialized
      // notification follows and stays unanswered.
      if (m.contains("id")) peer_->answer(m["id"], c.result);
    };
    // One session serves all five handshakes, so a refused one must leave it usable for the next.
    auto info = loop_.run(session_->initialize(5s));
    ASSERT_TRUE(info);
    if (!*info) {
      EXPECT_EQ(info->error().to_string(), c.want);
    } else {
      // Without this check, an answer accepted by mistake could pass as long as it had no server
      // info.
      EXPECT_EQ(c.want, "no info");
      EXPECT_FALSE((*info)->server);
    }
  }
}

TEST_F(McpSession, ListsToolsAcrossPagesInOrder) {
  peer_->on_message = [this](const Json& m) {
    const Json cursor = m["params"].value("cursor", Json());
    // The cursor picks the reply: none gives a and b, p2 an empty page, p3 gives c. An empty page
    // that has a cursor must not stop the listing; the null nextCursor ends it.
    if (cursor.is_null()) peer_->answer(m["id"], Json{{"tools", {tool("a"), tool("b")}}, {"nextCursor", "p2"}});
    if (cursor == "p2") peer_->answer(m["id"], Json{{"tools", Json::array()}, {"nextCursor", "p3"}});
    if (cursor == "p3") peer_->answer(m["id"], Json{{"tools", {tool("c")}}, {"nextCursor", nullptr}});
  };
  auto tools = loop_.run(session_->list_tools(5s));
  ASSERT_TRUE(tools && *tools) << (tools ? tools->error().to_string() : "");
  std::vector<std::string> names;
  for (const auto& t : **tools) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ((**tools)[0].input_schema, (Json{{"type", "object"}}));
  ASSERT_EQ(peer_->received.size(), 3u);
  // The first request has no cursor key at all, not a null one.
  EXPECT_EQ(peer_->received[0]["params"], Json::object());
  EXPECT_EQ(peer_->received[2]["params"], (Json{{"cursor", "p3"}}));
}

TEST_F(McpSession, BadToolPagesAreErrors) {
  struct Case {
    Json page;
    std::string want;
  };
  // In the first row the cursor "same" is new on page one and a repeat when page two brings it
  // again; without that check the listing would go on asking. The other rows fail on their first
  // page.
  const Case cases[] = {
      {Json{{"tools", {tool("a")}}, {"nextCursor", "same"}}, "the tool list repeats the cursor \"same\""},
      {Json{{"tool", Json::array()}}, "the tools/list result has no \"tools\" list"},
      {Json{{"tools", {Json{{"name", "x"}}}}}, "tool 'x': inputSchema is not an object"},
      {Json{{"tools", {Json{{"name", ""}, {"inputSchema", Json::object()}}}}}, "a tool has no name"},
      {Json{{"tools", {Json{{"name", "x"}, {"description", 3}, {"inputSchema", Json::object()}}}}},
       "tool 'x': the description is not a text"},
      {Json{{"tools", Json::array()}, {"nextCursor", 5}}, "nextCursor is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    peer_->on_message = [this, &c](const Json& m) { peer_->answer(m["id"], c.page); };
    auto tools = loop_.run(session_->list_tools(5s));
    ASSERT_TRUE(tools);
    // One bad tool or page fails the whole listing, so no partial list comes back.
    ASSERT_FALSE(*tools);
    EXPECT_EQ(tools->error().to_string(), c.want);
    EXPECT_EQ(tools->error().code, Error::Code::Protocol);
  }
}

TEST_F(McpSession, AnswersFindTheirRequestsInAnyOrder) {
  // Spawned and polled, not run, so that both requests are sent and waiting before the server
  // answers either.
  auto first = loop_.spawn(session_->call_tool("one", Json{{"n", 1}}, 5s));
  auto second = loop_.spawn(session_->call_tool("two", Json::object(), 5s));
  loop_.poll();
  ASSERT_EQ(peer_->received.size(), 2u);
  EXPECT_EQ(peer_->received[0]["params"], (Json{{"name", "one"}, {"arguments", {{"n", 1}}}}));
  const Json id1 = peer_->received[0]["id"];
  const Json id2 = peer_->received[1]["id"];
  EXPECT_NE(id1, id2);
  // The second request is answered first, and with an error. Matching by order of sending would
  // hand this failure to the first call.
  peer_->push(Json{{"jsonrpc", "2.0"}, {"id", id2}, {"error", {{"code", -32602}, {"message", "bad arguments"}}}});
  peer_->answer(id1, Json{{"content", Json::array()}});
  loop_.poll();
  auto r1 = loop_.join(first);
  auto r2 = loop_.join(second);
  ASSERT_TRUE(r1 && *r1);
  EXPECT_EQ(**r1, (Json{{"content", Json::array()}}));
  ASSERT_TRUE(r2 && !*r2);
  EXPECT_EQ(r2->error().code, Error::Code::Server);
  EXPECT_EQ(r2->error().rpc_code, -32602);
  EXPECT_EQ(r2->error().to_string(), "MCP error -32602: bad arguments");
}

TEST_F(McpSession, ServerRequestsGetPingAnsweredAndTheRestRefused) {
  peer_->push(R"({"jsonrpc":"2.0","id":"p-1","method":"ping"})");
  peer_->push(R"({"jsonrpc":"2.0","id":41,"method":"sampling/createMessage","params":{}})");
  peer_->push("this is no JSON");  // dropped; the session goes on
  peer_->push(R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})");
  peer_->push(R"({"jsonrpc":"2.0","id":"p-2","method":"ping"})");
  loop_.poll();
  // Five messages in, three out: both pings and the refused request are answered in order of
  // arrival, each with its id as text or number, while the bad text and the notification draw
  // nothing.
  ASSERT_EQ(peer_->received.size(), 3u);
  EXPECT_EQ(peer_->received[0], Json::parse(R"({"jsonrpc":"2.0","id":"p-1","result":{}})"));
  EXPECT_EQ(peer_->received[1],
            Json::parse(R"({"jsonrpc":"2.0","id":41,"error":{"code":-32601,"message":"Method not found"}})"));
  EXPECT_EQ(peer_->received[2], Json::parse(R"({"jsonrpc":"2.0","id":"p-2","result":{}})"));
  EXPECT_FALSE(session_->is_closed());
}

TEST_F(McpSession, TimedOutRequestIsWithdrawnAndItsLateAnswerIgnored) {
  auto call = loop_.spawn(session_->call_tool("slow", Json::object(), 5s));
  // The request must be under way before the clock moves, so that its 5 s count from here.
  loop_.poll();
  // Copied now, because last() gives the cancellation once the limit has passed.
  const Json id = last()["id"];
  // 4999 ms is one short of the limit, so the call must still wait; 1 ms more makes exactly 5000
  // and ends it.
  clock_.advance(4999ms);
  loop_.poll();
  EXPECT_FALSE(call.is_finished());
  clock_.advance(1ms);
  loop_.poll();
  auto r = loop_.join(call);
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().code, Error::Code::TimedOut);
  EXPECT_EQ(r->error().to_string(), "no answer to tools/call within 5 s");
  EXPECT_EQ(last(), (Json{{"jsonrpc", "2.0"},
                          {"method", "notifications/cancelled"},
                          {"params", {{"requestId", id}, {"reason", "the request timed out"}}}}));

  peer_->answer(id, Json::object());  // too late: nothing waits
  peer_->on_message = [this](const Json& m) { peer_->answer(m["id"], Json{{"ok", true}}); };
  // The late answer is queued ahead of this request's own. Getting {"ok":true} shows that the
  // stale empty object was not taken for it.
  auto next = loop_.run(session_->request("ping", Json::object(), 5s));
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(**next, (Json{{"ok", true}}));
}

TEST_F(McpSession, AbandonedRequestIsWithdrawn) {
  auto call = loop_.spawn(session_->call_tool("slow", Json::object(), 5s));
  loop_.poll();
  const Json id = last()["id"];
  call.abort();
  // The task ends and the withdrawal reaches the peer during this poll, so the checks must come
  // after it.
  loop_.poll();
  EXPECT_TRUE(call.is_finished());
  EXPECT_EQ(last()["method"], "notifications/cancelled");
  EXPECT_EQ(last()["params"], (Json{{"requestId", id}, {"reason", "the client no longer waits for the answer"}}));
}

TEST_F(McpSession, ServerGoingAwayFailsWaitingAndLaterRequests) {
  auto call = loop_.spawn(session_->call_tool("slow", Json::object(), 5s));
  loop_.poll();
  peer_->hang_up();
  loop_.poll();
  auto r = loop_.join(call);
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().code, Error::Code::Closed);
  EXPECT_EQ(r->error().to_string(), "the MCP session has ended: the server closed the connection");
  EXPECT_TRUE(session_->is_closed());

  // Counted to show that a request on an ended session fails without sending anything.
  const std::size_t sent = peer_->received.size();
  auto later = loop_.run(session_->request("tools/list", Json::object(), 5s));
  ASSERT_TRUE(later && !*later);
  EXPECT_EQ(later->error().to_string(), "the MCP session has ended: the server closed the connection");
  EXPECT_EQ(peer_->received.size(), sent);
  // The session had ended before this close, so the first reason is kept and does not become
  // "cancelled".
  EXPECT_EQ(loop_.run(session_->close()), "the server closed the connection");
}

TEST_F(McpSession, CloseFailsWaitingRequestsAndClosesTheTransportOnce) {
  auto call = loop_.spawn(session_->call_tool("slow", Json::object(), 5s));
  loop_.poll();
  // The server never answers here, so close itself has to release the waiting call, or the join
  // below would have nothing to return.
  EXPECT_EQ(loop_.run(session_->close()), "cancelled");
  auto r = loop_.join(call);
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().to_string(), "the MCP session has ended: cancelled");
  EXPECT_EQ(loop_.run(session_->close()), "cancelled");
  // The session was closed twice, the transport once.
  EXPECT_EQ(peer_->closes, 1);
}

// Lost names one request by its id, as an answer would. The waiting call gets the transport's
// error unchanged, without the text for an ended session.
TEST_F(McpSession, LostRequestGetsTheTransportsError) {
  auto call = loop_.spawn(session_->call_tool("x", Json::object(), 5s));
  loop_.poll();
  (void)peer_->to_client->send(Lost{last()["id"], Error{Error::Code::Transport, "HTTP 500", {}, {}}});
  loop_.poll();
  auto r = loop_.join(call);
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().to_string(), "HTTP 500");
}

}  // namespace
}  // namespace corvane::mcp
