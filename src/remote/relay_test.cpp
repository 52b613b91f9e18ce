/*
 * Tests the bridge at two levels: its pure functions against tables of cases, and whole runs
 * between a scripted remote on a loopback port and a `FakeBrowser`. In a run, texts given to the
 * browser pass through the bridge to the remote's script, which reports what it heard through
 * `Heard`; what the bridge queues for the browser comes back as JSON from the browser's writer.
 * Tests advance by awaiting these two queues, and a wait that finds nothing within five seconds
 * gives a null JSON value instead of hanging. The bridge's time limits are shortened in the cases
 * that must see them run out.
 */
#include "remote/relay.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "protocol/inbound.h"
#include "remote/remote_test_support.h"
#include "remote/scripted_remote.h"
#include "runtime/cancellation_token.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "runtime/test_runtime.h"
#include "runtime/timeout.h"
#include "util/text.h"

namespace corvane::remote {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using relay::Out;
using test::ScriptedRemote;
using Awaitable = boost::asio::awaitable<void>;

// The agents built here differ only in their names, so comparing names is enough to tell where an
// agent list came from.
config::ProfileInfo info(std::string name, std::string origin, std::vector<std::string> agents = {}) {
  config::ProfileInfo p;
  p.name = std::move(name);
  p.origin = std::move(origin);
  for (auto& a : agents) p.agents.push_back(config::AgentInfo{std::move(a), "fast", {}});
  return p;
}

// The browser's name "lab" and the remote's profile "work" differ, so a test can tell which of
// them ended up in a text, link or frame. The "lab" entry has no agents of its own: any shown
// under it must have come from the remote's catalog.
relay::LocalView lab_view(std::optional<std::string> agent = std::nullopt) {
  return relay::LocalView{"lab", "work", {info("home", "global", {"main"}), info("lab", "remote")}, std::move(agent)};
}

// The remote agent's snapshot: one agent row with three image links, the
// remote side's catalog and selection.
ui::AppState remote_state() {
  ui::AppState s;
  ui::ChatMessage user;
  user.content = "plain text, nothing to change";
  ui::ChatMessage agent;
  agent.role = ui::MessageRole::Agent;
  // Only the first target has exactly one leading slash and is to be rewritten. The double slash,
  // the relative path and the full address are there to come through untouched.
  agent.content = "![chart](/images/abc.png) ![cdn](//cdn.example/x.png) ![rel](images/x.png) ![web](https://e/x.png)";
  s.chat.messages = ui::ChatRows(std::vector<ui::ChatMessage>{user, agent});
  // "work" is the profile that `lab_view` relays; "play" is a second one on the remote, whose
  // agents must not turn up in the localized catalog.
  s.catalog = {info("work", "global", {"main", "helper"}), info("play", "global", {"solo"})};
  s.selection = config::Selection{"work", "main", {}};
  return s;
}

// Gives the text of a state frame as a remote would send it, made with the protocol's own writer.
// `from` becomes `messages_from`.
std::string state_text(ui::AppState s, std::optional<std::uint64_t> from = std::nullopt) {
  return *protocol::to_json_text(Out{Out::State{std::make_shared<const ui::AppState>(std::move(s)), from}});
}

// Covers the escaping of names and its use in image links, together with the rest of what
// `localize_state` changes.
TEST(RelayPieces, PathSegmentsAndImageLinks) {
  struct Case {
    std::string_view name, want;
  };
  // Escaping works byte by byte: "ü" is the two bytes C3 BC in UTF-8 and so becomes two escapes,
  // while a space gives the single "%20".
  const Case cases[] = {
      {"lab", "lab"}, {"my box", "my%20box"}, {"a/b?c#d", "a%2Fb%3Fc%23d"}, {"-._~", "-._~"}, {"ü", "%C3%BC"}};
  for (const auto& c : cases) EXPECT_EQ(relay::path_segment(c.name), c.want) << c.name;

  relay::LocalView view = lab_view();
  // A name with a space shows where escaping applies: the link gets "my%20box", while the catalog
  // and the selection keep "my box".
  view.name = "my box";
  view.profiles = {info("home", "global", {"main"}), info("my box", "remote")};
  const ui::AppState before = remote_state();
  // `before` is copied into the call, so it still holds the remote's original rows for the
  // comparison of shared rows below.
  const ui::AppState after = relay::localize_state(before, view);
  EXPECT_EQ(after.chat.messages[1].content,
            "![chart](/r/my%20box/images/abc.png) ![cdn](//cdn.example/x.png) ![rel](images/x.png) "
            "![web](https://e/x.png)");
  // A row without an image link is the same shared row, not a copy.
  EXPECT_EQ(after.chat.messages.row(0), before.chat.messages.row(0));
  EXPECT_EQ(after.selection.profile, "my box");
  ASSERT_EQ(after.catalog.size(), 2u);
  EXPECT_EQ(after.catalog[0], view.profiles[0]);
  EXPECT_EQ(after.catalog[1].name, "my box");
  // The view listed no agents for this entry, so the two must be "main" and "helper", taken from
  // the remote's "work" entry. The size is asserted first because the next line indexes the list.
  ASSERT_EQ(after.catalog[1].agents.size(), 2u);
  EXPECT_EQ(after.catalog[1].agents[1].name, "helper");
}

// Covers the branches of `localize_state` that filter or find nothing: a pinned agent, a selection
// of some other profile and a profile the remote doesn't have.
TEST(RelayPieces, APinnedAgentIsTheOnlyOneShownAndOtherSelectionsStay) {
  ui::AppState s = remote_state();
  s.selection.profile = "play";  // not the remote profile: left as the remote sent it
  const ui::AppState after = relay::localize_state(s, lab_view("helper"));
  EXPECT_EQ(after.selection.profile, "play");
  ASSERT_EQ(after.catalog[1].agents.size(), 1u);
  EXPECT_EQ(after.catalog[1].agents[0].name, "helper");

  // A view whose name is not in its own list changes no entry; a remote
  // without the profile gives no agents.
  relay::LocalView stray = lab_view();
  // With "gone" no entry of the remote's catalog matches, so an empty agent list is put under
  // "lab". The selection "work" no longer equals the view's profile either and therefore stays
  // "work".
  stray.profile = "gone";
  const ui::AppState none = relay::localize_state(remote_state(), stray);
  EXPECT_TRUE(none.catalog[1].agents.empty());
  EXPECT_EQ(none.selection.profile, "work");
}

// Compares the frame as parsed JSON, so the order of its keys plays no part, but an extra or
// missing key fails the case.
TEST(RelayPieces, TheAttachFrame) {
  struct Case {
    std::optional<std::string> pinned;
    relay::AttachAsk ask;
    json want;
  };
  const Case cases[] = {
      {std::nullopt, {}, {{"type", "attach"}, {"profile", "work"}, {"relayed", true}}},
      {std::nullopt,
       {"c1", "other", ui::AttachCursor{3, "ts", 7}},
       {{"type", "attach"},
        {"profile", "work"},
        {"relayed", true},
        {"convo", "c1"},
        {"agent", "other"},
        {"since", {{"n", 3}, {"timestamp", "ts"}, {"epoch", 7}}}}},
      // The pinned agent goes, whatever the browser asked for.
      {"main",
       {std::nullopt, "other", std::nullopt},
       {{"type", "attach"}, {"profile", "work"}, {"relayed", true}, {"agent", "main"}}},
  };
  for (const auto& c : cases) {
    const std::string frame = relay::attach_frame(lab_view(c.pinned), c.ask);
    EXPECT_EQ(json::parse(frame), c.want) << frame;
    // What the remote agent reads of it.
    auto read = protocol::InboundMessage::parse(frame);
    // Asserted and not merely expected, since the line after it reads the parsed value. This ties
    // the frame to the parser for inbound messages, not just to the table above.
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_TRUE(std::get<protocol::InboundMessage::Attach>(read->value).relayed);
  }
}

// Goes through the decisions of `classify_inbound`. The table's view is pinned to "main", which is
// why the select of "helper" is refused and the one of "main" goes on with "lab" replaced by
// "work".
TEST(RelayPieces, WhatTheBrowserSends) {
  using K = std::string_view;
  struct Case {
    std::string text;
    K kind;              // ignore, list, kill, reply, forward
    std::string detail;  // the reply, the forwarded text (as JSON) or the killed id
  };
  const std::string chat = R"({"type":"send_message","text":"hi","attachments":[]})";
  const Case cases[] = {
      {"  \n", "ignore", ""},
      {R"({"type":"attach","profile":"lab"})", "ignore", ""},
      {R"({"type":"request_conversations"})", "list", ""},
      {R"({"type":"kill_session","convo":"c9","profile":"lab"})", "kill", "c9 lab"},
      {R"({"type":"shutdown"})", "reply", "shutdown isn't available in a remote profile."},
      {R"({"type":"select","profile":"home","agent":"main"})", "reply", "switch profiles from the chip"},
      {R"({"type":"select","profile":"lab","agent":"helper"})", "reply",
       "Remote profile 'lab' is pinned to agent 'main'."},
      {R"({"type":"select","profile":"lab","agent":"main","model":"fast"})", "forward",
       R"({"type":"select","profile":"work","agent":"main","model":"fast"})"},
      {chat, "forward", chat},
      {R"({"type":"stop"})", "forward", R"({"type":"stop"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = relay::classify_inbound(c.text, lab_view("main"));
    std::visit(
        [&](const auto& d) {
          using D = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<D, relay::Inbound::Ignore>) {
            EXPECT_EQ(c.kind, "ignore");
          } else if constexpr (std::is_same_v<D, relay::Inbound::List>) {
            EXPECT_EQ(c.kind, "list");
          } else if constexpr (std::is_same_v<D, relay::Inbound::Kill>) {
            EXPECT_EQ(c.kind, "kill");
            // Joins both fields into one text to compare, "c9 lab" in the table; a missing profile
            // would show as "-".
            EXPECT_EQ(d.convo + " " + d.profile.value_or("-"), c.detail);
          } else if constexpr (std::is_same_v<D, relay::Inbound::Reply>) {
            EXPECT_EQ(c.kind, "reply");
            EXPECT_EQ(d.message, c.detail);
          } else {
            EXPECT_EQ(c.kind, "forward");
            const json got_json = json::parse(d.text);
            json want = json::parse(c.detail);
            // Only the keys named in the table are compared, because a select is written anew and
            // may carry further fields. A key that is absent from the forwarded text reads as null
            // here and so fails against the wanted value.
            for (auto& [k, v] : want.items()) EXPECT_EQ(got_json.value(k, json()), v) << k;
          }
        },
        got.value);
  }
  // An unreadable frame is answered with the reader's words.
  auto bad = relay::classify_inbound("{nope", lab_view());
  ASSERT_TRUE(std::holds_alternative<relay::Inbound::Reply>(bad.value));
  const std::string& said = std::get<relay::Inbound::Reply>(bad.value).message;
  EXPECT_TRUE(said.starts_with("invalid inbound JSON: ")) << said;
}

// The browser's side of a bridged connection: frames it sends, and a
// writer that turns what the bridge queues into JSON texts until the
// channel closes.
class FakeBrowser {
 public:
  // Sets up three channels: frames from the test to the bridge, messages from the bridge to the
  // writer, and the writer's texts back to the test. The writer is spawned at once, so anything
  // the bridge queues is turned into text without the test having to ask.
  explicit FakeBrowser(const boost::asio::any_io_executor& ex) {
    auto [in_tx, in_rx] = runtime::unbounded_channel<relay::LocalFrame>();
    in_tx_.emplace(std::move(in_tx));
    in_rx_ = std::make_shared<runtime::Receiver<relay::LocalFrame>>(std::move(in_rx));
    auto [out_tx, out_rx] = runtime::unbounded_channel<std::string>();
    out_rx_.emplace(std::move(out_rx));
    auto [tx, rx] = ui::outbound_channel<Out>();
    tx_.emplace(std::move(tx));
    (void)runtime::spawn(ex, write(std::move(rx), std::move(out_tx), done_));
  }

