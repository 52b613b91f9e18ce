// Two devices' session tables wired back to back through an in-memory
// relay, each driven by a loop like the actor's live loop (pipe messages,
// commands, forwarder events and timers), all on one test-driven loop with
// a manual clock.
#include "cloud/sessions/sessions.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "cloud/protocol/test_devices.h"
#include "cloud/sessions/sessions_test_support.h"
#include "runtime/manual_clock.h"
#include "runtime/race.h"
#include "runtime/test_loop.h"

namespace corvane::cloud {
namespace {

namespace msg = stream::msg;
using stream::StreamMsg;
using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<Bytes>;
using StreamPtr = std::shared_ptr<CloudStream>;

struct Packet {
  DeviceId from{};
  Bytes bytes;
};

struct Inbound {
  stream::Op op;
  StreamPtr stream;
};

// The relay as one device sees it: what it sends is recorded and, while
// `connected`, handed to the other device.
class WireHost final : public SessionHost {
 public:
  WireHost(DeviceId self, const chain::VerifiedChain& chain) : self_(self), chain_(chain) {}

  runtime::Awaitable<void> send_pipe(const DeviceId& peer, Bytes bytes) override {
    sent.push_back(bytes);
    sent_to.push_back(peer);
    if (connected && peer_inbox != nullptr) (void)peer_inbox->send(Packet{self_, std::move(bytes)});
    co_return;
  }
  [[nodiscard]] const chain::VerifiedChain* chain() const override { return &chain_; }
  runtime::Awaitable<std::optional<Entries>> fetch_entries(std::uint64_t from) override {
    fetched_from.push_back(from);
    co_return fetch_answer;
  }
  void adopt_chain(Entries, chain::VerifiedChain synced) override { chain_ = std::move(synced); }
  void published() override { ++publications; }

  void set_chain(chain::VerifiedChain c) { chain_ = std::move(c); }

  std::vector<Bytes> sent;
  std::vector<DeviceId> sent_to;
  std::optional<Entries> fetch_answer;  // what the relay returns to a chain fetch
  std::vector<std::uint64_t> fetched_from;
  bool connected = true;
  runtime::UnboundedSender<Packet>* peer_inbox = nullptr;
  int publications = 0;

 private:
  DeviceId self_;
  chain::VerifiedChain chain_;
};

struct Node {
  Node(const testing::Device& d, const chain::VerifiedChain& chain, runtime::Clock& clock, crypto::Rng& rng)
      : device(d), host(d.id, chain), inbox(runtime::unbounded_channel<Packet>()),
        commands(runtime::unbounded_channel<CloudCmd>()),
        sessions(d.id, device.keys.private_key, clock, &rng,
                 [this](const DeviceId&, const stream::Op& op, StreamPtr s) {
                   accepted.push_back(Inbound{op, std::move(s)});
                 }) {}

  const testing::Device& device;
  WireHost host;
  std::pair<runtime::UnboundedSender<Packet>, runtime::Receiver<Packet>> inbox;
  std::pair<runtime::UnboundedSender<CloudCmd>, runtime::Receiver<CloudCmd>> commands;
  std::deque<Inbound> accepted;
  Sessions sessions;
  bool stopped = false;
};

// What the actor's live loop does with the sessions' sources.
boost::asio::awaitable<void> drive(Node& n) {
  for (;;) {
    auto got = co_await runtime::race(n.inbox.second.receive(), n.commands.second.receive(), n.sessions.receive_out(),
                                      n.sessions.timers_due());
    if (got.index() == 0) {
      auto packet = std::get<0>(std::move(got));
      if (!packet) co_return;
      co_await n.sessions.on_pipe(n.host, packet->from, packet->bytes);
    } else if (got.index() == 1) {
      auto command = std::get<1>(std::move(got));
      if (!command) co_return;
      (void)co_await n.sessions.on_command(n.host, *command, false);
    } else {
      co_await n.sessions.on_event(n.host, Sessions::event_of(std::move(got)));
    }
  }
}

class SessionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Device ids order the tie-break; seeds 1 and 2 give whichever order,
    // so `low` and `high` are sorted here.
    auto one = new testing::Device(testing::device(1, "one"));
    auto two = new testing::Device(testing::device(2, "two"));
    low_ = one->id < two->id ? one : two;
    high_ = one->id < two->id ? two : one;
    Entries entries{testing::genesis_of(*low_)};
    auto c = chain::extend(nullptr, entries, std::nullopt).value();
    entries.push_back(testing::approval(c, *low_, *high_));
    chain_ = new chain::VerifiedChain(chain::extend(nullptr, entries, std::nullopt).value());
  }
  static void TearDownTestSuite() {
    delete low_;
    delete high_;
    delete chain_;
  }

  SessionsTest() : a_(*low_, *chain_, clock_, rng_), b_(*high_, *chain_, clock_, rng_) {
    a_.host.peer_inbox = &b_.inbox.first;
    b_.host.peer_inbox = &a_.inbox.first;
    loop_.spawn(drive(a_));
    loop_.spawn(drive(b_));
    loop_.poll();
  }

