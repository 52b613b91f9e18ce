// The relay WebSocket's refusals, chain pages, the knobs that change the
// chain a device is served, and the faults a test can set on a socket.
#include "relay_fixture.h"

namespace corvane::test_relay::testing {
namespace {

TEST_F(RelayTest, HelloRefusals) {
  start();
  const Device a = cloud::testing::device(1), b = cloud::testing::device(2);
  const std::string token = token_for("acme");
  install("acme", {cloud::testing::genesis_of(a)});
  struct Case {
    std::string name;
    const Device* d;
    bool member;
    std::optional<std::string> origin;
    std::optional<bool> flag;
  };
  // Each case spoils one thing in an otherwise valid hello: the origin, the membership, or the
  // flag under the signature. Device a is the only member, since the chain holds just its genesis.
  const Case cases[] = {
      {"signed for another origin", &a, true, "http://127.0.0.1:1", {}},
      {"a member hello from a stranger", &b, true, {}, {}},
      {"a new-device hello signed as a member", &b, false, {}, false},
      {"a member hello signed as new", &a, true, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    ASSERT_EQ(client.connect(port_, token), 101);
    auto challenge = client.expect<fr::Challenge>();
    ASSERT_TRUE(challenge);
    hello(client, *c.d, challenge->nonce, c.member, c.origin, c.flag);
    EXPECT_EQ(client.expect<fr::Error>(), (fr::Error{3}));
    // The refusal also ends the connection, so every case needs a socket and a nonce of its own.
    EXPECT_EQ(client.next()->kind, Frame::Closed);
  }
  Client text;
  ASSERT_EQ(text.connect(port_, token), 101);
  ASSERT_TRUE(text.expect<fr::Challenge>());
  // Sent right after the Challenge, when the relay still waits for a hello; this gets a different
  // error code from a refused hello.
  text.send(tr::Pipe{b.id, {}});
  EXPECT_EQ(text.expect<fr::Error>(), (fr::Error{1})) << "a pipe before the hello";
}

TEST_F(RelayTest, ChainPagesOf256) {
  start();
  const std::string token = token_for("big");
  std::vector<cloud::Blob> entries;
  // Each entry is its own index in two bytes, low byte first: 299 becomes 0x2b, 0x01. All 300
  // differ, so the first entry of a page shows where the page starts. They are not real chain
  // entries, yet the relay has to serve them.
  for (int i = 0; i < 300; ++i) entries.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)});
  install("big", entries);
  Client client;
  ASSERT_EQ(client.connect(port_, token), 101);
  auto challenge = client.expect<fr::Challenge>();
  ASSERT_TRUE(challenge);
  // Pairs of starting index and expected count: from 256 only 300 - 256 = 44 are left, from 300
  // the page is empty rather than an error, and from 10 the limit of 256 cuts off the rest.
  const std::pair<std::uint64_t, std::size_t> pages[] = {{0, 256}, {256, 44}, {300, 0}, {10, 256}};
  for (const auto& [from, count] : pages) {
    SCOPED_TRACE(from);
    client.send(tr::FetchChain{from});
    auto page = client.expect<fr::Entries>();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->entries.size(), count);
    // An empty page has no front, and entries[300] would be past the end.
    if (count > 0) {
      EXPECT_EQ(page->entries.front(), entries[from]);
    }
  }
  hello(client, cloud::testing::device(1), challenge->nonce, false);
  // Entries count from 0, so 300 of them give head 299; the device is in no chain and is welcomed
  // as pending.
  EXPECT_EQ(client.expect<fr::Welcome>(), (fr::Welcome{299, true}));
}