  // Builds the bridge's view of this browser and gives away the outbound sender, so it can be
  // called only once per browser. The functions capture shared state by value and not `this`, so
  // they don't depend on where the browser object lives.
  relay::Local local() {
    // The receiver is held through a shared pointer because the function is copyable and a copy
    // must read from the same queue.
    relay::Local l{[rx = in_rx_]() -> boost::asio::awaitable<std::optional<relay::LocalFrame>> {
                     co_return co_await rx->receive();
                   },
                   std::move(*tx_),
                   [done = done_]() -> Awaitable { co_await done.cancelled(); },
                   [done = done_] { return done.is_cancelled(); },
                   []() -> boost::asio::awaitable<Out::ConversationsList> {
                     protocol::ConversationSummaryWire row;
                     // The id "here" marks the list as the local one. The scripted remote sends an
                     // empty list, so a test can tell which of the two reached the browser.
                     row.id = "here";
                     co_return Out::ConversationsList{{row}, {}, {}};
                   },
                   [kills = kills_](std::string convo, std::optional<std::string> profile)
                       -> boost::asio::awaitable<std::optional<Out::ConversationsList>> {
                     // Records the call as "conversation@profile", for example "c7@lab", so the
                     // test can check both arguments at once.
                     kills->push_back(convo + "@" + profile.value_or(""));
                     co_return Out::ConversationsList{{}, {}, "killed " + convo};
                   }};
    // Leaves no sender behind in the browser. When the outbound channel closes is then up to the
    // bridge alone, which is what `closed` is meant to observe.
    tx_.reset();
    return l;
  }