  // Opens a stream from `from` to `to` through the command path.
  std::expected<StreamPtr, CloudError> open(Node& from, Node& to, stream::Op op) {
    auto [tx, rx] = runtime::oneshot_channel<std::expected<StreamPtr, CloudError>>();
    (void)from.commands.first.send(CloudCmd{cmd::Open{to.device.id, std::move(op), std::move(tx)}});
    loop_.poll();
    auto got = loop_.run(rx.receive());
    if (!got || !*got) return std::unexpected(CloudError{CloudError::Relay{"no answer"}});
    return std::move(**got);
  }

  // Every message now readable on a stream, without waiting.
  std::vector<StreamMsg> read_now(CloudStream& s) {
    std::vector<StreamMsg> out;
    for (;;) {
      auto got = loop_.run(take_ready(s));
      if (!got || !*got) break;
      out.push_back(std::move(**got));
    }
    return out;
  }

  static boost::asio::awaitable<std::optional<StreamMsg>> take_ready(CloudStream& s) {
    auto& clock = runtime::real_clock();
    auto got = co_await runtime::race(s.next(), clock.sleep_for(std::chrono::seconds(0)));
    if (got.index() == 1) co_return std::nullopt;
    co_return std::get<0>(std::move(got));
  }

  void send(CloudStream& s, StreamMsg m) {
    auto sent = loop_.run(s.send(std::move(m)));
    ASSERT_TRUE(sent && *sent);
    loop_.poll();
  }

  // The close codes of the Close messages one device sent.
  static std::vector<int> closes(const WireHost& host) {
    std::vector<int> out;
    for (const auto& bytes : host.sent) {
      auto parsed = parse_pipe(bytes);
      if (parsed && std::holds_alternative<pipe::Close>(*parsed)) out.push_back(std::get<pipe::Close>(*parsed).code);
    }
    return out;
  }

  static inline testing::Device* low_;
  static inline testing::Device* high_;
  static inline chain::VerifiedChain* chain_;
  runtime::ManualClock clock_;
  crypto::Os rng_;
  Node a_;
  Node b_;
  // Last, so that the tasks' frames go before the nodes they use.
  test::TestLoop loop_;
};

