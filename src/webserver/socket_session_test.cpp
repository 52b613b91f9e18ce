/*
 * Drives serve_socket over an in-memory connection and checks the JSON a client would get, plus
 * the effects on the registry and on the fake sessions. A test starts the serving coroutine as a
 * task, queues client frames, then reads replies from inside a coroutine handed to run(). Frames
 * wait in channels, so a client may send before the server listens and replies can be read after
 * the connection has ended. Sockets of one test share a registry, which lets several of them
 * attach to the same session.
 */
#include "webserver/socket_session.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/cancellation_token.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "runtime/test_runtime.h"
#include "runtime/timeout.h"
#include "webserver/web_test_support.h"

namespace corvane::webserver {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Both halves of a connection: the test puts frames in and reads what the
// session sent. A stalled socket never finishes a send until abandoned.
class FakeSocket : public SocketSource, public SocketSink {
 public:
  explicit FakeSocket(bool stalled = false) : stalled_(stalled) {
    auto [in_tx, in_rx] = runtime::unbounded_channel<SocketFrame>();
    auto [out_tx, out_rx] = runtime::unbounded_channel<std::string>();
    in_tx_.emplace(std::move(in_tx));
    in_rx_.emplace(std::move(in_rx));
    out_tx_.emplace(std::move(out_tx));
    out_rx_.emplace(std::move(out_rx));
  }
  // Ends empty once client_closes() has dropped the sender; that is how first_text and reader_loop
  // learn that the client left.
  runtime::Awaitable<std::optional<SocketFrame>> next() override { co_return co_await in_rx_->receive(); }
  // When stalled, the send waits on gone_ and then fails, so it is stall_guard's abandon() after
  // send_limit that releases it.
  runtime::Awaitable<bool> send_text(std::string text) override {
    if (stalled_) {
      co_await gone_.cancelled();
      co_return false;
    }
    co_return out_tx_->send(std::move(text)).has_value();
  }
  // Does not stall even on a stalled socket, and leaves nothing in the outbound channel, so pings
  // never show up in received().
  runtime::Awaitable<bool> send_ping() override { co_return !gone_.is_cancelled(); }
  // Only sets a flag: messages sent earlier stay readable, which the refusal checks rely on when
  // they read after joining the task.
  runtime::Awaitable<void> close() override {
    closed_ = true;
    co_return;
  }
  void abandon() override { gone_.cancel(); }

  void client_sends(std::string text) { (void)in_tx_->send(SocketFrame{SocketFrame::Kind::Text, std::move(text)}); }
  void client_closes() { in_tx_.reset(); }
  // The next message the session sent, as JSON; null after 5 s.
  runtime::Awaitable<json> received() {
    // A timeout and an ended channel both give null JSON, so a missing message fails an
    // expectation instead of hanging the test.
    auto got = co_await runtime::timeout(5s, out_rx_->receive());
    if (!got || !*got) co_return json();
    co_return json::parse(**got);
  }
  // The next message of that type, passing over others (more states
  // than a test counts may come: one change can publish twice).
  runtime::Awaitable<json> received_a(std::string type) {
    // Messages passed over are consumed, so a later call can't find them. The bound of 50 ends the
    // search when other types keep coming.
    for (int i = 0; i < 50; ++i) {
      json m = co_await received();
      if (m.is_null() || m["type"] == type) co_return m;
    }
    co_return json();
  }
  // The next state whose last chat row says `content`.
  runtime::Awaitable<json> state_ending_with(std::string content) {
    for (int i = 0; i < 50; ++i) {
      json m = co_await received_a("state");
      if (m.is_null()) co_return m;
      // An incremental state holds only the tail of the chat, but its last row is still the newest
      // one. back() needs the emptiness check before it.
      const auto& rows = m["state"]["chat"]["messages"];
      if (!rows.empty() && rows.back()["content"] == content) co_return m;
    }
    co_return json();
  }
  bool closed_ = false;

 private:
  bool stalled_;
  runtime::CancellationToken gone_;
  // Optional so that client_closes() can destroy the sender while the receiver lives on.
  std::optional<runtime::UnboundedSender<SocketFrame>> in_tx_;
  std::optional<runtime::Receiver<SocketFrame>> in_rx_;
  std::optional<runtime::UnboundedSender<std::string>> out_tx_;
  std::optional<runtime::Receiver<std::string>> out_rx_;
};

// serve_socket takes the socket by reference; the shared_ptr held in this coroutine's frame keeps
// it alive until serving is over. Passing false for peer lets the shutdown message through.
boost::asio::awaitable<void> serve(std::shared_ptr<FakeSocket> socket, std::shared_ptr<const SocketContext> context) {
  co_await serve_socket(*socket, *socket, std::move(context), false);
}

class SocketSessionTest : public test::RuntimeTest {
 protected:
  SocketSessionTest() : test::RuntimeTest(2) {}