// What the relay serves when a test has forked, rolled back or tampered
// with the chain, and a head announced lower than the chain's.
TEST_F(RelayTest, ServedChainKnobs) {
  start();
  const Device a = cloud::testing::device(1), b = cloud::testing::device(2), c = cloud::testing::device(3);
  const std::string token = token_for("acme");
  const auto genesis = cloud::testing::genesis_of(a);
  const auto chain0 = chain_of({genesis});
  // Both approvals extend the genesis alone, so each is a valid entry 1 and they compete for the
  // same place; that makes the fork below.
  const auto approve_b = cloud::testing::approval(chain0, a, b);
  const auto approve_c = cloud::testing::approval(chain0, a, c);
  const std::vector<cloud::Blob> honest{genesis, approve_b};
  const auto held = chain_of(honest);

  struct Case {
    std::string name;
    Json change;
    cloud::Error want;  // what a device holding `held` finds
  };
  // The fork swaps entry 1 for the other approval, the rollback keeps one entry where the device
  // holds two, and the tampering changes the last byte of entry 1.
  const Case cases[] = {
      {"forked", Json{{"entries", Json::array({hex(genesis), hex(approve_c)})}}, cloud::Error::ForkOrRollback},
      {"rolled back", Json{{"keep", 1}}, cloud::Error::ForkOrRollback},
      {"tampered", Json{{"tamper", 1}}, cloud::Error::BadSignature},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Installed again for each case, so that a change applies to the honest chain and not to what
    // the case before left.
    install("acme", honest);
    Json change = k.change;
    change["account"] = "acme";
    ASSERT_EQ(post("/_test/chain", change), "200");
    Client client;
    ASSERT_EQ(client.connect(port_, token), 101);
    ASSERT_TRUE(client.expect<fr::Challenge>());
    client.send(tr::FetchChain{0});
    auto page = client.expect<fr::Entries>();
    ASSERT_TRUE(page);
    // Shows that the knob took effect, so the sync failure below has a changed page as its cause.
    EXPECT_NE(page->entries, honest);
    auto synced = cloud::chain::sync(held, page->entries);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error(), k.want) << cloud::to_string(synced.error());
  }

  install("acme", honest);
  Client live;
  EXPECT_EQ(join(live, token, a, true), (fr::Welcome{1, false}));
  // The chain has entries 0 and 1, so announcing 0 lies below the head that the Welcome just gave.
  ASSERT_EQ(post("/_test/announce", Json{{"account", "acme"}, {"seq", 0}}), "200");
  EXPECT_EQ(live.expect<fr::ChainHead>(), (fr::ChainHead{0}));
}