template <class M>
Bytes wire(const M& m) {
  auto encoded = encode_pipe(PipeMsg{m});
  return Bytes(encoded.begin(), encoded.end());
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

std::size_t data_bytes(const std::vector<StreamMsg>& ms) {
  std::size_t n = 0;
  for (const auto& m : ms) {
    if (const auto* d = std::get_if<msg::Data>(&m)) n += d->bytes.size();
  }
  return n;
}

TEST_F(SessionsTest, AnOperationBodyOf600000BytesStallsAtTheAllowanceUntilTheReaderReturnsCredit) {
  auto opened = open(a_, b_, stream::op::List{});
  ASSERT_TRUE(opened) << opened.error().text();
  StreamPtr out = *opened;
  ASSERT_EQ(b_.accepted.size(), 1u);
  StreamPtr in = b_.accepted.front().stream;
  EXPECT_TRUE(std::holds_alternative<stream::op::List>(b_.accepted.front().op));

  const auto body = pattern(600000, 3);
  for (std::size_t at = 0; at < body.size(); at += 65536) {
    const std::size_t n = std::min<std::size_t>(65536, body.size() - at);
    send(*out, msg::Data{Bytes(body.begin() + static_cast<std::ptrdiff_t>(at),
                               body.begin() + static_cast<std::ptrdiff_t>(at + n))});
  }
  // Eight chunks are what the allowance lets through; the ninth waits in
  // the forwarder and the tenth in the outbound buffer.
  auto first = read_now(*in);
  EXPECT_EQ(first.size(), 8u);
  EXPECT_EQ(data_bytes(first), 524288u);
  // While this stream waits for credit, both devices go on with the rest.
  auto other = open(a_, b_, stream::op::Profiles{});
  ASSERT_TRUE(other);
  auto back = open(b_, a_, stream::op::List{});
  ASSERT_TRUE(back);

  Bytes got;
  for (auto& m : first) {
    const auto& d = std::get<msg::Data>(m).bytes;
    got.insert(got.end(), d.begin(), d.end());
    ASSERT_TRUE(loop_.run(in->count_body(d.size())).value());
  }
  loop_.poll();
  auto rest = read_now(*in);
  EXPECT_EQ(rest.size(), 2u);
  for (auto& m : rest) {
    const auto& d = std::get<msg::Data>(m).bytes;
    got.insert(got.end(), d.begin(), d.end());
  }
  EXPECT_EQ(got, body);

  // Both ends close it normally: the request's end, then the reply.
  send(*out, msg::End{});
  EXPECT_EQ(read_now(*in).size(), 1u);
  send(*in, msg::Head{200, "application/json", std::nullopt});
  send(*in, msg::End{});
  EXPECT_EQ(read_now(*out).size(), 2u);
  const auto& a_streams = a_.sessions.table().at(b_.device.id);
  EXPECT_FALSE(std::get<Session::Established>(a_streams.phase).open->streams.contains(1));
}

TEST_F(SessionsTest, AttachRecordsFrom4KBTo2MBEchoBackWhole) {
  auto opened = open(a_, b_, stream::op::Attach{});
  ASSERT_TRUE(opened) << opened.error().text();
  StreamPtr out = *opened;
  ASSERT_EQ(b_.accepted.size(), 1u);
  StreamPtr in = b_.accepted.front().stream;

  auto echo = [](StreamPtr s) -> boost::asio::awaitable<void> {
    while (auto m = co_await s->next()) {
      if (!std::holds_alternative<msg::Text>(*m)) continue;
      if (!co_await s->send(std::move(*m))) co_return;
    }
  };
  loop_.spawn(echo(in));
  loop_.poll();

  for (std::size_t size : {std::size_t{4096}, std::size_t{65536}, std::size_t{262144}, std::size_t{262145},
                           std::size_t{1000000}, std::size_t{2097152}}) {
    const auto bytes = pattern(size, static_cast<std::uint8_t>(size));
    std::string record(bytes.begin(), bytes.end());
    for (auto& c : record) c = static_cast<char>('a' + static_cast<std::uint8_t>(c) % 26);
    send(*out, msg::Text{record});
    auto back = loop_.run(out->next());
    ASSERT_TRUE(back && *back) << size;
    ASSERT_TRUE(std::holds_alternative<msg::Text>(**back)) << size;
    EXPECT_EQ(std::get<msg::Text>(**back).text, record) << size;
  }
}

TEST_F(SessionsTest, AHandshakeWithoutAnswerIsGivenUpAt30Seconds) {
  a_.host.connected = false;
  auto [tx, rx] = runtime::oneshot_channel<std::expected<StreamPtr, CloudError>>();
  (void)a_.commands.first.send(CloudCmd{cmd::Open{b_.device.id, stream::op::List{}, std::move(tx)}});
  loop_.poll();
  ASSERT_EQ(a_.sessions.table().size(), 1u);
  clock_.advance(std::chrono::seconds(29));
  loop_.poll();
  EXPECT_EQ(a_.sessions.table().size(), 1u);
  clock_.advance(std::chrono::seconds(1));
  loop_.poll();
  EXPECT_TRUE(a_.sessions.table().empty());
  EXPECT_EQ(closes(a_.host), std::vector<int>{9});
  auto got = loop_.run(rx.receive());
  ASSERT_TRUE(got && *got && !**got);
  EXPECT_EQ((**got).error().text(), "stream reset: 4");

  // A later open starts afresh and succeeds.
  a_.host.connected = true;
  EXPECT_TRUE(open(a_, b_, stream::op::List{}));
}

TEST_F(SessionsTest, AnEstablishedSessionEndsAfter24HoursWithItsStreamsReset) {
  auto opened = open(a_, b_, stream::op::List{});
  ASSERT_TRUE(opened);
  StreamPtr in = b_.accepted.front().stream;
  clock_.advance(std::chrono::seconds(86399));
  loop_.poll();
  EXPECT_TRUE(read_now(**opened).empty());
  clock_.advance(std::chrono::seconds(1));
  loop_.poll();
  auto seen = read_now(**opened);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<msg::Reset>(seen[0]).code, 4);
  EXPECT_EQ(closes(a_.host), std::vector<int>{0});
  // The peer's session is as old: it ends the same way.
  auto b_seen = read_now(*in);
  ASSERT_EQ(b_seen.size(), 1u);
  EXPECT_EQ(std::get<msg::Reset>(b_seen[0]).code, 4);
  EXPECT_TRUE(a_.sessions.table().empty());
  EXPECT_TRUE(b_.sessions.table().empty());
  // The owner's sends fail once the stream is gone.
  auto sent = loop_.run((*opened)->send(msg::End{}));
  ASSERT_TRUE(sent);
  EXPECT_FALSE(*sent);
}

TEST_F(SessionsTest, AFragmentedRecordIdleFor120SecondsResetsItsStream) {
  auto opened = open(a_, b_, stream::op::Attach{});
  ASSERT_TRUE(opened);
  StreamPtr in = b_.accepted.front().stream;
  // The owner writes the pieces of a record itself and then stops.
  send(**opened, msg::FragStart{1000});
  send(**opened, msg::Data{Bytes(10, 1)});
  clock_.advance(std::chrono::seconds(119));
  loop_.poll();
  EXPECT_TRUE(read_now(*in).empty());
  clock_.advance(std::chrono::seconds(1));
  loop_.poll();
  auto seen = read_now(*in);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<msg::Reset>(seen[0]).code, 5);
  auto a_seen = read_now(**opened);
  ASSERT_EQ(a_seen.size(), 1u);
  EXPECT_EQ(std::get<msg::Reset>(a_seen[0]).code, 5);
  // The session itself goes on.
  EXPECT_TRUE(open(a_, b_, stream::op::List{}));
}