  // Builds a context whose attach succeeds without a profile: with boot_local_profiles empty, such
  // an attach would get NoLocalProfile and be closed. The one model makes models_available the
  // third reply. The heartbeat is overwritten whatever the caller passed, so none lands among the
  // messages a test counts.
  std::shared_ptr<SocketContext> context(SocketTimes times = {}) {
    auto c = std::make_shared<SocketContext>();
    c->registry = registry_;
    c->models = {protocol::ModelInfo{"sonnet", "or", "claude", 200000}};
    c->active_model = "sonnet";
    c->boot_local_profiles = {"work"};
    times.heartbeat = 1h;
    c->times = times;
    return c;
  }
  runtime::JoinHandle<void> start(std::shared_ptr<FakeSocket> socket, std::shared_ptr<const SocketContext> c) {
    return rt_.spawn(serve(std::move(socket), std::move(c)));
  }

  // Must stay above registry_, whose initialiser calls fakes_.factory(); members are initialised
  // in declaration order.
  test::FakeSessions fakes_;
  std::shared_ptr<SessionRegistry> registry_ = std::make_shared<SessionRegistry>(fakes_.factory());
};

// What a WebSocket read hands the session: a text that is not UTF-8 ends
// the connection (the last case came from the fuzz target: a fragment
// ending inside a character, then an empty final fragment).
TEST(SocketFrame, TextsThatAreNotUtf8EndTheConnection) {
  struct Case {
    bool text;
    std::string data;
    bool taken;
  };
  const Case cases[] = {
      {true, R"({"type":"stop"})", true},
      {true, "caf\xC3\xA9 \xF4\x8F\xBF\xBF", true},
      {true, "", true},
      {false, "\xF4\x84", true},
      {true, "\xC0\xAF", false},
      {true, "\xED\xA0\x80", false},
      {true, "f\xF4\x84\x81\x92\xF4\x84\x81\x92\xF4\x84\x81\x92\xF4", false},
  };
  // The UTF-8 rule covers text frames only, so the binary row is taken. A refused frame has no
  // value, hence the skip before its fields are compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const auto frame = socket_frame(c.text, c.data);
    ASSERT_EQ(frame.has_value(), c.taken);
    if (!frame) continue;
    EXPECT_EQ(frame->kind, c.text ? SocketFrame::Kind::Text : SocketFrame::Kind::Binary);
    EXPECT_EQ(frame->data, c.data);
  }
}

TEST_F(SocketSessionTest, AttachRepliesInOrderThenStatesAndCommands) {
  auto socket = std::make_shared<FakeSocket>();
  auto task = start(socket, context());
  socket->client_sends(R"({"type":"attach"})");
  // The lambda's captures live in a temporary that lasts until the end of this statement, so the
  // coroutine has to finish within run().
  run([&]() -> boost::asio::awaitable<int> {
    json attached = co_await socket->received();
    EXPECT_EQ(attached["type"], "attached");
    EXPECT_EQ(co_await socket->received(), json::parse(R"({"type":"ready","v":1})"));
    json models = co_await socket->received();
    EXPECT_EQ(models["type"], "models_available");
    EXPECT_EQ(models["active"], "sonnet");
    json first = co_await socket->received();
    EXPECT_EQ(first["type"], "state");
    EXPECT_FALSE(first.contains("messages_from"));

    auto state = fakes_.made.at(0);
    EXPECT_EQ(attached["convo"], state->conversations().get_current_conversation_id()->to_string());
    state->chat().add_user_message("hello");
    EXPECT_FALSE((co_await socket->state_ending_with("hello")).is_null());

    // The outer spaces check that reader_loop trims before parsing. Messages are handled in order,
    // so once the error for the second has arrived, the first has already reached the session.
    socket->client_sends(R"(  {"type":"send_message","text":"hi"}  )");
    socket->client_sends("not json");
    json error = co_await socket->received_a("error");
    EXPECT_TRUE(error["message"].get<std::string>().starts_with("invalid inbound JSON: ")) << error;
    EXPECT_EQ(fakes_.sent_to(state), (std::vector<ui::UiAction>{ui::UiAction{ui::UiAction::SendMessage{"hi", {}}}}));
    // Attaching again finds the same entry and adds to its count: one for the socket, one for this
    // call, hence 2. The detach below gives this one back, and the socket's own goes when serving
    // ends, leaving 0.
    auto entry = registry_->attach(*state->conversations().get_current_conversation_id()).value();
    EXPECT_EQ(entry->sockets.load(), 2u);
    registry_->detach(entry);

    socket->client_closes();
    co_await task.join();
    EXPECT_TRUE(socket->closed_);
    EXPECT_EQ(entry->sockets.load(), 0u);
    co_return 0;
  }());
}