  void sends(std::string text) { (void)in_tx_->send(relay::LocalFrame{true, std::move(text)}); }
  void sends_binary() { (void)in_tx_->send(relay::LocalFrame{false, "\x01"}); }
  // Drops the only sender of local frames, so the bridge's `next` yields no frame and the browser
  // counts as gone.
  void closes() { in_tx_.reset(); }

  // The next message the writer wrote; null after 5 s or once it ended.
  boost::asio::awaitable<json> received() {
    auto got = co_await runtime::timeout(5s, out_rx_->receive());
    // The outer value is missing when the time ran out, the inner one when the writer's channel
    // has ended. Both give null, so a test that wants to prove "nothing more came" awaits `closed`
    // first.
    if (!got || !*got) co_return json();
    co_return json::parse(**got);
  }
  // Passes over messages of other types, at most 20 in all, so that a stream without the wanted
  // type can't keep the test going for ever.
  boost::asio::awaitable<json> received_a(std::string_view type) {
    for (int i = 0; i < 20; ++i) {
      json m = co_await received();
      // The null check has to come first: indexing a null JSON value by key would turn it into an
      // object.
      if (m.is_null() || m["type"] == type) co_return m;
    }
    co_return json();
  }
  // Whether the writer has ended: the connection is closed.
  boost::asio::awaitable<bool> closed() {
    boost::asio::awaitable<void> ended = done_.cancelled();
    // True if the writer ended within the five seconds, false if the wait ran out.
    co_return (co_await runtime::timeout(5s, std::move(ended))).has_value();
  }