TEST_F(SessionsTest, AnOwnerThatStopsReadingLosesItsStreamAndNothingElse) {
  auto opened = open(a_, b_, stream::op::Attach{});
  ASSERT_TRUE(opened);
  StreamPtr stuck = b_.accepted.front().stream;  // never read
  for (int i = 0; i < 33; ++i) send(**opened, msg::Text{"record " + std::to_string(i)});
  auto a_seen = read_now(**opened);
  ASSERT_EQ(a_seen.size(), 1u);
  EXPECT_EQ(std::get<msg::Reset>(a_seen[0]).code, 5);

  // Meanwhile the same device serves another stream and another command.
  auto other = open(a_, b_, stream::op::Profiles{});
  ASSERT_TRUE(other);
  ASSERT_EQ(b_.accepted.size(), 2u);
  auto served = loop_.run(testing::serve_profiles(*b_.accepted.back().stream, {{"work", "teal"}}));
  ASSERT_TRUE(served && *served);
  loop_.poll();
  auto reply = read_now(**other);
  ASSERT_EQ(reply.size(), 3u);
  EXPECT_EQ(std::get<msg::Head>(reply[0]).status, 200);

  // The stuck owner reads its 32 records, then the reset, then the end.
  auto backlog = read_now(*stuck);
  ASSERT_EQ(backlog.size(), 32u);
  EXPECT_TRUE(std::holds_alternative<msg::Text>(backlog.back()));
}

TEST_F(SessionsTest, AFirstMessageOfAnotherVersionGetsCloseCode7InThatVersion) {
  auto [init, hs1] =
      handshake::Initiator::start(*chain_, a_.device.id, b_.device.id, a_.device.keys.private_key, rng_).value();
  Bytes foreign = wire(hs1);
  ASSERT_EQ(foreign.size(), 1342u);
  foreign[0] = 0x02;
  a_.host.peer_inbox = nullptr;  // the test plays `a`
  (void)b_.inbox.first.send(Packet{a_.device.id, foreign});
  loop_.poll();
  ASSERT_EQ(b_.host.sent.size(), 1u);
  const auto& close = b_.host.sent[0];
  ASSERT_EQ(close.size(), 19u);
  EXPECT_EQ(close[0], 0x02);
  EXPECT_EQ(close[1], 0x05);
  EXPECT_TRUE(std::equal(hs1.session_id.begin(), hs1.session_id.end(), close.begin() + 2));
  EXPECT_EQ(close[18], 7);
  EXPECT_TRUE(b_.sessions.table().empty());
}

TEST_F(SessionsTest, BothOpeningAtOnceLeavesOneSessionAndServesBothOpens) {
  auto [atx, arx] = runtime::oneshot_channel<std::expected<StreamPtr, CloudError>>();
  auto [btx, brx] = runtime::oneshot_channel<std::expected<StreamPtr, CloudError>>();
  // Both Hs1 are on the wire before either side sees the other's.
  a_.host.connected = false;
  b_.host.connected = false;
  (void)a_.commands.first.send(CloudCmd{cmd::Open{b_.device.id, stream::op::List{}, std::move(atx)}});
  (void)b_.commands.first.send(CloudCmd{cmd::Open{a_.device.id, stream::op::List{}, std::move(btx)}});
  loop_.poll();
  ASSERT_EQ(a_.host.sent.size(), 1u);
  ASSERT_EQ(b_.host.sent.size(), 1u);
  a_.host.connected = true;
  b_.host.connected = true;
  (void)b_.inbox.first.send(Packet{a_.device.id, a_.host.sent[0]});
  (void)a_.inbox.first.send(Packet{b_.device.id, b_.host.sent[0]});
  loop_.poll();

  // The device with the smaller id refused the other's handshake.
  EXPECT_EQ(closes(a_.host), std::vector<int>{1});
  EXPECT_TRUE(closes(b_.host).empty());
  auto a_got = loop_.run(arx.receive());
  auto b_got = loop_.run(brx.receive());
  ASSERT_TRUE(a_got && *a_got && **a_got);
  ASSERT_TRUE(b_got && *b_got && **b_got) << (**b_got).error().text();
  ASSERT_EQ(a_.sessions.table().size(), 1u);
  ASSERT_EQ(b_.sessions.table().size(), 1u);
  const auto& a_session = a_.sessions.table().begin()->second;
  const auto& b_session = b_.sessions.table().begin()->second;
  ASSERT_TRUE(std::holds_alternative<Session::Established>(a_session.phase));
  ASSERT_TRUE(std::holds_alternative<Session::Established>(b_session.phase));
  EXPECT_EQ(a_session.session_id(), b_session.session_id());
  EXPECT_EQ(a_.accepted.size(), 1u);
  EXPECT_EQ(b_.accepted.size(), 1u);
  // Initiator and responder number their streams from their own ends.
  EXPECT_EQ(std::get<Session::Established>(a_session.phase).open->next_stream, 2u);
  EXPECT_EQ(std::get<Session::Established>(b_session.phase).open->next_stream, 0x80000001u);
}