// Faults on a socket's start: a stray frame or silence at each point.
TEST_F(RelayTest, StartFaults) {
  start();
  const Device a = cloud::testing::device(1);
  const std::string token = token_for("acme");
  struct Case {
    Json faults;
    std::vector<Frame::Kind> want;  // every frame up to the Welcome's place; Closed marks silence
  };
  const auto B = Frame::Binary;
  // An undisturbed start is three binary frames: Challenge, Entries, Welcome. A stray adds a
  // fourth at its place, and a stray chain head is binary itself, hence four alike. A stall cuts
  // the row short, with Closed for the silence.
  const Case cases[] = {
      {{{"stray", "text"}, {"stray_at", "start"}}, {Frame::Text, B, B, B}},
      {{{"stray", "ping"}, {"stray_at", "fetch"}}, {B, Frame::Ping, B, B}},
      {{{"stray", "chain_head"}, {"stray_at", "hello"}}, {B, B, B, B}},
      {{{"stray", "text"}, {"stray_at", "hello"}}, {B, B, Frame::Text, B}},
      {{{"stall_at", "start"}}, {Frame::Closed}},
      {{{"stall_at", "fetch"}}, {B, Frame::Closed}},
      {{{"stall_at", "hello"}}, {B, B, Frame::Closed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults.dump());
    faults(c.faults);
    Client client;
    ASSERT_EQ(client.connect(port_, token), 101);
    std::vector<Frame::Kind> got;
    std::optional<cloud::Id32> nonce;
    bool fetched = false, greeted = false;
    while (got.size() < c.want.size()) {
      // Silence is looked for briefly: a frame that was due comes at once.
      auto f = client.next(c.want[got.size()] == Frame::Closed ? 500ms : 20s);
      got.push_back(f ? f->kind : Frame::Closed);
      // Silence that comes too early leaves got shorter than want, so the comparison after the
      // loop fails.
      if (!f) break;
      if (f->kind != Frame::Binary) continue;
      auto m = decode(*f);
      ASSERT_TRUE(m);
      if (auto* ch = std::get_if<fr::Challenge>(&*m)) nonce = ch->nonce;
      // The device's side of the start: fetch once the nonce is known, then say hello after the
      // Entries. The two flags keep a stray binary frame from setting off a second request.
      if (nonce && !fetched) {
        fetched = true;
        client.send(tr::FetchChain{0});
      } else if (nonce && std::holds_alternative<fr::Entries>(*m) && !greeted) {
        greeted = true;
        hello(client, a, *nonce, false);
      }
    }
    EXPECT_EQ(got, c.want);
  }
  // This replaces the last stall, and the refusal now comes before any WebSocket exists, so
  // connect returns the HTTP status instead of 101.
  faults({{"upgrade_status", 403}});
  EXPECT_EQ(Client().connect(port_, token), 403);
}

// Faults of a live account: dropped pipes, letters sent twice, a one-time
// conflict on an append.
TEST_F(RelayTest, LiveFaults) {
  start();
  const Device a = cloud::testing::device(1), b = cloud::testing::device(2);
  const auto genesis = cloud::testing::genesis_of(a);
  // Called for its effect: redeeming a code creates the account, without which install would get a
  // 404.
  token_for("acme");
  install("acme", {genesis});
  Client a1, b1;
  ASSERT_EQ(join(a1, token_for("acme"), a, true), (fr::Welcome{0, false}));
  ASSERT_EQ(join(b1, token_for("acme"), b, false), (fr::Welcome{0, true}));

  faults({{"drop_pipes", true}});
  a1.send(tr::Pipe{b.id, {1}});
  // The fetch acts as a marker: were the dropped pipe answered with an error, that would arrive
  // before the Entries. Starting at 1 on a chain of one entry gives an empty page.
  a1.send(tr::FetchChain{1});
  EXPECT_EQ(a1.expect<fr::Entries>(), (fr::Entries{})) << "no Unreachable for a dropped pipe";
  // Posting a new set also switches drop_pipes off, so this pipe goes through.
  faults({{"duplicate_letters", true}});
  a1.send(tr::Pipe{b.id, {2}});
  EXPECT_EQ(b1.expect<fr::Pipe>(), (fr::Pipe{a.id, {2}})) << "the dropped pipe never came";

  b1.send(tr::Letter{a.id, cloud::Id16{1}, {5}});
  EXPECT_EQ(a1.expect<fr::Letter>(), (fr::Letter{b.id, cloud::Id16{1}, {5}}));
  EXPECT_EQ(a1.expect<fr::Letter>(), (fr::Letter{b.id, cloud::Id16{1}, {5}}));

  faults({{"conflict_once", true}});
  const auto approval = cloud::testing::approval(chain_of({genesis}), a, b);
  a1.send(tr::AppendEntry{approval});
  EXPECT_EQ(a1.expect<fr::Error>(), (fr::Error{5}));
  // The very same entry is sent again: the conflict left the chain at its genesis, so the approval
  // still fits as entry 1.
  a1.send(tr::AppendEntry{approval});
  EXPECT_EQ(a1.expect<fr::ChainHead>(), (fr::ChainHead{1}));
  EXPECT_EQ(state()["accounts"]["acme"]["head"], 1);
}

// Faults that show a device's limits from outside: pages that never end,
// a Welcome that calls a member pending, a flood of pipes and then silence
// where a fetch's answer was due, acknowledged letters delivered again, a
// fetch answered late, and a relay that forgot the account.
TEST_F(RelayTest, HostileRelayKnobs) {
  start();
  const Device a = cloud::testing::device(1), b = cloud::testing::device(2);
  const auto genesis = cloud::testing::genesis_of(a);
  const std::string token = token_for("acme");
  install("acme", {genesis});

  faults({{"endless_pages", true}, {"welcome_pending", true}});
  Client a1;
  ASSERT_EQ(a1.connect(port_, token), 101);
  auto challenge = a1.expect<fr::Challenge>();
  ASSERT_TRUE(challenge);
  // The real chain has a single entry, yet every start, even 70000, gets a full page of 256 that
  // ends in the genesis.
  for (const std::uint64_t from : {0, 1, 70000}) {
    a1.send(tr::FetchChain{from});
    auto page = a1.expect<fr::Entries>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->entries.size(), 256u) << from;
    EXPECT_EQ(page->entries.back(), genesis);
  }
  hello(a1, a, challenge->nonce, true);
  EXPECT_EQ(a1.expect<fr::Welcome>(), (fr::Welcome{0, true})) << "a member welcomed as pending";

  // This set replaces the endless pages. The next fetch brings three pipes of 1000 bytes and then
  // nothing, since its answer is stalled.
  faults({{"flood", {{"count", 3}, {"bytes", 1000}}}, {"stall_at", "live_fetch"}});
  a1.send(tr::FetchChain{1});
  for (int i = 0; i < 3; ++i) {
    auto pipe = a1.expect<fr::Pipe>();
    ASSERT_TRUE(pipe);
    EXPECT_EQ(pipe->message.size(), 1000u);
  }
  EXPECT_FALSE(a1.next(500ms)) << "the fetch's answer never comes";
  a1.send(tr::Letter{b.id, cloud::Id16{1}, {5}});
  EXPECT_FALSE(a1.next(500ms)) << "nor anything else";

  // Clears the faults, and the test goes on with new sockets because a1 stays silent after its
  // stall.
  faults(Json::object());
  Client a2, b1;
  ASSERT_EQ(join(a2, token, a, true), (fr::Welcome{0, false}));
  ASSERT_EQ(join(b1, token_for("acme"), b, false), (fr::Welcome{0, true}));
  a2.send(tr::Letter{b.id, cloud::Id16{2}, {6}});
  EXPECT_EQ(b1.expect<fr::Letter>(), (fr::Letter{a.id, cloud::Id16{2}, {6}}));
  b1.send(tr::AckLetter{cloud::Id16{2}});
  b1.send(tr::FetchChain{1});
  ASSERT_TRUE(b1.expect<fr::Entries>());  // the acknowledgement arrived before it
  ASSERT_EQ(post("/_test/replay", Json{{"account", "acme"}}), "200");
  EXPECT_EQ(b1.expect<fr::Letter>(), (fr::Letter{a.id, cloud::Id16{2}, {6}})) << "the old letter again";

  // Unlike the stall above, a held fetch is kept and can still be answered once the account is
  // released.
  faults({{"hold_fetch", true}});
  b1.send(tr::FetchChain{0});
  EXPECT_FALSE(b1.next(500ms)) << "a held fetch";
  ASSERT_EQ(post("/_test/release", Json{{"account", "acme"}}), "200");
  EXPECT_EQ(b1.expect<fr::Entries>(), (fr::Entries{{genesis}})) << "answered late";
  faults(Json::object());

  // Forgetting the account closes its open sockets, for the member and the pending device alike.
  ASSERT_EQ(post("/_test/forget", Json{{"account", "acme"}}), "200");
  EXPECT_EQ(a2.next()->kind, Frame::Closed);
  EXPECT_EQ(b1.next()->kind, Frame::Closed);
  EXPECT_EQ(state()["accounts"]["acme"]["head"], Json());
  // Device a joins as a new device this time, because no chain is left that names it a member.
  Client a3;
  EXPECT_EQ(join(a3, token, a, false), (fr::Welcome{std::nullopt, true})) << "the token still works; the chain is gone";
}

}  // namespace
}  // namespace corvane::test_relay::testing
