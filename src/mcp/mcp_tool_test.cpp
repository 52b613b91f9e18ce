/*
 * Checks the tool adapter from its pure text helpers up to whole calls and lists of tools from
 * several servers. Sessions run over an in-memory peer that records what it receives and answers
 * through a callback, all on a test loop, so nothing moves until the loop is run or polled. Time
 * limits are tested with a hand-moved clock, and warnings by comparing captured log lines. The
 * later tests follow who owns a session: handles close it, while tools merely share it.
 */
#include "mcp/mcp_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "llm/tool_definition.h"
#include "mcp/server_handle.h"
#include "mcp/testing/memory_transport.h"
#include "mcp/tool_list.h"
#include "runtime/manual_clock.h"
#include "runtime/test_loop.h"
#include "testing/log_capture.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;
using test::MemoryPeer;
using test::MemoryTransport;

// The two failure prefixes keep apart a result that could not be read ("error: ") and one that was
// read but marked by the server as an error ("tool error: ").
TEST(McpResultText, Table) {
  struct Case {
    const char* result;
    std::string want;  // the text, "error: " + the error's text, or "tool error: " + the text
  };
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})", "a\nb"},
      {R"({"content":[]})", ""},
      {R"({"content":[{"type":"resource","resource":{"uri":"file:///x","text":"inside"}}]})", "inside"},
      {R"({"content":null,"structuredContent":{"n":1}})", R"({"n":1})"},
      {R"({"content":[{"type":"text","text":"no such file"}],"isError":true})", "tool error: no such file"},
      {R"({"content":[{"type":"text","text":"fine"}],"isError":false})", "fine"},
      {R"({"content":[{"type":"text","text":"x"},{"type":"image","data":"AA==","mimeType":"image/png"}]})",
       "error: the result holds \"image\" content, which cannot be given as text"},
      {R"({"content":[{"type":"resource","resource":{"uri":"file:///x","blob":"AA=="}}]})",
       "error: the result holds binary resource content, which cannot be given as text"},
      {R"({"content":[{"text":"x"}]})",
       "error: the result holds content without a type, which cannot be given as text"},
      {R"({"content":[{"type":"text"}]})",
       "error: the result holds a text part without text, which cannot be given as text"},
      // Found by the MCP fuzz targets: reading such a type threw.
      {R"({"content":[{"type":{"type":"o"}}]})",
       "error: the result holds content whose type is not a text, which cannot be given as text"},
      {R"({"content":[{"type":null,"text":"x"}]})",
       "error: the result holds content without a type, which cannot be given as text"},
      {R"({"content":"x"})", "error: the result's content is not a list"},
      {R"({"isError":"yes","content":[]})", "error: isError is not true or false"},
      {R"({})", "error: the result has no content"},
      {R"([])", "error: the result is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    auto r = result_text(Json::parse(c.result));
    // An absent value must be tested first, since r->is_error and r->text exist only when the
    // result was read.
    const std::string got = !r ? "error: " + r.error() : (r->is_error ? "tool error: " : "") + r->text;
    EXPECT_EQ(got, c.want);
  }
}

// "short" has exactly the 5 bytes allowed and comes back untouched. In the second case 3 + 2 + 9
// bytes make 14, and the cut falls back from 4 to 3.
TEST(McpBoundResult, CutsOnACharacterBoundaryAndSaysHowMuch) {
  EXPECT_EQ(bound_result("short", 5), "short");
  // "é" is two bytes: a cut at 4 would split it.
  EXPECT_EQ(bound_result("abcé-and-more", 4), "abc\n... [output truncated: 3 of 14 bytes shown]");
}

// One session to one in-memory peer. The members are destroyed in reverse order, so session_ lets
// go of its share before the peer, the clock and the loop it was started with are gone.
class McpToolCall : public ::testing::Test {
 protected:
  McpToolCall() : peer_(std::make_shared<MemoryPeer>()) {
    session_ = Session::start(loop_.executor(), std::make_unique<MemoryTransport>(peer_), "mem", clock_);
  }
  // The loop has to run the closing to its end here, while the members are still alive.
  ~McpToolCall() override { (void)loop_.run(session_->close()); }

  McpTool tool(ToolLimits limits = {}) {
    return McpTool(ToolInfo{"read", "reads a file", Json{{"type", "object"}}}, session_, limits);
  }
  // The call's result text, or "error: " and the error's text.
  std::string call(McpTool& t, std::string arguments) {
    // Two layers come back: the outer one is empty when the call did not finish on the loop, the
    // inner one holds the tool's text or its error.
    auto r = loop_.run(t.call(std::move(arguments)));
    if (!r) return "<still running>";
    return *r ? **r : "error: " + r->error().to_string();
  }
  void answer_with(Json result) {
    // The result is captured by copy because the callback runs after answer_with has returned.
    // Repeating the request's id is what ties the answer to its call.
    peer_->on_message = [this, result](const Json& m) { peer_->answer(m["id"], result); };
  }