TEST_F(SessionsTest, AHandshakeOverAnEstablishedSessionReplacesIt) {
  auto first = open(a_, b_, stream::op::List{});
  ASSERT_TRUE(first);
  // b restarts its side: a new handshake from b while a holds the session.
  auto [init, hs1] =
      handshake::Initiator::start(*chain_, b_.device.id, a_.device.id, b_.device.keys.private_key, rng_).value();
  b_.host.peer_inbox = nullptr;
  (void)a_.inbox.first.send(Packet{b_.device.id, wire(hs1)});
  loop_.poll();
  auto seen = read_now(**first);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<msg::Reset>(seen[0]).code, 4);
  EXPECT_EQ(closes(a_.host), std::vector<int>{0});
  ASSERT_EQ(a_.sessions.table().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Session::Responding>(a_.sessions.table().begin()->second.phase));
}

TEST_F(SessionsTest, DataForAnUnknownSessionIsAnsweredWithCode10AndBadFramesCloseTheSession) {
  ASSERT_TRUE(open(a_, b_, stream::op::List{}));
  // A frame of a session b never had.
  b_.host.peer_inbox = nullptr;
  pipe::Data stray{SessionId{1, 2, 3}, 0, Bytes(40, 0)};
  auto c = testing::device(9, "stranger");
  (void)a_.inbox.first.send(Packet{c.id, wire(stray)});
  loop_.poll();
  EXPECT_EQ(closes(a_.host), std::vector<int>{10});
  // From the peer, a frame out of order: the whole session goes with 2.
  const auto sid = a_.sessions.table().at(b_.device.id).session_id();
  pipe::Data skipped{sid, 5, Bytes(40, 0)};
  (void)a_.inbox.first.send(Packet{b_.device.id, wire(skipped)});
  loop_.poll();
  EXPECT_EQ(closes(a_.host), (std::vector<int>{10, 2}));
  EXPECT_TRUE(a_.sessions.table().empty());
}

TEST_F(SessionsTest, OpensQueuedBehindTheHandshakeAreServedInOrderWithOneHs1) {
  a_.host.connected = false;
  std::vector<runtime::OneshotReceiver<std::expected<StreamPtr, CloudError>>> answers;
  for (int i = 0; i < 3; ++i) {
    auto [tx, rx] = runtime::oneshot_channel<std::expected<StreamPtr, CloudError>>();
    (void)a_.commands.first.send(CloudCmd{cmd::Open{b_.device.id, stream::op::List{}, std::move(tx)}});
    answers.push_back(std::move(rx));
  }
  loop_.poll();
  ASSERT_EQ(a_.host.sent.size(), 1u);
  a_.host.connected = true;
  (void)b_.inbox.first.send(Packet{a_.device.id, a_.host.sent[0]});
  loop_.poll();
  std::vector<StreamPtr> kept;  // a dropped stream would cost a reset
  for (auto& rx : answers) {
    auto got = loop_.run(rx.receive());
    ASSERT_TRUE(got && *got && **got);
    kept.push_back(***got);
  }
  // The peer saw the opens in the order they were asked for: ids 1, 2, 3.
  ASSERT_EQ(b_.accepted.size(), 3u);
  EXPECT_EQ(a_.host.sent.size(), 5u);  // Hs1, Hs3 and three opens
  EXPECT_EQ(std::get<Session::Established>(a_.sessions.table().begin()->second.phase).open->next_stream, 4u);
}

TEST_F(SessionsTest, WhatTheOwnerGivesUpOrBreaksResetsThePeersEnd) {
  struct Case {
    std::string name;
    stream::Op op;
    std::function<void(StreamPtr&)> act;
    std::uint16_t peer_sees;
    std::size_t records_first;
  };
  const std::vector<Case> cases = {
      // Neither side ended it: the peer hears 5.
      {"dropped operation stream", stream::op::List{}, [](StreamPtr& s) { s.reset(); }, 5, 0},
      // What was queued still goes out first.
      {"dropped attach stream", stream::op::Attach{},
       [this](StreamPtr& s) {
         send(*s, msg::Text{std::string(300000, 'q')});
         send(*s, msg::Text{"last"});
         s.reset();
       },
       5, 2},
      {"attach chunk above 64 KiB", stream::op::Attach{},
       [this](StreamPtr& s) { send(*s, msg::Data{Bytes(65537, 1)}); }, 6, 0},
  };
  for (const auto& c : cases) {
    auto opened = open(a_, b_, c.op);
    ASSERT_TRUE(opened) << c.name;
    StreamPtr out = std::move(*opened);
    StreamPtr in = b_.accepted.back().stream;
    c.act(out);
    loop_.poll();
    auto seen = read_now(*in);
    ASSERT_EQ(seen.size(), c.records_first + 1) << c.name;
    for (std::size_t i = 0; i < c.records_first; ++i) EXPECT_TRUE(std::holds_alternative<msg::Text>(seen[i])) << c.name;
    ASSERT_TRUE(std::holds_alternative<msg::Reset>(seen.back())) << c.name;
    EXPECT_EQ(std::get<msg::Reset>(seen.back()).code, c.peer_sees) << c.name;
    if (out) {
      auto own = read_now(*out);
      ASSERT_EQ(own.size(), 1u) << c.name;
      EXPECT_EQ(std::get<msg::Reset>(own[0]).code, c.peer_sees) << c.name;
    }
    EXPECT_TRUE(std::get<Session::Established>(b_.sessions.table().begin()->second.phase).open->streams.empty())
        << c.name;
  }
}