  // Shared with the `kill` function handed to the bridge, so the record can still be read after
  // the bridge has ended.
  std::shared_ptr<std::vector<std::string>> kills_ = std::make_shared<std::vector<std::string>>();

 private:
  // A static coroutine that takes its ends of the channels by value: it owns what it uses and
  // needs nothing from the browser object while it runs.
  static Awaitable write(ui::OutboundRx<Out> rx, runtime::UnboundedSender<std::string> out,
                         runtime::CancellationToken done) {
    while (auto message = co_await rx.next()) (void)out.send(*protocol::to_json_text(*message));
    // Set only after the last message has been written. Once `closed` has returned true, every
    // text is already waiting in the queue, and `received` gives null when they are used up.
    done.cancel();
  }

  // Optional so that `closes` can destroy the sender while the browser object lives on.
  std::optional<runtime::UnboundedSender<relay::LocalFrame>> in_tx_;
  std::shared_ptr<runtime::Receiver<relay::LocalFrame>> in_rx_;
  std::optional<runtime::Receiver<std::string>> out_rx_;
  std::optional<relay::Tx> tx_;
  // Copies of the token share one state: the writer cancels its copy, and `closed` as well as the
  // bridge's `writer_done` see it through theirs.
  runtime::CancellationToken done_;
};

// What the scripted remote heard, in order, for the test to await.
struct Heard {
  // The optionals are filled here because creating the channel gives both ends at once.
  Heard() {
    auto [t, r] = runtime::unbounded_channel<std::string>();
    tx.emplace(std::move(t));
    rx.emplace(std::move(r));
  }
  // Gives null after five seconds of silence, like `FakeBrowser::received`, so a frame that never
  // arrives fails a comparison instead of blocking the test.
  boost::asio::awaitable<json> next() {
    auto got = co_await runtime::timeout(5s, rx->receive());
    if (!got || !*got) co_return json();
    co_return json::parse(**got);
  }
  std::optional<runtime::UnboundedSender<std::string>> tx;
  std::optional<runtime::Receiver<std::string>> rx;
};

class RelayTest : public corvane::test::RuntimeTest {
 protected:
  // `run` here is the fixture's, which drives a coroutine to its result, not `relay::run`. The
  // pinned agent is set on the client's profile; the bridge takes its own pin from the view, so a
  // test that pins one passes it to both.
  Client client_for(std::uint16_t port, std::optional<std::string> agent = std::nullopt) {
    auto profile = test::remote_profile("lab", "http://127.0.0.1:" + std::to_string(port), std::nullopt);
    profile.target.agent = std::move(agent);
    auto made = run(DirectClient::create(profile, {30, 1800}, {}));
    EXPECT_TRUE(made) << (made ? "" : debug_string(made.error()));
    return Client{std::move(*made)};
  }