  test::TestLoop loop_;
  runtime::ManualClock clock_;
  std::shared_ptr<MemoryPeer> peer_;
  std::shared_ptr<Session> session_;
};

TEST_F(McpToolCall, SendsTheArgumentsUnderTheToolsOwnNameAndBoundsTheText) {
  // A limit of 10 bytes against a 16-byte answer makes each successful call here show the cut as
  // well.
  McpTool t = tool(ToolLimits{std::chrono::hours(1), 10});
  EXPECT_EQ(t.name(), "read");
  EXPECT_EQ(t.definition(), (llm::ToolDefinition{"read", "reads a file", Json{{"type", "object"}}}));
  // The extra pair of braces makes the content a list holding one part.
  answer_with(Json{{"content", {{{"type", "text"}, {"text", "0123456789abcdef"}}}}});
  EXPECT_EQ(call(t, R"({"path":"a.txt"})"), "0123456789\n... [output truncated: 10 of 16 bytes shown]");
  ASSERT_EQ(peer_->received.size(), 1u);
  EXPECT_EQ(peer_->received[0]["method"], "tools/call");
  EXPECT_EQ(peer_->received[0]["params"], (Json{{"name", "read"}, {"arguments", {{"path", "a.txt"}}}}));
  // No arguments at all are an empty object.
  EXPECT_EQ(call(t, " "), "0123456789\n... [output truncated: 10 of 16 bytes shown]");
  // Index 1 is the second call: white space was sent on as an empty object, not refused as bad
  // JSON.
  EXPECT_EQ(peer_->received[1]["params"]["arguments"], Json::object());
}

TEST_F(McpToolCall, FailuresBecomeErrorTexts) {
  McpTool t = tool();
  // The doubled prefix is expected: "error: " comes from the fixture's call(), "Error: " from the
  // tool.
  EXPECT_EQ(call(t, "[1]"), "error: Error: the arguments for 'read' are not a JSON object");
  EXPECT_EQ(call(t, "{bad"), "error: Error: the arguments for 'read' are not a JSON object");
  // Both bad inputs were refused before anything was sent to the server.
  EXPECT_TRUE(peer_->received.empty());

  // An error the server reports inside a result passes with its text alone, whereas unusable
  // content and a failed request are worded with the tool's name.
  answer_with(Json{{"content", {{{"type", "text"}, {"text", "ENOENT: a.txt"}}}}, {"isError", true}});
  EXPECT_EQ(call(t, "{}"), "error: Error: ENOENT: a.txt");
  answer_with(Json{{"content", {{{"type", "audio"}, {"data", ""}}}}});
  EXPECT_EQ(call(t, "{}"),
            "error: Error: MCP tool 'read': the result holds \"audio\" content, which cannot be given as text");
  // Here the peer sends a JSON-RPC error in place of a result, so the failure comes from the
  // session and result_text is not reached.
  peer_->on_message = [this](const Json& m) {
    peer_->push(Json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"error", {{"code", -32602}, {"message", "Unknown tool"}}}});
  };
  EXPECT_EQ(call(t, "{}"), "error: Error: MCP tool 'read' failed: MCP error -32602: Unknown tool");
}

TEST_F(McpToolCall, CallTimeLimitEndsTheCall) {
  McpTool t = tool(ToolLimits{std::chrono::seconds(3), kMaxResultBytes});
  auto running = loop_.spawn(t.call("{}"));
  // This poll starts the call, so its 3 s are counted from before the clock moves. Without it the
  // clock would be ahead before the limit was set.
  loop_.poll();
  clock_.advance(3s);
  loop_.poll();
  auto r = loop_.join(running);
  // The call must have finished, and finished with an error.
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().to_string(), "Error: MCP tool 'read' failed: no answer to tools/call within 3 s");
}

// Handles over in-memory sessions, each with the named tools.
class McpToolList : public ::testing::Test {
 protected:
  McpServerHandle handle(std::string name, std::vector<std::string> tools) {
    auto peer = std::make_shared<MemoryPeer>();
    peers_.push_back(peer);
    // The name is copied here because the handle below takes it by move.
    auto session = Session::start(loop_.executor(), std::make_unique<MemoryTransport>(peer), name);
    std::vector<McpTool> adapters;
    // The adapters share one session, as the tools of a real server do.
    for (auto& t : tools) adapters.emplace_back(ToolInfo{t, "", Json::object()}, session, ToolLimits{});
    return McpServerHandle(std::move(name), std::move(session), std::move(adapters));
  }