TEST_F(SessionsTest, AnUnreachablePeerOrALostConnectionEndsSessionsWithoutAWord) {
  // During the handshake: the waiting open hears "device offline".
  a_.host.connected = false;
  auto [tx, rx] = runtime::oneshot_channel<std::expected<StreamPtr, CloudError>>();
  (void)a_.commands.first.send(CloudCmd{cmd::Open{b_.device.id, stream::op::List{}, std::move(tx)}});
  loop_.poll();
  a_.sessions.on_unreachable(b_.device.id);
  auto got = loop_.run(rx.receive());
  ASSERT_TRUE(got && *got && !**got);
  EXPECT_EQ((**got).error().text(), "device offline");
  EXPECT_TRUE(closes(a_.host).empty());

  // An established session's streams hear 4 when the connection goes.
  a_.host.connected = true;
  auto opened = open(a_, b_, stream::op::Attach{});
  ASSERT_TRUE(opened);
  const std::size_t sent = a_.host.sent.size();
  a_.sessions.reset_all();
  auto seen = read_now(**opened);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<msg::Reset>(seen[0]).code, 4);
  EXPECT_TRUE(a_.sessions.table().empty());
  EXPECT_EQ(a_.host.sent.size(), sent);
}

TEST_F(SessionsTest, AResponderBehindTheInitiatorsChainFetchesTheMissingEntriesFirst) {
  // a's chain has a third device that b has not heard of yet.
  const auto third = testing::device(3, "three");
  Entries entries{testing::genesis_of(*low_)};
  auto c = chain::extend(nullptr, entries, std::nullopt).value();
  entries.push_back(testing::approval(c, *low_, *high_));
  c = chain::extend(nullptr, entries, std::nullopt).value();
  entries.push_back(testing::approval(c, *low_, third));
  const auto longer = chain::extend(nullptr, entries, std::nullopt).value();
  const auto shorter = chain::extend(nullptr, Entries(entries.begin(), entries.begin() + 2), std::nullopt).value();
  a_.host.set_chain(longer);
  b_.host.set_chain(shorter);

  // Entries that do not verify: the initiator is told 6 and its open fails.
  Bytes forged = entries[2];
  forged[forged.size() / 2] ^= 1;
  b_.host.fetch_answer = Entries{forged};
  auto refused = open(a_, b_, stream::op::List{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "stream reset: 6");
  EXPECT_EQ(closes(b_.host), std::vector<int>{6});
  EXPECT_EQ(b_.host.chain()->head.seq, 1u);

  b_.host.fetch_answer = Entries{entries[2]};
  auto opened = open(a_, b_, stream::op::List{});
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(b_.host.fetched_from, (std::vector<std::uint64_t>{2, 2}));
  EXPECT_EQ(b_.host.chain()->head, longer.head);
}

TEST_F(SessionsTest, TimedStreamOperationsGiveUpWithTheirTexts) {
  auto opened = open(a_, b_, stream::op::List{});
  ASSERT_TRUE(opened);
  StreamPtr out = *opened;
  auto waited = loop_.spawn(out->next_timed(std::chrono::seconds(5)));
  loop_.poll();
  clock_.advance(std::chrono::seconds(5));
  loop_.poll();
  auto got = loop_.join(waited);
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error().text(), "no data for 5s");

  // Eight chunks spend the allowance, one waits in the forwarder, 32 fill
  // the outbound buffer: the next send waits for credit that never comes.
  for (int i = 0; i < 8 + 1 + 32; ++i) send(*out, msg::Data{Bytes(65536, 2)});
  auto blocked = loop_.spawn(out->send_timed(msg::Data{Bytes(65536, 2)}, std::chrono::seconds(5)));
  loop_.poll();
  EXPECT_FALSE(blocked.is_finished());
  clock_.advance(std::chrono::seconds(5));
  loop_.poll();
  auto sent = loop_.join(blocked);
  ASSERT_TRUE(sent && !*sent);
  EXPECT_EQ(sent->error().text(), "waited 5s for credit");
}

// The other device played by hand (its keys, its frames), so that it can
// send what a well-behaved one never would. `a` answers it as responder.
class RawPeerTest : public SessionsTest {
 protected:
  RawPeerTest() { a_.host.peer_inbox = nullptr; }