TEST_F(SocketSessionTest, SinceSendsOnlyTheNewRows) {
  auto entry = *registry_->attach(std::nullopt);
  auto state = entry->session.state;
  for (const char* text : {"one", "two", "three"}) state->chat().add_user_message(text);
  registry_->detach(entry);
  const ui::AppState now = state->session().get_state();
  // The anchor says the client holds two rows: n is 2 and the timestamp is that of the last held
  // row, index 1.
  const json since = {
      {"n", 2}, {"timestamp", now.chat.messages[1].timestamp.to_string()}, {"epoch", now.history_epoch}};
  auto socket = std::make_shared<FakeSocket>();
  auto task = start(socket, context());
  socket->client_sends(json{{"type", "attach"}, {"convo", entry->session.id.to_string()}, {"since", since}}.dump());
  run([&]() -> boost::asio::awaitable<int> {
    for (int i = 0; i < 3; ++i) (void)co_await socket->received();
    json first = co_await socket->received();
    EXPECT_EQ(first["messages_from"], 2);
    EXPECT_EQ(first["state"]["chat"]["messages"].size(), 1u);
    EXPECT_EQ(first["state"]["chat"]["messages"].front()["content"], "three");
    state->chat().add_user_message("four");
    json next = co_await socket->state_ending_with("four");
    // The anchor stays at 2 because no sync_anchor was sent, so with four rows in the chat the
    // update carries 4 - 2 = 2 of them, "three" and "four".
    EXPECT_EQ(next["messages_from"], 2);
    EXPECT_EQ(next["state"]["chat"]["messages"].size(), 2u);
    socket->client_closes();
    co_await task.join();
    co_return 0;
  }());
}

// The pending first message is dispatched after the attach replies are queued but before the state
// feed is subscribed, so dir_listing comes fourth, ahead of any state.
TEST_F(SocketSessionTest, AFirstMessageOtherThanAttachIsHandledAfterTheReplies) {
  auto socket = std::make_shared<FakeSocket>();
  auto task = start(socket, context());
  socket->client_sends(R"({"type":"list_dir","path":"/"})");
  run([&]() -> boost::asio::awaitable<int> {
    std::vector<std::string> types;
    for (int i = 0; i < 4; ++i) types.push_back((co_await socket->received())["type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"attached", "ready", "models_available", "dir_listing"}));
    // shutdown submits /exit and ends the connection.
    socket->client_sends(R"({"type":"shutdown"})");
    // Returns without client_closes(): dispatch_inbound gives false for a shutdown, which ends the
    // reader and with it the connection.
    co_await task.join();
    EXPECT_EQ(fakes_.sent_to(fakes_.made.at(0)).back(), test::kExit);
    co_return 0;
  }());
}

TEST_F(SocketSessionTest, ProfileNamesAreCheckedAndSilentClientsDropped) {
  SocketTimes quick;
  quick.first_message = 100ms;
  auto silent = std::make_shared<FakeSocket>();
  auto unknown = std::make_shared<FakeSocket>();
  auto remote = std::make_shared<FakeSocket>();
  auto t1 = start(silent, context(quick));
  auto t2 = start(unknown, context());
  auto t3 = start(remote, context());
  unknown->client_sends(R"({"type":"attach","profile":"nope"})");
  // The '@' makes this a device address, refused before the registry is asked for a session. The
  // unknown profile is checked after attaching, so that refusal leaves a session behind.
  remote->client_sends(R"({"type":"attach","profile":"work@far"})");
  run([&]() -> boost::asio::awaitable<int> {
    co_await t1.join();  // nothing within the limit: closed, nothing registered
    EXPECT_TRUE(silent->closed_);
    co_await t2.join();
    co_await t3.join();
    EXPECT_EQ((co_await unknown->received())["message"], "Unknown profile 'nope'.");
    EXPECT_EQ((co_await remote->received())["message"], "no such remote: work@far");
    co_return 0;
  }());
  EXPECT_EQ(registry_->size(), 1u);  // only the unknown-profile attach made a session
}

TEST_F(SocketSessionTest, AStalledSocketNeverHoldsUpAnotherOnTheSameSession) {
  auto entry = *registry_->attach(std::nullopt);
  auto state = entry->session.state;
  registry_->detach(entry);
  SocketTimes times;
  times.send_limit = 300ms;
  auto stalled = std::make_shared<FakeSocket>(true);
  auto live = std::make_shared<FakeSocket>();
  const std::string attach = json{{"type", "attach"}, {"convo", entry->session.id.to_string()}}.dump();
  auto t1 = start(stalled, context(times));
  auto t2 = start(live, context(times));
  stalled->client_sends(attach);
  live->client_sends(attach);
  run([&]() -> boost::asio::awaitable<int> {
    // Passes over attached, ready, models_available and the first state.
    for (int i = 0; i < 4; ++i) (void)co_await live->received();
    for (int i = 0; i < 20; ++i) {
      state->chat().add_user_message("row " + std::to_string(i));
      EXPECT_FALSE((co_await live->state_ending_with("row " + std::to_string(i))).is_null()) << i;
    }
    // The very first send hangs; after 300 ms stall_guard abandons the socket, the writer ends,
    // and serve_socket detaches. The count drops from 2 to 1, and the live socket must still get
    // new rows.
    co_await t1.join();  // the stalled writer gave up and the session tore down
    EXPECT_EQ(entry->sockets.load(), 1u);
    state->chat().add_user_message("after");
    EXPECT_FALSE((co_await live->state_ending_with("after")).is_null());
    live->client_closes();
    co_await t2.join();
    co_return 0;
  }());
}

}  // namespace
}  // namespace corvane::webserver