  test::TestLoop loop_;
  std::vector<std::shared_ptr<MemoryPeer>> peers_;
};

// "bash" of alpha loses to the built-in tool and "search" of beta to alpha, which comes first.
// Without filter and built-in names, the six offered tools lose just the second "search", which
// leaves five.
TEST_F(McpToolList, KeepsOrderFiltersServersAndSkipsTakenNames) {
  test::LogCapture log("corvane::mcp_client=warn");
  std::vector<McpServerHandle> servers;
  servers.push_back(handle("alpha", {"read", "bash", "search"}));
  servers.push_back(handle("hidden", {"secret"}));
  servers.push_back(handle("beta", {"search", "write"}));
  config::NameFilter filter;
  filter.disabled = {"hidden"};
  const std::vector<std::string> builtin = {"bash", "file_read"};

  auto tools = mcp_tools_for_profile(servers, &filter, builtin);
  std::vector<std::string> names;
  for (auto& t : tools) names.push_back(t->name());
  EXPECT_EQ(names, (std::vector<std::string>{"read", "search", "write"}));
  // The lines are compared as a whole, so they also show that the filtered server "hidden" causes
  // no warning.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                " WARN corvane::mcp_client: MCP tool 'bash' of server 'alpha' is left out: the built-in "
                "tool 'bash' has that name",
                " WARN corvane::mcp_client: MCP tool 'search' of server 'beta' is left out: server 'alpha' "
                "already offers a tool 'search'",
            }));

  // Without a filter every server counts; a disabled filter lets none through.
  EXPECT_EQ(mcp_tools_for_profile(servers, nullptr, {}).size(), 6u - 1u);
  filter.enabled = false;
  EXPECT_TRUE(mcp_tools_for_profile(servers, &filter, {}).empty());
}

// The tools outlive the scope of the handle. Both the moved-from handle and the new one are
// destroyed at its end, yet the peer must count one close, not two.
TEST_F(McpToolList, DroppingAHandleClosesItsSessionButCopiesStayUsable) {
  test::LogCapture log("corvane::mcp_client=debug");
  std::vector<std::shared_ptr<llm::Tool>> tools;
  {
    McpServerHandle h = handle("alpha", {"read"});
    tools = h.into_tools();
    McpServerHandle moved = std::move(h);  // only the last owner closes
  }
  // The closing is carried out by the loop, so the count is read after a poll.
  loop_.poll();
  EXPECT_EQ(peers_[0]->closes, 1);
  EXPECT_EQ(log.matching("MCP service closed"),
            (std::vector<std::string>{"DEBUG corvane::mcp_client: MCP service closed: cancelled"}));
  ASSERT_EQ(tools.size(), 1u);
  // The tool still holds the session, so a late call gets an error text and not a dangling
  // pointer.
  auto r = loop_.run(tools[0]->call("{}"));
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().to_string(), "Error: MCP tool 'read' failed: the MCP session has ended: cancelled");
}

// A server still connecting offers nothing; once adopted it offers its
// tools, closes with the handle it joined, and counts as connected.
TEST_F(McpToolList, ALateServerJoinsTheHandleHandedOutBeforeIt) {
  std::vector<McpServerHandle> servers;
  servers.push_back(handle("alpha", {"read"}));
  // A handle made from a name alone has no session and no peer, so the peer made for the adopted
  // handle further down is peers_[1].
  servers.emplace_back("late");
  EXPECT_EQ(connected_count(servers), 1u);
  EXPECT_EQ(servers[1].tool_count(), 0u);
  EXPECT_EQ(mcp_tools_for_profile(servers, nullptr, {}).size(), 1u);

  // The argument is a temporary that dies at the end of this statement; adopt must have taken the
  // session out of it by then.
  servers[1].adopt(handle("late", {"write", "search"}));
  // The poll gives a wrongly started close the chance to run; without it the zero below would
  // prove little.
  loop_.poll();
  EXPECT_EQ(peers_[1]->closes, 0) << "the adopted session was closed with its first handle";
  EXPECT_EQ(connected_count(servers), 2u);
  std::vector<std::string> names;
  for (auto& t : mcp_tools_for_profile(servers, nullptr, {})) names.push_back(t->name());
  EXPECT_EQ(names, (std::vector<std::string>{"read", "write", "search"}));

  // Destroying the handles is what closes the adopted session.
  servers.clear();
  loop_.poll();
  EXPECT_EQ(peers_[1]->closes, 1);
}

}  // namespace
}  // namespace corvane::mcp