  // A session with `a`; with `finish` false it stops before Hs3.
  void handshake(bool finish = true) {
    auto [init, hs1] =
        handshake::Initiator::start(*chain_, b_.device.id, a_.device.id, b_.device.keys.private_key, rng_).value();
    to_a(wire(hs1));
    auto hs2 = std::get<pipe::Hs2>(parse_pipe(a_.host.sent.back()).value());
    auto hs3 = init.on_hs2(a_.device.id, hs2, kNoEntries, rng_).value();
    const auto& keys = *init.keys();
    sender_.emplace(keys.initiator_to_responder, init.session_id());
    receiver_.emplace(keys.responder_to_initiator, init.session_id());
    read_ = a_.host.sent.size();
    hs3_ = wire(hs3);
    if (finish) to_a(hs3_);
  }
  void to_a(Bytes bytes) {
    (void)a_.inbox.first.send(Packet{b_.device.id, std::move(bytes)});
    loop_.poll();
  }
  void frame(std::uint32_t s, StreamMsg m) {
    to_a(wire(sender_->seal(stream::encode_inner({s, std::move(m)})).value()));
  }
  // The stream messages `a` sent since the last look.
  std::vector<stream::Inner> from_a() {
    std::vector<stream::Inner> out;
    for (; read_ < a_.host.sent.size(); ++read_) {
      auto parsed = parse_pipe(a_.host.sent[read_]).value();
      if (auto* data = std::get_if<pipe::Data>(&parsed))
        out.push_back(std::get<stream::Inner>(receiver_->open(*data).value()));
    }
    return out;
  }
  static inline const chain::EntrySource kNoEntries = [](std::uint64_t) -> Result<Entries> { return Entries{}; };

  std::optional<stream::FrameSender> sender_;
  std::optional<stream::FrameReceiver> receiver_;
  std::size_t read_ = 0;
  Bytes hs3_;
};

TEST_F(RawPeerTest, StreamRuleBreaksCostTheStreamAndOpenRuleBreaksTheSession) {
  handshake();
  ASSERT_TRUE(std::holds_alternative<Session::Established>(a_.sessions.table().at(b_.device.id).phase));
  struct Case {
    std::string name;
    stream::Op op;
    StreamMsg bad;
    std::uint16_t reset;
  };
  const std::vector<Case> cases = {
      {"data over 64 KiB", stream::op::List{}, msg::Data{Bytes(65537, 1)}, 6},
      {"zero credit", stream::op::Attach{}, msg::Credit{0}, 6},
      {"head on an attach stream", stream::op::Attach{}, msg::Head{200, "x", std::nullopt}, 6},
      {"text on an operation stream", stream::op::List{}, msg::Text{"x"}, 6},
  };
  std::uint32_t id = 1;
  for (const auto& c : cases) {
    frame(id, msg::Open{c.op});
    ASSERT_FALSE(a_.accepted.empty()) << c.name;
    StreamPtr owner = a_.accepted.back().stream;
    frame(id, c.bad);
    auto seen = read_now(*owner);
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(std::get<msg::Reset>(seen[0]).code, c.reset) << c.name;
    auto sent = from_a();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0], (stream::Inner{id, msg::Reset{c.reset}})) << c.name;
    id += 2;
  }
  EXPECT_TRUE(std::get<Session::Established>(a_.sessions.table().at(b_.device.id).phase).open->streams.empty());

  // 64 streams are what a session carries: the 65th open is refused with 3
  // and never reaches the handler.
  const std::size_t handed = a_.accepted.size();
  for (int i = 0; i < 64; ++i, id += 2) frame(id, msg::Open{stream::op::List{}});
  EXPECT_EQ(a_.accepted.size(), handed + 64);
  frame(id, msg::Open{stream::op::List{}});
  EXPECT_EQ(a_.accepted.size(), handed + 64);
  auto refused = from_a();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], (stream::Inner{id, msg::Reset{3}}));

  // An open whose id is not above the last one ends the whole session.
  frame(1, msg::Open{stream::op::List{}});
  EXPECT_EQ(closes(a_.host), std::vector<int>{1});
  EXPECT_TRUE(a_.sessions.table().empty());
}