  // Starts the bridge without waiting for it. It uses up the browser's sender through `local`, so
  // each bridge needs a fresh `FakeBrowser`. The tests await the handle to be sure the bridge has
  // ended before they finish.
  runtime::JoinHandle<void> bridge(const Client& client, FakeBrowser& browser, relay::LocalView view,
                                   relay::Times times = {}, relay::AttachAsk ask = {}) {
    return rt_.spawn(relay::run(client, std::move(view), std::move(ask), browser.local(), times));
  }

  // Records every frame and answers the attach as an agent does, then
  // keeps relaying until the bridge closes; `after_ready` runs in between.
  ScriptedRemote::Script agent(Heard& heard, std::function<Awaitable(ScriptedRemote::Peer&)> after_ready = nullptr) {
    // `heard` is captured by reference and must outlive the remote, so the tests declare it before
    // the `ScriptedRemote`.
    return [&heard, after_ready](ScriptedRemote::Peer& peer) -> Awaitable {
      auto attach = co_await peer.receive();
      if (!attach) co_return;
      (void)heard.tx->send(*attach);
      co_await peer.send(R"({"type":"attached","convo":"c1"})");
      // Sent ahead of `ready` to exercise the handshake's filter, which keeps `attached` and
      // `ready` and lets this one go.
      co_await peer.send(R"({"type":"models_available","active":"fast","models":[]})");
      co_await peer.send(R"({"type":"ready","v":1})");
      // Runs before the script reads any further frame, so what it sends follows `ready` directly,
      // and closing in it ends the connection at that point.
      if (after_ready) co_await after_ready(peer);
      while (auto frame = co_await peer.receive()) (void)heard.tx->send(*frame);
      (void)heard.tx->send(R"({"type":"closed"})");
    };
  }
};

// One conversation from attach to leaving. Nearly every browser frame is answered before the next
// is sent, so the answers come in a fixed order even though the bridge runs some of them as
// separate tasks.
TEST_F(RelayTest, RelaysBothWaysAndAnswersWhatIsThisMachines) {
  Heard heard;
  std::string cookie;
  // The 4 must come out again as `messages_from`: the snapshot is rewritten on the way, but this
  // position is not.
  const std::string state = state_text(remote_state(), 4);
  ScriptedRemote remote(rt_.executor(), agent(heard, [&](ScriptedRemote::Peer& peer) -> Awaitable {
                          cookie = peer.cookie();
                          co_await peer.send(R"({"type":"conversations_list","items":[]})");  // never passed on
                          co_await peer.send("not json");                                     // dropped
                          co_await peer.send(state);
                        }));
  FakeBrowser browser(rt_.executor());
  // The browser asks for "helper" while the view pins "main"; the attach frame checked below must
  // name "main".
  auto task = bridge(client_for(remote.port(), "main"), browser, lab_view("main"), {},
                     relay::AttachAsk{"c1", "helper", std::nullopt});
  run([&]() -> boost::asio::awaitable<int> {
    const json attach = co_await heard.next();
    EXPECT_EQ(attach, json::parse(R"({"type":"attach","profile":"work","relayed":true,"convo":"c1","agent":"main"})"));
    EXPECT_EQ((co_await browser.received())["type"], "attached");
    EXPECT_EQ((co_await browser.received()), json::parse(R"({"type":"ready","v":1})"));
    // models_available came before ready: the handshake passed it over.
    const json shown = co_await browser.received();
    // That the state comes next also proves that neither the conversation list nor the unreadable
    // text sent before it reached the browser.
    EXPECT_EQ(shown["type"], "state");
    EXPECT_EQ(shown["messages_from"], 4);
    EXPECT_EQ(shown["state"]["selection"]["profile"], "lab");
    EXPECT_EQ(shown["state"]["catalog"].size(), 2u);
    EXPECT_TRUE(shown["state"]["chat"]["messages"][1]["content"].get<std::string>().starts_with(
        "![chart](/r/lab/images/abc.png)"));

    browser.sends(R"({"type":"attach","profile":"lab"})");                   // a second attach: ignored
    browser.sends(R"({"type":"select","profile":"lab","agent":"helper"})");  // pinned to main
    EXPECT_EQ((co_await browser.received())["message"], "Remote profile 'lab' is pinned to agent 'main'.");
    browser.sends(R"({"type":"shutdown"})");
    EXPECT_EQ((co_await browser.received())["message"], "shutdown isn't available in a remote profile.");
    browser.sends(R"({"type":"request_conversations"})");
    const json listed = co_await browser.received();
    // "here" is the row from the browser's own list function, so the request was answered on this
    // side and not by the remote.
    EXPECT_EQ(listed["items"][0]["id"], "here");
    browser.sends(R"({"type":"kill_session","convo":"c7","profile":"lab"})");
    EXPECT_EQ((co_await browser.received())["error"], "killed c7");
    // Gets no answer and must not reach the remote either: the next thing heard there has to be
    // the select.
    browser.sends_binary();
    browser.sends(R"({"type":"select","profile":"lab","agent":"main"})");
    browser.sends(R"({"type":"send_message","text":"hi","attachments":[]})");

    // The remote heard only the two that are its business, in order.
    const json select = co_await heard.next();
    EXPECT_EQ(select["type"], "select");
    EXPECT_EQ(select["profile"], "work");
    EXPECT_EQ(select["agent"], "main");
    EXPECT_EQ((co_await heard.next())["type"], "send_message");

    // The browser leaves: the remote is closed, quietly.
    browser.closes();
    // The script records this once its `receive` finds no more frames, which shows that the bridge
    // closed the connection and didn't just stop reading.
    EXPECT_EQ((co_await heard.next())["type"], "closed");
    co_await task.join();
    EXPECT_TRUE(co_await browser.closed());
    EXPECT_TRUE((co_await browser.received()).is_null());  // no error after a stop
    co_return 0;
  }());
  EXPECT_EQ(cookie, "corvane_token=t0k");
  // Read after the bridge has ended. The kill carried the browser's own name "lab", which is
  // handed on as it came and not translated to "work".
  EXPECT_EQ(*browser.kills_, std::vector<std::string>{"c7@lab"});
}

// Each way the start fails: exactly one error, then the connection closes.
TEST_F(RelayTest, EveryFailedStartSendsOneErrorAndCloses) {
  struct Case {
    std::string name;
    std::function<Awaitable(ScriptedRemote::Peer&)> script;
    std::string want;  // "{port}" stands for the remote's port
  };
  const Case cases[] = {
      {"another version",
       [](ScriptedRemote::Peer& p) -> Awaitable {
         (void)co_await p.receive();
         co_await p.send(R"({"type":"ready","v":2})");
         (void)co_await p.receive();
       },
       "Remote profile 'lab': remote Corvane speaks protocol v2, this Corvane speaks v1 — upgrade one side so they "
       "match."},
      {"silence",
       [](ScriptedRemote::Peer& p) -> Awaitable {
         // Keeps reading without an answer. The connection stays open, so the time limit is the
         // only thing that can end the handshake.
         while (co_await p.receive()) {
         }
       },
       "Remote profile 'lab' at 127.0.0.1:{port} didn't answer in time."},
      {"its own error",
       [](ScriptedRemote::Peer& p) -> Awaitable {
         (void)co_await p.receive();
         // This message is collected by the handshake and must then be dropped: the first thing
         // the browser gets has to be the error.
         co_await p.send(R"({"type":"attached","convo":"c1"})");
         co_await p.send(R"({"type":"error","message":"Unknown profile 'work'."})");
         (void)co_await p.receive();
       },
       "Unknown profile 'work'."},
      {"a close",
       [](ScriptedRemote::Peer& p) -> Awaitable {
         (void)co_await p.receive();
         co_await p.close();
       },
       "Lost the connection to remote profile 'lab'. Reconnecting…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRemote remote(rt_.executor(), c.script);
    FakeBrowser browser(rt_.executor());
    relay::Times quick;
    quick.handshake = 300ms;  // stands for the 10 s of a real bridge
    auto task = bridge(client_for(remote.port()), browser, lab_view(), quick);
    std::string want = c.want;
    // The port is known only once the remote listens, so it is put in here, over the six
    // characters of "{port}".
    if (auto at = want.find("{port}"); at != std::string::npos) want.replace(at, 6, std::to_string(remote.port()));
    run([&]() -> boost::asio::awaitable<int> {
      const json error = co_await browser.received();
      // The extra parentheses keep the commas inside the braces from being read as further macro
      // arguments.
      EXPECT_EQ(error, (json{{"type", "error"}, {"message", want}}));
      EXPECT_TRUE(co_await browser.closed());
      // The writer has ended by now, so null means that no second message was queued, not that one
      // is still on its way.
      EXPECT_TRUE((co_await browser.received()).is_null());
      co_await task.join();
      co_return 0;
    }());
  }

  // Nothing listens: the dial's own error.
  std::uint16_t closed_port = 0;
  {
    // Listens just long enough to learn a port number; after this block nothing answers there, so
    // the dial itself fails.
    ScriptedRemote gone(rt_.executor(), [](ScriptedRemote::Peer&) -> Awaitable { co_return; });
    closed_port = gone.port();
  }
  const Client client = client_for(closed_port);
  run([]() -> boost::asio::awaitable<int> {  // the closed listener is gone once its post has run
    co_await runtime::sleep(50ms);
    co_return 0;
  }());
  FakeBrowser browser(rt_.executor());
  auto task = bridge(client, browser, lab_view());
  run([&]() -> boost::asio::awaitable<int> {
    const std::string message = (co_await browser.received())["message"];
    // Only the beginning is compared, up to the address; what follows in the message is left open.
    EXPECT_TRUE(message.starts_with("Can't reach remote profile 'lab' at 127.0.0.1:" + std::to_string(closed_port)))
        << message;
    EXPECT_TRUE(co_await browser.closed());
    co_await task.join();
    co_return 0;
  }());
}

// A remote that goes quiet, or closes, while relaying is lost: one error,
// and no second connection is made.
TEST_F(RelayTest, ASilentOrClosedRemoteIsLost) {
  for (const bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "closes" : "silent");
    Heard heard;
    ScriptedRemote remote(rt_.executor(), agent(heard, [closes](ScriptedRemote::Peer& peer) -> Awaitable {
                            if (closes) co_await peer.close();
                          }));
    FakeBrowser browser(rt_.executor());
    relay::Times quick;
    quick.idle = 300ms;  // stands for the 75 s of a real bridge
    // The closing case keeps the default times: with 75 s of allowed silence, an error within the
    // five seconds of waiting can come only from the close itself.
    auto task = bridge(client_for(remote.port()), browser, lab_view(), closes ? relay::Times{} : quick);
    run([&]() -> boost::asio::awaitable<int> {
      EXPECT_EQ((co_await browser.received_a("ready"))["v"], 1);
      EXPECT_EQ((co_await browser.received_a("error"))["message"],
                "Lost the connection to remote profile 'lab'. Reconnecting…");
      EXPECT_TRUE(co_await browser.closed());
      co_await task.join();
      co_return 0;
    }());
    // Counted after the bridge has been joined, so a second dial would have shown up by then.
    EXPECT_EQ(remote.connections(), 1);
  }
}

// A remote that stays silent is sent a blank frame. One still there takes
// it and stays on (its next beat starts the silence again); one whose way is gone fails it (as a device behind the
// relay is reset once the relay answers it is unreachable), and the
// browser hears the loss then, not after the whole silence.
TEST_F(RelayTest, ASilentRemoteIsProbedAndLostAsSoonAsTheProbeFails) {
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "gone" : "there");
    Heard heard;
    ScriptedRemote remote(rt_.executor(), [&heard, gone](ScriptedRemote::Peer& peer) -> Awaitable {
      (void)co_await peer.receive();
      co_await peer.send(R"({"type":"ready","v":1})");
      while (auto frame = co_await peer.receive()) {
        // Only blank texts count as probes; any other frame is read and passed over.
        if (!util::trim_whitespace(*frame).empty()) continue;
        (void)heard.tx->send(R"({"type":"probe"})");
        if (gone) co_return co_await peer.close();
        // This answer resets the bridge's silence, so the next probe follows about 100 ms later.
        // Without it there would be just the one probe, since a second is sent only after the
        // remote has been heard again.
        co_await peer.send(R"({"type":"heartbeat"})");
      }
    });
    FakeBrowser browser(rt_.executor());
    relay::Times quick;
    quick.probe = 100ms;  // stands for the 30 s of a real bridge
    // Far beyond the five-second waits, so a loss seen in this test can't be due to the idle
    // limit.
    quick.idle = 1h;
    auto task = bridge(client_for(remote.port()), browser, lab_view(), quick);
    run([&]() -> boost::asio::awaitable<int> {
      EXPECT_EQ((co_await browser.received_a("ready"))["v"], 1);
      EXPECT_EQ((co_await heard.next())["type"], "probe");
      if (gone) {
        EXPECT_EQ((co_await browser.received_a("error"))["message"],
                  "Lost the connection to remote profile 'lab'. Reconnecting…");
      } else {
        // A second probe proves more than the first: the bridge took in the answer, started the
        // silence anew and was still running.
        EXPECT_EQ((co_await heard.next())["type"], "probe");  // probed again, and still relaying
        browser.closes();
      }
      EXPECT_TRUE(co_await browser.closed());
      co_await task.join();
      co_return 0;
    }());
  }
}