// A peer that keeps sending whole records to an owner that does not read:
// what is parked unread counts in the session's 64 MiB budget until the
// owner takes it, so the budget refuses the next record (reset 3) on this
// stream and on any other, and each record read gives its bytes back.
TEST_F(RawPeerTest, RecordsNobodyReadCountInTheBudgetUntilTheOwnerTakesThem) {
  handshake();
  const Open& open = *std::get<Session::Established>(a_.sessions.table().at(b_.device.id).phase).open;
  constexpr std::uint32_t kRecord = 16u << 20;
  const auto record = [&](std::uint32_t s, char fill) {
    frame(s, msg::FragStart{kRecord});
    for (std::uint32_t at = 0; at < kRecord; at += stream::kMaxChunk) {
      frame(s, msg::Data{Bytes(stream::kMaxChunk, static_cast<std::uint8_t>(fill))});
    }
    frame(s, msg::FragEnd{});
  };
  const auto resets = [&] {
    std::vector<stream::Inner> out;
    for (auto& inner : from_a()) {
      if (std::holds_alternative<msg::Reset>(inner.msg)) out.push_back(inner);
    }
    return out;
  };
  frame(1, msg::Open{stream::op::Attach{}});
  StreamPtr slow = a_.accepted.back().stream;
  for (char fill : {'a', 'b', 'c', 'd'}) {
    record(1, fill);
    EXPECT_LE(open.budget.used(), kSessionBudget);
  }
  EXPECT_EQ(open.budget.used(), kSessionBudget);
  EXPECT_TRUE(resets().empty());
  frame(1, msg::FragStart{1});
  EXPECT_EQ(resets(), (std::vector<stream::Inner>{{1, msg::Reset{3}}}));
  // Another stream of the session finds the budget just as full, for
  // rebuilt records and whole ones alike.
  frame(3, msg::Open{stream::op::Attach{}});
  StreamPtr other = a_.accepted.back().stream;
  frame(3, msg::Text{"x"});
  EXPECT_EQ(resets(), (std::vector<stream::Inner>{{3, msg::Reset{3}}}));
  EXPECT_EQ(open.budget.used(), kSessionBudget);

  // The owner reads its four records whole, each giving its bytes back,
  // then the reset.
  for (char fill : {'a', 'b', 'c', 'd'}) {
    auto got = loop_.run(slow->next());
    ASSERT_TRUE(got && *got);
    const auto* text = std::get_if<msg::Text>(&**got);
    ASSERT_TRUE(text != nullptr);
    EXPECT_EQ(text->text, std::string(kRecord, fill));
    EXPECT_EQ(open.budget.used(), kSessionBudget - kRecord * static_cast<std::uint32_t>(fill - 'a' + 1));
  }
  auto seen = read_now(*slow);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<msg::Reset>(seen[0]).code, 3);
  // With the budget free, a new stream rebuilds again.
  frame(5, msg::Open{stream::op::Attach{}});
  StreamPtr fresh = a_.accepted.back().stream;
  record(5, 'e');
  EXPECT_TRUE(resets().empty());
  EXPECT_EQ(open.budget.used(), kRecord);
  // An owner that goes away without reading gives its records back too.
  fresh.reset();
  a_.accepted.back().stream.reset();
  loop_.poll();
  EXPECT_EQ(open.budget.used(), 0u);
}

// A new session with the peer numbers its streams afresh: what the owner
// of a stream of the old one wrote, still on its way to the actor, must
// not go out on the new stream of the same id.
TEST_F(RawPeerTest, WhatAnOwnerOfAGoneSessionWroteStaysOffTheNewOne) {
  handshake();
  const SessionId first = a_.sessions.table().at(b_.device.id).session_id();
  frame(1, msg::Open{stream::op::List{}});
  handshake();  // the peer starts over: the first session goes
  ASSERT_NE(a_.sessions.table().at(b_.device.id).session_id(), first);
  frame(1, msg::Open{stream::op::List{}});
  StreamPtr current = a_.accepted.back().stream;
  (void)from_a();
  std::vector<ActorOut> stale;
  stale.push_back(
      ActorOut{ActorOut::Message{msg::Head{200, "text/plain", std::nullopt}, b_.device.id, std::nullopt, 1, first}});
  stale.push_back(ActorOut{ActorOut::Closed{b_.device.id, 1, first}});
  for (auto& event : stale) loop_.run(a_.sessions.on_out(a_.host, std::move(event)));
  EXPECT_TRUE(from_a().empty());
  EXPECT_TRUE(read_now(*current).empty());
  // The stream of the new session is whole: its own answer goes out.
  send(*current, msg::Head{200, "text/plain", std::nullopt});
  EXPECT_EQ(from_a(), (std::vector<stream::Inner>{{1, msg::Head{200, "text/plain", std::nullopt}}}));
}

TEST_F(RawPeerTest, FrameFaultsCloseTheSessionWithTheirCodes) {
  // Out of order: counter 1 first.
  handshake();
  auto first = sender_->seal(stream::encode_inner({1, msg::Open{stream::op::List{}}})).value();
  auto second = sender_->seal(stream::encode_inner({1, msg::End{}})).value();
  to_a(wire(second));
  EXPECT_EQ(closes(a_.host), std::vector<int>{2});
  EXPECT_TRUE(a_.sessions.table().empty());

  // A frame that does not decrypt.
  handshake();
  auto forged = sender_->seal(stream::encode_inner({1, msg::Open{stream::op::List{}}})).value();
  forged.sealed[0] ^= 1;
  to_a(wire(forged));
  EXPECT_EQ(closes(a_.host), (std::vector<int>{2, 3}));

  // Data before the last handshake message is dropped and nothing closes;
  // nor does a close naming the session from another device.
  handshake(false);
  frame(1, msg::Open{stream::op::List{}});
  EXPECT_TRUE(a_.accepted.empty());
  const auto sid = a_.sessions.table().at(b_.device.id).session_id();
  (void)a_.inbox.first.send(Packet{testing::device(9).id, wire(pipe::Close{sid, 0})});
  loop_.poll();
  EXPECT_EQ(closes(a_.host), (std::vector<int>{2, 3}));
  ASSERT_EQ(a_.sessions.table().size(), 1u);
  // The peer's own close ends it and is answered with 1.
  to_a(wire(pipe::Close{sid, 0}));
  EXPECT_EQ(closes(a_.host), (std::vector<int>{2, 3, 1}));
  EXPECT_TRUE(a_.sessions.table().empty());
}

}  // namespace
}  // namespace corvane::cloud