// A browser that leaves ends the bridge even when the remote never
// answers the close: the close may take only its limit.
TEST_F(RelayTest, ARemoteThatIgnoresTheCloseHoldsUpOnlyForTheLimit) {
  Heard heard;
  ScriptedRemote remote(rt_.executor(), [&heard](ScriptedRemote::Peer& peer) -> Awaitable {
    (void)co_await peer.receive();
    co_await peer.send(R"({"type":"ready","v":1})");
    (void)heard.tx->send(R"({"type":"deaf"})");
    co_await runtime::sleep(1h);  // reads nothing more, the close frame included
  });
  FakeBrowser browser(rt_.executor());
  relay::Times quick;
  quick.close = 200ms;  // stands for the 5 s of a real bridge
  auto task = bridge(client_for(remote.port()), browser, lab_view(), quick);
  run([&]() -> boost::asio::awaitable<int> {
    // Awaiting this first makes sure the script has sent `ready` and gone on to stop reading
    // before the browser leaves.
    EXPECT_EQ((co_await heard.next())["type"], "deaf");
    EXPECT_EQ((co_await browser.received())["type"], "ready");
    browser.closes();
    // The five seconds are the test's own bound, well above the 200 ms allowed for the close and
    // far below the hour the script sleeps.
    EXPECT_TRUE(co_await runtime::timeout(5s, task.join()));
    EXPECT_TRUE(co_await browser.closed());
    // A close that runs into its limit is still a stop: the browser gets no error for it.
    EXPECT_TRUE((co_await browser.received()).is_null());
    co_return 0;
  }());
}

}  // namespace
}  // namespace corvane::remote
