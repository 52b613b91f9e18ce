/*
 * Runs the cloud actor against a scripted relay, a manual clock, fixed random bytes and a store in
 * memory, so that its states, envelopes and retry times can be checked exactly. The tests first
 * call the actor's helper functions directly, then start whole actors, and at the end run the
 * chain fetch on a bare socket. In an actor test the relay's half is a coroutine: it accepts a
 * dial, sends Challenge, answers FetchChain with entries, reads the hello and sends Welcome, and
 * the test then waits for a published state by its text. That order is fixed, since an envelope
 * out of turn ends the connection. Time moves when a test advances the clock, so a wait that
 * should be over at once shows as equal dial times.
 */
#include "cloud/actor/actor.h"

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <limits>

#include "cloud/actor/actor_internal.h"
#include "cloud/actor/cloud_handle.h"
#include "cloud/actor/cloud_test_support.h"
#include "cloud/crypto/rng.h"
#include "cloud/protocol/labels.h"
#include "cloud/protocol/tagged.h"
#include "cloud/protocol/test_devices.h"
#include "runtime/manual_clock.h"
#include "runtime/task.h"
#include "runtime/test_runtime.h"
#include "testing/temp_dir.h"

namespace corvane::cloud {
namespace {

using namespace std::chrono_literals;

using testing::AllOnes;
using testing::describe;
using testing::drive;
using testing::MemoryStore;
using testing::RelayEnd;
using testing::ScriptedRelay;
using testing::wait_for;

// Used for the seed in the store and for `me_` alike, so the tests can sign and verify as the very
// device the actor becomes.
constexpr std::uint8_t kSeedByte = 7;
// Sent in the Challenge and put into `hello_tbs` again by the tests, which proves that the hello's
// signature covers the nonce the relay chose.
constexpr Id32 kNonce{9, 9, 9};
const std::vector<Blob> kNoEntries;

// A CA setting is passed for https alone; a plain http address gets none. The result is
// dereferenced unchecked, so callers must pass addresses that parse.
config::Endpoint endpoint(std::string_view url) {
  std::optional<std::string_view> ca;
  if (url.starts_with("https")) ca = "system";
  return *config::parse_endpoint(url, ca, "relay", "relay's");
}

// Returns a copy of the expected envelope. It throws on a mismatch because gtest's fatal
// assertions work in functions returning void, and there is no sensible T to hand back.
template <class T>
T expect_is(const std::optional<ToRelay>& envelope) {
  if (!envelope) throw std::runtime_error("the device sent nothing");
  const T* got = std::get_if<T>(&*envelope);
  if (got == nullptr) throw std::runtime_error("the device sent another envelope");
  return *got;
}

// The device's next envelope, which must be a T.
template <class T>
runtime::Awaitable<T> next_is(RelayEnd& end) {
  auto got = co_await end.next();
  co_return expect_is<T>(got);
}

class ActorTest : public test::RuntimeTest {
 protected:
  // The seed is in place before an actor starts. A token is left to the individual test, which
  // sets it before calling `start`.
  ActorTest() : RuntimeTest(2) { store_->seed = Seed(seed_bytes()); }
  // The actor's tasks go before the clock and relay they use.
  ~ActorTest() override { rt_.shutdown(); }

  // Also compared with the stored seed after a sign-out, to see that it was replaced.
  static Seed::Bytes seed_bytes() {
    Seed::Bytes b{};
    b.fill(kSeedByte);
    return b;
  }

  config::CloudConfig config() {
    return config::CloudConfig{endpoint("http://127.0.0.1:7823/"), dir_.path(), "laptop", 1};
  }
  // Nothing here depends on real time or chance: the wait lengths follow from the manual clock and
  // the all-ones random source, and dials go to the scripted relay.
  HandleOptions options() {
    HandleOptions o;
    o.actor.clock = &clock_;
    o.actor.rng = &rng_;
    o.actor.dialer = relay_;
    return o;
  }
  CloudHandle start(HandleOptions o) { return spawn_inner(rt_.executor(), config(), store_, {}, std::move(o)); }
  CloudHandle start() { return start(options()); }
  // The folder is named after the origin, which has no trailing slash, while `config()` passes the
  // address with one. Both must lead to the same directory, or the tests would read and damage
  // files the actor does not use.
  PublicState folder() { return PublicState(dir_.path() / config::origin_slug("http://127.0.0.1:7823")); }

  // The relay's side of a connection start up to its one page of entries.
  static runtime::Awaitable<void> serve_chain(RelayEnd& end, const std::vector<Blob>& entries,
                                              std::uint64_t want_from = 0) {
    // The device waits for the Challenge before it asks for the chain, so the relay has to speak
    // first.
    end.send(from_relay::Challenge{kNonce});
    auto fetch = co_await next_is<to_relay::FetchChain>(end);
    // Sequence 0 for a device without a usable cache. One that has entries 0 and 1 on disk asks
    // from 2, which the caller then passes as `want_from`.
    EXPECT_EQ(fetch.from, want_from);
    // A page shorter than 256 entries ends the fetch, so this one answer is enough for the short
    // chains used here.
    end.send(from_relay::Entries{entries});
  }

  // The next connection, served as a new device on an empty account.
  runtime::Awaitable<RelayEnd> connect_pending(const CloudHandle& handle) {
    // The caller must hold on to the returned end: destroying it drops the socket and sends the
    // actor into a reconnect.
    auto end = co_await relay_->accept();
    (void)co_await serve_start(end, kNoEntries, from_relay::Welcome{std::nullopt, true});
    co_await wait_for(handle, "Pending empty");
    co_return std::move(end);
  }

  // The same up to the Welcome; returns the hello.
  static runtime::Awaitable<ToRelay> serve_start(RelayEnd& end, const std::vector<Blob>& entries,
                                                 from_relay::Welcome welcome, std::uint64_t want_from = 0) {
    co_await serve_chain(end, entries, want_from);
    // Handed back undecided, since whether it is a HelloNew or a HelloMember depends on the chain
    // served and is what many callers check.
    auto hello = co_await end.next();
    if (!hello) throw std::runtime_error("no hello");
    end.send(welcome);
    co_return std::move(*hello);
  }

  test::TempDir dir_;
  // Declared ahead of `relay_`, whose initializer uses it. Members are built in the order of
  // declaration.
  runtime::ManualClock clock_;
  AllOnes rng_;
  std::shared_ptr<ScriptedRelay> relay_ = std::make_shared<ScriptedRelay>(clock_);
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  const cloud::testing::Device me_ = cloud::testing::device(kSeedByte, "laptop");
};

// Checks the two steps of the retry delay. `next_attempt` adds one to the failure count, or
// returns 1 after a long connection; `backoff_bound` turns the count into seconds, doubling from 1
// and capped at 60. Six failures become seven, whose bound would be 64 and is cut to 60.
TEST(Backoff, CounterAndBound) {
  struct Case {
    std::uint32_t attempts;
    bool long_lived;
    std::uint32_t next, bound;
  };
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Columns: count before, whether the connection lasted, count after, bound in seconds for the
  // count after.
  const Case cases[] = {
      {0, false, 1, 1},        {1, false, 2, 2},  {2, false, 3, 4},
      {3, false, 4, 8},        {4, false, 5, 16}, {5, false, 6, 32},
      {6, false, 7, 60},       {7, false, 8, 60}, {kMax - 1, false, kMax, 60},
      {kMax, false, kMax, 60},  // stays at the largest count
      {9, true, 1, 1},          // a connection that lasted starts over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempts);
    const auto next = next_attempt(c.attempts, c.long_lived);
    EXPECT_EQ(next, c.next);
    EXPECT_EQ(backoff_bound(next), c.bound);
  }
  // A count of zero does not occur in the table's results, but the bound must still be 1 and not 0
  // or a shift by a negative amount.
  EXPECT_EQ(backoff_bound(0), 1u);
}

// Several chain errors fold into one trust error: a gap, a wrong previous hash and a rollback all
// mean that the relay's history departs from ours. A bad signature keeps its own text inside
// ChainInvalid.
TEST(TrustFromChainErr, Table) {
  const std::pair<Error, std::string> cases[] = {
      {Error::GenesisMismatch, "GenesisMismatch"},
      {Error::SequenceGap, "Fork"},
      {Error::BadPrevHash, "Fork"},
      {Error::ForkOrRollback, "Fork"},
      {Error::BadSignature, "ChainInvalid(\"" + std::string(text(Error::BadSignature)) + "\")"},
  };
  for (const auto& [error, want] : cases) EXPECT_EQ(trust_from_chain_err(error).text(), want);
}

// http becomes ws and https becomes wss, the default port is written out (80 or 443), and the path
// is `/ws` whether or not the address ends in a slash.
TEST(RelayTarget, SchemeHostAndPort) {
  EXPECT_EQ(relay_target(endpoint("https://relay.example:8443/"))->url(), "wss://relay.example:8443/ws");
  EXPECT_EQ(relay_target(endpoint("https://relay.example/"))->url(), "wss://relay.example:443/ws");
  EXPECT_EQ(relay_target(endpoint("http://127.0.0.1/"))->url(), "ws://127.0.0.1:80/ws");
  EXPECT_EQ(relay_target(endpoint("http://localhost:7823"))->url(), "ws://localhost:7823/ws");
}

// The same seed gives the same id on each start, so the seed alone has to be kept. A card that
// cannot be made yields an error text instead of an identity.
TEST(Identity, FromSeed) {
  Seed::Bytes bytes{};
  bytes.fill(3);
  auto a = Identity::create(Seed(bytes), "desk", 2);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->id, cloud::testing::device(3, "desk").id);  // the id follows from the keys alone
  EXPECT_EQ(a->card.name, "desk");
  EXPECT_EQ(a->card.platform, 2);
  auto bad = Identity::create(Seed(bytes), " desk", 2);  // a name may not start with white space
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
}

// The ids come from keys, so the test cannot say beforehand which device sorts first. It checks
// the order between neighbours and then matches names by id.
TEST(DevicesOf, ByIdWithoutOnline) {
  const auto a = cloud::testing::device(1, "zeta");
  const auto b = cloud::testing::device(2, "alpha");
  const auto devices = devices_of({{a.id, a.card}, {b.id, b.card}});
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_LT(devices[0].id, devices[1].id);
  for (const auto& d : devices) {
    // The chain says who is a member but not who is connected, so `online` stays unset, which
    // differs from false.
    EXPECT_FALSE(d.online.has_value());
    EXPECT_EQ(d.platform, "1");
    EXPECT_EQ(d.name, d.id == a.id ? "zeta" : "alpha");
  }
}

class StoreOpTest : public test::RuntimeTest {};

// A job that throws must still produce a result: the exception becomes an IoError with a fixed
// message, so the awaiting coroutine is answered and "boom" does not reach it. The second job
// shows a plain value passing through.
TEST_F(StoreOpTest, LostJobIsStoreTaskDropped) {
  auto r = run(store_op([]() -> std::expected<int, IoError> { throw std::runtime_error("boom"); }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "store task dropped");
  EXPECT_EQ(*run(store_op([]() -> std::expected<int, IoError> { return 4; })), 4);
}

// Calls `publish_live` directly on a hand-built actor, without a connection, and changes the actor
// and its live state between calls to see which state comes out.
TEST(PublishLive, PendingActiveOrNothing) {
  // The channel starts with a default state, which reads "Disabled". Finding that text again after
  // the first call proves that nothing was published.
  auto [tx, rx] = runtime::watch_channel<CloudState>(CloudState{});
  Seed::Bytes bytes{};
  bytes.fill(kSeedByte);
  config::CloudConfig config{endpoint("http://127.0.0.1:1/"), "/nonexistent", "laptop", 1};
  ActorPtr made = make_actor(config, std::make_shared<MemoryStore>(), PublicState("/nonexistent"), {},
                             *Identity::create(Seed(bytes), "laptop", 1), {});
  Actor& actor = *made;
  Live live;

  publish_live(tx, actor, live);  // not pending, no chain: nothing
  EXPECT_EQ(describe(rx.borrow()), "Disabled");

  live.pending = true;
  live.empty_account = true;
  actor.rejected = true;
  publish_live(tx, actor, live);
  EXPECT_EQ(describe(rx.borrow()), "Pending empty rejected");

  const auto a = cloud::testing::device(1);
  auto chain = chain::extend(nullptr, std::vector<Blob>{cloud::testing::genesis_of(a)}, std::nullopt);
  ASSERT_TRUE(chain);
  actor.chain = *chain;
  EnrollRequestInfo second, first;
  first.letter_id = {1};
  second.letter_id = {2};
  // Entered in reverse, so that the check on `requests[0]` below shows rows ordered by letter id
  // and not by insertion.
  actor.pending_requests = {{second.letter_id, second}, {first.letter_id, first}};
  live.pending = false;
  publish_live(tx, actor, live);
  // A copy, so that `active` refers into an object this test owns and not into the channel.
  const CloudState published = rx.borrow();
  const auto& active = std::get<CloudState::Active>(published.value);
  ASSERT_EQ(active.devices.size(), 1u);
  EXPECT_EQ(active.devices[0].id, a.id);
  ASSERT_EQ(active.requests.size(), 2u);
  EXPECT_EQ(active.requests[0].letter_id, first.letter_id);
}

// Covers the whole start of an unknown device: no chain on the relay leads to a HelloNew with the
// device's card, and a Welcome for an empty account to Pending.
TEST_F(ActorTest, NewDeviceOnEmptyAccountIsPending) {
  store_->token = SessionToken("tok-1");
  auto handle = start();
  EXPECT_EQ(describe(handle.state()), "Connecting 0");
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await relay_->accept();
    const ToRelay sent = co_await serve_start(end, kNoEntries, from_relay::Welcome{std::nullopt, true});
    auto hello = expect_is<to_relay::HelloNew>(sent);
    EXPECT_EQ(hello.card, me_.card.encode());
    // The signed bytes name the origin, the nonce, the device id and whether the device is new.
    // The flag is true here and false in the member's hello, so a signature made for one kind of
    // hello does not verify for the other.
    const auto tbs = hello_tbs("http://127.0.0.1:7823", kNonce, me_.id, true);
    EXPECT_TRUE(verify_tagged(me_.keys.public_key, labels::kRelayHello, tbs, hello.signature));
    co_await wait_for(handle, "Pending empty");
    // Asked while the relay's end is still open: dropping it reconnects.
    const auto dials = relay_->dials();
    EXPECT_EQ(dials.size(), 1u);
    // The emptiness test is repeated because a failed EXPECT above does not stop the coroutine,
    // and `dials[0]` on an empty vector would be undefined behaviour.
    EXPECT_TRUE(!dials.empty() && dials[0].token == "tok-1" && dials[0].target.url() == "ws://127.0.0.1:7823/ws");
  }());
}

TEST_F(ActorTest, RefusedTokenIsClearedAndLogsOutExpired) {
  store_->token = SessionToken("old");
  // The flag marks a dial refused because of the token. Other failures in these tests carry false
  // and lead to a retry; this one must end in LoggedOut, since dialling again with the same token
  // would not help.
  relay_->fail_next(DialFailure{true, "401"});
  auto handle = start();
  drive(rt_, wait_for(handle, "LoggedOut expired"));
  EXPECT_FALSE(store_->current_token());

  // A new sign-in connects again, with the counter where it was.
  store_->token = SessionToken("new");
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    SessionToken fresh("new");
    EXPECT_TRUE(co_await handle.login_token(std::move(fresh)));
    auto end = co_await connect_pending(handle);
  }());
  EXPECT_EQ(relay_->dials().back().token, "new");
}

// The chain can move between a start's fetch and its hello: a device
// revoked just then is refused as a member, and learns why from the next
// attempt's fetch instead of taking the relay for one that forgot it.
TEST_F(ActorTest, AMemberRefusedOnceLooksAgainAndFindsItselfRevoked) {
  const auto first = cloud::testing::device(1, "desk");
  std::vector<Blob> entries{cloud::testing::genesis_of(first)};
  // The intermediate chains `c0` and `c1` exist so that the next entry can be signed on the right
  // head. An approval or revocation built on an older chain would not extend the newer one.
  auto c0 = *chain::extend(nullptr, entries, std::nullopt);
  entries.push_back(cloud::testing::approval(c0, first, me_));
  auto c1 = *chain::extend(nullptr, entries, std::nullopt);
  store_->token = SessionToken("t");
  auto handle = start();
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await relay_->accept();
    co_await serve_chain(end, entries);
    auto hello = co_await end.next();
    EXPECT_TRUE(hello && std::holds_alternative<to_relay::HelloMember>(*hello));
    // Added after the page was served: the device said hello on two entries while the relay now
    // has three. This is the window the test is about.
    entries.push_back(cloud::testing::revocation(c1, first, me_.id));
    end.send(from_relay::Error{3});
    co_await testing::pass_backoff(handle, clock_, *relay_);
    auto again = co_await relay_->accept();
    again.send(from_relay::Challenge{kNonce});
    const auto fetch = co_await next_is<to_relay::FetchChain>(again);
    // The device may ask from 0 or from what it already holds. With `from` equal to 2 it gets just
    // the revocation, with 0 the whole chain. The bound is tested again below, because an iterator
    // past the end must not be formed.
    EXPECT_LE(fetch.from, entries.size());
    if (fetch.from > entries.size()) co_return;
    again.send(from_relay::Entries{std::vector<Blob>(entries.begin() + static_cast<long>(fetch.from), entries.end())});
    EXPECT_FALSE(co_await again.next());  // no hello this time
    co_await wait_for(handle, "Trust Revoked");
  }());
}

// Here the revocation is in the first page already, so a single connection is enough to learn of
// it and no hello goes out.
TEST_F(ActorTest, RevokedDeviceStopsBeforeHello) {
  const auto first = cloud::testing::device(1, "desk");
  std::vector<Blob> entries{cloud::testing::genesis_of(first)};
  auto c0 = *chain::extend(nullptr, entries, std::nullopt);
  entries.push_back(cloud::testing::approval(c0, first, me_));
  auto c1 = *chain::extend(nullptr, entries, std::nullopt);
  entries.push_back(cloud::testing::revocation(c1, first, me_.id));
  store_->token = SessionToken("t");
  auto handle = start();
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await relay_->accept();
    co_await serve_chain(end, entries);
    EXPECT_FALSE(co_await end.next());  // the socket is dropped, no hello sent
    co_await wait_for(handle, "Trust Revoked");
  }());
  // In Trust every command but a sign-in or sign-out gets the trust error.
  auto retry = run(handle.retry_enroll());
  ASSERT_FALSE(retry);
  EXPECT_EQ(retry.error().text(), "trust error: Revoked");
  auto out = run(handle.logout());
  ASSERT_TRUE(out);
  // A device that the chain has revoked needs no revocation of its own, so the sign-out succeeds
  // and reports that it made none.
  EXPECT_FALSE(out->revoked);
  drive(rt_, wait_for(handle, "LoggedOut signed_out"));
  EXPECT_EQ(store_->wipe_count(), 1);
  // The sign-out removes the pin and the chain cache along with the secrets. A pin left behind
  // would refuse another account at the next sign-in.
  EXPECT_FALSE(std::filesystem::exists(folder().folder()));
}

// A relay that refuses the hello of a device its chain names active (the
// relay lost the account), twice on the same chain, leaves it in a trust
// state, not dialling for ever; the sign-out makes a new identity, stored,
// for the next sign-in.
TEST_F(ActorTest, RefusedHelloOfAMemberIsATrustProblemAndSignOutMakesANewIdentity) {
  const std::vector<Blob> entries{cloud::testing::genesis_of(me_)};
  store_->token = SessionToken("t");
  auto handle = start();
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    // The first refusal might come from a chain that has just moved, so it leads to another
    // attempt. When the same chain is fetched and refused again, the actor stops, and the dial
    // count of 2 below confirms it.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt > 0) co_await testing::pass_backoff(handle, clock_, *relay_);
      auto end = co_await relay_->accept();
      co_await serve_chain(end, entries);
      auto hello = co_await end.next();
      EXPECT_TRUE(hello && std::holds_alternative<to_relay::HelloMember>(*hello));
      end.send(from_relay::Error{3});
    }
    co_await wait_for(handle, "Trust Forgotten");
  }());
  EXPECT_EQ(relay_->dials().size(), 2u);
  ASSERT_EQ(handle.self_id(), std::optional(me_.id));
  auto out = run(handle.logout());
  ASSERT_TRUE(out) << out.error().text();
  drive(rt_, wait_for(handle, "LoggedOut signed_out"));
  ASSERT_TRUE(handle.self_id());
  EXPECT_NE(*handle.self_id(), me_.id);
  ASSERT_TRUE(store_->seed);
  EXPECT_NE(store_->seed->bytes(), seed_bytes());
  // The id shown by the handle must follow from the seed now in the store. Otherwise the device
  // would become somebody else at its next start.
  EXPECT_EQ(*handle.self_id(), Identity::create(*store_->seed, "laptop", 1)->id);

  // The next sign-in says hello as that new device.
  store_->token = SessionToken("again");
  EXPECT_TRUE(run(handle.login_token(SessionToken("again"))));
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await relay_->accept();
    const ToRelay sent = co_await serve_start(end, kNoEntries, from_relay::Welcome{std::nullopt, true});
    const auto* fresh = std::get_if<to_relay::HelloNew>(&sent);
    // The hello carries the card in encoded form, so it is parsed to compare ids. That the id
    // equals the handle's shows that the running actor itself switched identity, without a
    // restart.
    EXPECT_TRUE(fresh && DeviceCard::parse(fresh->card)->device_id() == *handle.self_id());
    co_await wait_for(handle, "Pending empty");
  }());
}

// Between two failed attempts a sign-out is carried out, not refused as
// "not active".
TEST_F(ActorTest, SignOutBetweenConnectionAttempts) {
  store_->token = SessionToken("t");
  auto handle = start();
  auto ex = rt_.executor();
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    { auto dropped = co_await relay_->accept(); }
    // After one failure the bound is 1 and the fixed draw gives a wait of 0 s, so the actor dials
    // again at once and the test has to serve, and drop, a second connection below.
    co_await wait_for(handle, "Connecting 1");
    // Spawned, because the sign-out may wait for the actor while this coroutine is still needed to
    // play the relay.
    auto logout = runtime::spawn(ex, handle.logout());
    { auto dropped = co_await relay_->accept(); }
    auto out = co_await logout.join();
    // The outer result says whether the spawned task finished, the inner one whether the sign-out
    // worked. Both are checked before the error text is read.
    EXPECT_TRUE(out && *out) << (out && !*out ? out->error().text() : "");
    co_await wait_for(handle, "LoggedOut signed_out");
  }());
  EXPECT_EQ(store_->wipe_count(), 1);
  EXPECT_FALSE(store_->current_token());
}

TEST_F(ActorTest, MemberPinsGenesisAndResumesFromItsCache) {
  std::vector<Blob> entries{cloud::testing::genesis_of(me_)};
  const auto c0 = *chain::extend(nullptr, entries, std::nullopt);
  const auto other = cloud::testing::device(2, "desk");
  // Kept out of `entries`, so the first page stops at sequence 0 and the Welcome is the first news
  // of another entry.
  const Blob added = cloud::testing::approval(c0, me_, other);
  store_->token = SessionToken("t");
  {
    auto handle = start();
    drive(rt_, [&]() -> runtime::Awaitable<void> {
      auto end = co_await relay_->accept();
      // The relay's Welcome names head 1: the device catches up from 1.
      co_await serve_chain(end, entries);
      auto hello = co_await next_is<to_relay::HelloMember>(end);
      EXPECT_EQ(hello.device_id, me_.id);
      EXPECT_TRUE(verify_tagged(me_.keys.public_key, labels::kRelayHello,
                                hello_tbs("http://127.0.0.1:7823", kNonce, me_.id, false), hello.signature));
      end.send(from_relay::Welcome{1, false});
      // The device holds sequence 0 and the Welcome names 1, so it asks from 1 and not for the
      // whole chain again.
      auto catch_up = co_await next_is<to_relay::FetchChain>(end);
      EXPECT_EQ(catch_up.from, 1u);
      end.send(from_relay::Entries{{added}});
      co_await wait_for(handle, "Active 2 devices");
    }());
  }
  auto pin = folder().load_genesis();
  ASSERT_TRUE(pin && *pin);
  EXPECT_EQ(**pin, c0.genesis);
  // The entry fetched after the Welcome is in the cache too, not just those from the start. The
  // resume below relies on it.
  EXPECT_EQ(folder().load_chain()->size(), 2u);
  // The first actor must have stopped before a second one opens the same folder and store.
  rt_.shutdown();  // the first program ends

  // The next start verifies its cache against the pin and asks only for what is new.
  runtime::Runtime second({.worker_threads = 2, .blocking_threads = 1});
  auto relay = std::make_shared<ScriptedRelay>(clock_);
  HandleOptions o = options();
  o.actor.dialer = relay;
  auto handle = spawn_inner(second.executor(), config(), store_, {}, o);
  auto done = second.block_on([&]() -> runtime::Awaitable<void> {
    auto end = co_await relay->accept();
    // The cache holds sequences 0 and 1, so the fetch starts at 2. The empty page and a Welcome
    // naming head 1 both say that there is nothing newer, and the two devices come from the cache.
    const ToRelay sent = co_await serve_start(end, kNoEntries, from_relay::Welcome{1, false}, 2);
    (void)expect_is<to_relay::HelloMember>(sent);
    co_await wait_for(handle, "Active 2 devices");
  }());
  EXPECT_TRUE(done);
  second.shutdown();
}

// The pin holds whether or not the chain cache can be read: a relay that
// serves another account's chain is refused, never pinned anew.
TEST_F(ActorTest, PinnedGenesisRefusesAnotherAccount) {
  const auto mine = *chain::extend(nullptr, std::vector<Blob>{cloud::testing::genesis_of(me_)}, std::nullopt);
  // A view of the hash bytes inside `mine`, which therefore has to stay alive for the whole test.
  // The pin file holds these 32 raw bytes.
  const std::string_view pin(reinterpret_cast<const char*>(mine.genesis.data()), 32);
  store_->token = SessionToken("t");
  for (const bool damaged_cache : {false, true}) {
    SCOPED_TRACE(damaged_cache);
    ASSERT_TRUE(write_atomic_0600(folder().folder(), kGenesisFile, pin));
    if (damaged_cache) {
      // The length is given explicitly: built from the literal alone, the view would end at the
      // first zero byte and be empty.
      ASSERT_TRUE(write_atomic_0600(folder().folder(), kChainFile, std::string_view("\0\0\0", 3)));
    }
    auto handle = start();
    drive(rt_, [&]() -> runtime::Awaitable<void> {
      auto end = co_await relay_->accept();
      const std::vector<Blob> other{cloud::testing::genesis_of(cloud::testing::device(5))};
      co_await serve_chain(end, other);
      co_await wait_for(handle, "Trust GenesisMismatch");
    }());
    auto kept = folder().load_genesis();
    // The refusal must leave the pin as it was. Were the served genesis written over it, the next
    // start would accept the other account.
    EXPECT_TRUE(kept && *kept && **kept == mine.genesis);
  }
}

TEST_F(ActorTest, DamagedPinIsATrustErrorNotForgotten) {
  // A pin file must hold 32 bytes and this one has 5. Treating it as absent would let the relay's
  // next answer set a new pin, so the actor stops with an error instead.
  ASSERT_TRUE(write_atomic_0600(folder().folder(), kGenesisFile, "short"));
  ASSERT_TRUE(write_atomic_0600(folder().folder(), kChainFile, std::string_view("\0\0\0", 3)));  // unreadable too
  store_->token = SessionToken("t");
  auto handle = start();
  drive(rt_, wait_for(handle, "Trust ChainInvalid(\"genesis pin unreadable: genesis file is not 32 bytes\")"));
  // The pin is read before a connection is tried, so a damaged one is found without a dial.
  EXPECT_TRUE(relay_->dials().empty());
}

TEST_F(ActorTest, BackoffWaitsGrowToSixtySeconds) {
  store_->token = SessionToken("t");
  // With no dial succeeding, the failure count rises by one per attempt and does not start over.
  relay_->fail_always("connection refused");
  auto handle = start();
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    while (relay_->dials().size() < 9) co_await testing::pass_backoff(handle, clock_, *relay_);
  }());
  const auto dials = relay_->dials();
  std::vector<long> gaps;
  // Nine dials give eight gaps, and gap i follows failure i.
  for (std::size_t i = 1; i < dials.size(); ++i) {
    gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(dials[i].at - dials[i - 1].at).count());
  }
  // Bounds 1, 2, 4, 8, 16, 32, 60, 60 with an all-ones random draw.
  EXPECT_EQ(gaps, (std::vector<long>{0, 1, 3, 7, 15, 31, 15, 15}));
  drive(rt_, wait_for(handle, "Connecting 9 connection refused"));
}

// The command gets its answer without waiting for a connection and also cuts the wait short, so a
// user who acts does not sit through the delay.
TEST_F(ActorTest, CommandDuringBackoffIsAnsweredAndEndsTheWait) {
  store_->token = SessionToken("t");
  relay_->fail_next(DialFailure{false, "refused"});
  relay_->fail_next(DialFailure{false, "refused"});
  auto handle = start();
  drive(rt_, wait_for(handle, "Connecting 2 refused"));  // waiting up to 2 s now
  auto r = run(handle.retry_enroll());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cloud state is not active: Connecting");
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await relay_->accept();  // no time passed
    (void)co_await serve_start(end, kNoEntries, from_relay::Welcome{std::nullopt, true});
    co_await wait_for(handle, "Pending empty");
    const auto dials = relay_->dials();
    EXPECT_EQ(dials.size(), 3u);
    // The clock was not moved: the first wait was 0 s, and the second, which would have taken 1 s,
    // was ended by the command. Equal times on the first and third dial show both.
    EXPECT_TRUE(dials.size() == 3 && dials[2].at == dials[0].at);
  }());
}

TEST_F(ActorTest, StalledRelayEndsTheStartWithinTheBound) {
  store_->token = SessionToken("t");
  auto handle = start();
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await relay_->accept();  // and says nothing
    while (clock_.sleepers() == 0) co_await runtime::sleep(1ms);
    // Advanced after `sleepers()` shows that the actor has set its timer. Moving the clock earlier
    // would make the 30 s count from the new time, and the timeout would not come.
    clock_.advance(30s);
    // The first failure is retried at once (bound 1).
    auto again = co_await relay_->accept();
    (void)co_await serve_start(again, kNoEntries, from_relay::Welcome{std::nullopt, true});
    co_await wait_for(handle, "Pending empty");
    const auto dials = relay_->dials();
    EXPECT_EQ(dials.size(), 2u);
    // The whole gap is the 30 s limit on the start, since the wait after it adds 0 s.
    EXPECT_TRUE(dials.size() == 2 && dials[1].at - dials[0].at == 30s);
  }());
}

// Each case answers one step of the start with the wrong envelope. The test expects the matching
// error text and a failure count one higher, not a trust state.
TEST_F(ActorTest, UnexpectedEnvelopesEndTheStart) {
  struct Case {
    std::string name;
    std::function<runtime::Awaitable<void>(RelayEnd&)> relay;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ping first",
       [](RelayEnd& end) -> runtime::Awaitable<void> {
         // Not an envelope at all. It is reported in the same words as a closed socket.
         end.send_raw(RelayMessage{false, {}});
         co_return;
       },
       "socket closed"},
      {"welcome first",
       [](RelayEnd& end) -> runtime::Awaitable<void> {
         end.send(from_relay::Welcome{});
         co_return;
       },
       "no Challenge"},
      {"chain head during the fetch",
       [](RelayEnd& end) -> runtime::Awaitable<void> {
         end.send(from_relay::Challenge{kNonce});
         (void)co_await end.next();
         // A fetch with a queue keeps such an announcement for later, as the FetchAllTest below
         // shows. During the start it ends the fetch.
         end.send(from_relay::ChainHead{3});
       },
       "socket closed during chain fetch"},
      {"entries for a welcome",
       [](RelayEnd& end) -> runtime::Awaitable<void> {
         // Challenge and entries are in order here, and the empty chain makes the device send its
         // hello. The second Entries then stands where the Welcome is due.
         end.send(from_relay::Challenge{kNonce});
         (void)co_await end.next();
         end.send(from_relay::Entries{});
         (void)co_await end.next();
         end.send(from_relay::Entries{});
       },
       "no Welcome"},
  };
  store_->token = SessionToken("t");
  // One failure first, so that every case below is followed by a wait.
  relay_->fail_next(DialFailure{false, "refused"});
  auto handle = start();
  // Follows the actor's own count, which is 1 after the failed dial. No case resets it, as none of
  // the connections lasts.
  std::uint32_t attempt = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive(rt_, [&]() -> runtime::Awaitable<void> {
      auto end = co_await relay_->accept();
      co_await c.relay(end);
      // Raised before use: the first case expects "Connecting 2 socket closed" and the fourth
      // "Connecting 5 no Welcome". `end` stays open during the wait, so the error comes from what
      // was sent and not from the test hanging up.
      const std::string want = "Connecting " + std::to_string(++attempt) + " " + c.error;
      co_await wait_for(handle, want);
      co_await testing::pass_backoff(handle, clock_, *relay_);
    }());
  }
}

TEST_F(ActorTest, DroppedConnectionReconnectsAndALongOneStartsOver) {
  store_->token = SessionToken("t");
  relay_->fail_next(DialFailure{false, "refused"});
  auto handle = start();
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await relay_->accept();  // attempt 1 after one failure
    (void)co_await serve_start(end, kNoEntries, from_relay::Welcome{std::nullopt, true});
    co_await wait_for(handle, "Pending empty");
    end.close();  // the relay went away after under a minute: a failure
    co_await wait_for(handle, "Connecting 2 socket closed");
    co_await testing::pass_backoff(handle, clock_, *relay_);  // bound 2, all-ones draw: 1 s
    auto again = co_await relay_->accept();
    (void)co_await serve_start(again, kNoEntries, from_relay::Welcome{std::nullopt, true});
    co_await wait_for(handle, "Pending empty");
    clock_.advance(60s);
    // Read before the close, while the clock stands still. The next dial must carry this same
    // time, which shows that the count went back to 1, whose wait is 0 s.
    const auto closed_at = clock_.now();
    again.close();  // this one lasted a minute: attempt 1 again, at once
    auto third = co_await relay_->accept();
    EXPECT_EQ(relay_->dials().back().at, closed_at);
    co_await wait_for(handle, "Connecting 1");
    (void)co_await serve_start(third, kNoEntries, from_relay::Welcome{std::nullopt, true});
    co_await wait_for(handle, "Pending empty");
  }());
}

// `on_relay_error` ends the connection as Expired on this code before it looks at waiting
// commands. In contrast to a token refused while dialling, the stored token is left in place.
TEST_F(ActorTest, LiveRelayErrorTwoLogsOutExpiredKeepingTheToken) {
  store_->token = SessionToken("t");
  auto handle = start();
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await connect_pending(handle);
    end.send(from_relay::Error{2});
    co_await wait_for(handle, "LoggedOut expired");
  }());
  EXPECT_TRUE(store_->current_token());
}

TEST_F(ActorTest, CommandsOnALiveConnection) {
  store_->token = SessionToken("t");
  auto handle = start();
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await connect_pending(handle);
    auto retry = co_await handle.retry_enroll();  // nothing was rejected
    EXPECT_TRUE(!retry && retry.error().text() == "NotRejected");
    auto out = co_await handle.logout();
    // A pending device on an empty account is on no chain, so there is nothing to revoke and the
    // sign-out is purely local.
    EXPECT_TRUE(out && !out->revoked);
    EXPECT_FALSE(co_await end.next());  // the socket is dropped
    co_await wait_for(handle, "LoggedOut signed_out");
  }());
  EXPECT_EQ(store_->wipe_count(), 1);
  EXPECT_FALSE(store_->current_token());
}

TEST_F(ActorTest, UndecodableLiveEnvelopeIsATrustError) {
  store_->token = SessionToken("t");
  auto handle = start();
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await connect_pending(handle);
    // Bytes that do not decode put the actor into a trust state, where it stops. They do not count
    // as a dropped connection, which would be retried.
    end.send_raw(RelayMessage{true, {0x7f, 0x00}});
    co_await wait_for(handle, "Trust ChainInvalid(\"undecodable relay envelope\")");
  }());
}

using cloud::testing::Device;

// A letter from `from` to `to` as the relay delivers it.
from_relay::Letter letter_from(const Device& from, const Device& to, const letter::LetterBody& body) {
  crypto::Os os;
  // Signed first, then sealed to the recipient's key, so just the recipient can open the letter
  // and check who wrote it. `value()` throws if a step fails.
  auto signed_bytes = letter::signed_letter(body, from.keys.private_key, os).value();
  // Binds the letter id and both device ids to the sealed bytes. They must agree with the outer
  // fields of the delivered letter, or opening it fails.
  const auto aad = letter::letter_aad(body.letter_id, body.from, body.to);
  return from_relay::Letter{from.id, body.letter_id,
                            letter::seal_letter(to.keys.public_key, signed_bytes, aad, os).value()};
}

// `head` is the chain head the sender claims to have seen, and `at` its sending time in seconds.
// Tests choose the id themselves, so that a repeated one is a deliberate replay.
letter::LetterBody request_body(const Device& from, const Device& to, const Head& head, std::uint64_t at,
                                std::uint8_t id) {
  return letter::LetterBody{letter::LetterId{id}, from.id, to.id, at,
                            letter::EnrollRequest{from.card.encode(), head, std::nullopt}};
}

chain::VerifiedChain chain_of(const std::vector<Blob>& entries) {
  return chain::extend(nullptr, entries, std::nullopt).value();
}

// A request becomes a row if its card parses, its head occurs in our history and it has not
// expired. Sent at 1000 and valid for 900 seconds, it still counts at 1899 and no longer at 1900.
TEST(RequestInfo, RowsOnlyForLiveRequestsOnOurChain) {
  const auto desk = cloud::testing::device(1, "desk");
  const auto phone = cloud::testing::device(3, "phone");
  const auto chain = chain_of({cloud::testing::genesis_of(desk)});
  const auto body = request_body(phone, desk, chain.head, 1000, 4);
  const auto row = request_info(chain.hashes, body, 1899);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->letter_id, letter::LetterId{4});
  EXPECT_EQ(row->device_id, phone.id);
  EXPECT_EQ(row->name, "phone");
  EXPECT_EQ(row->platform, "1");
  EXPECT_EQ(row->card, phone.card.encode());
  // The words are derived from the card and the head. Both devices can compute them from the same
  // two values, which lets people compare the screens.
  EXPECT_EQ(row->sas, sas::words(phone.card.encode(), chain.head));
  EXPECT_EQ(row->expires_at, 1900u);

  // Changes one part of a copy, so `body` stays valid for the checks that follow.
  auto with = [&](auto change) {
    auto b = body;
    change(std::get<letter::EnrollRequest>(b.kind));
    return b;
  };
  const std::pair<std::string, letter::LetterBody> refused[] = {
      {"head past our chain", with([](auto& r) { r.head.seq = 1; })},
      {"head with another hash", with([](auto& r) { r.head.hash[0] ^= 1; })},
      {"card that does not parse", with([](auto& r) {
         r.card = {1, 2, 3};
       })},
      {"a rejection", letter::LetterBody{letter::LetterId{4}, desk.id, phone.id, 1000, letter::Reject{}}},
  };
  // Tested at the sending time, well before expiry, so a refusal can only come from the part that
  // was changed.
  for (const auto& [name, b] : refused) EXPECT_FALSE(request_info(chain.hashes, b, 1000)) << name;
  EXPECT_FALSE(request_info(chain.hashes, body, 1900));  // expired at its second

  auto late = body;
  late.sent_at = std::numeric_limits<std::uint64_t>::max() - 10;
  // The expiry is capped and does not wrap. Adding 900 to max - 10 would wrap to 889, which is
  // already past at second 1000, and the request would be dropped as expired.
  EXPECT_EQ(request_info(chain.hashes, late, 1000).value().expires_at, std::numeric_limits<std::uint64_t>::max());
}

// Builds genesis, approval and revocation with the actor's own functions and lets `chain::extend`
// verify them one after another, each on the chain before it. They take sequences 0, 1 and 2.
TEST(SignedEntries, EachExtendsTheChainItWasBuiltOn) {
  Seed::Bytes bytes{};
  bytes.fill(1);
  const auto self = Identity::create(Seed(bytes), "desk", 1).value();
  const auto phone = cloud::testing::device(3, "phone");
  crypto::Os os;
  const auto genesis = genesis_entry(self, os).value();
  const auto one = chain::extend(nullptr, std::vector<Blob>{genesis.bytes}, std::nullopt).value();
  EXPECT_TRUE(one.active.contains(self.id));

  const auto approval = approve_entry(one, phone.card.encode(), self, os).value();
  const auto two = chain::extend(&one, std::vector<Blob>{approval.bytes}, one.genesis).value();
  EXPECT_TRUE(two.active.contains(phone.id));

  const auto revocation = revoke_entry(two, phone.id, self, os).value();
  const auto three = chain::extend(&two, std::vector<Blob>{revocation.bytes}, one.genesis).value();
  EXPECT_TRUE(three.revoked.contains(phone.id));
  EXPECT_EQ(three.head.seq, 2u);

  const std::vector<std::uint8_t> too_long(kMaxCardBytes + 1, 0);
  // One byte over the limit is refused when the entry is built, so no entry is signed that other
  // devices would have to reject.
  EXPECT_EQ(approve_entry(one, too_long, self, os).error(), Error::MalformedStructure);
}

// This device, a member, on chains the test serves.
class MemberTest : public ActorTest {
 protected:
  // Connects as the member of `entries` and waits for `want`.
  runtime::Awaitable<RelayEnd> connect_member(const CloudHandle& handle, const std::vector<Blob>& entries,
                                              const std::string& want) {
    auto end = co_await relay_->accept();
    // The head is the sequence of the last entry, hence size minus one: two entries mean head 1,
    // and no catch-up fetch follows. `entries` must not be empty, as the subtraction would wrap.
    auto hello = co_await serve_start(end, entries, from_relay::Welcome{entries.size() - 1, false});
    EXPECT_TRUE(std::holds_alternative<to_relay::HelloMember>(hello));
    co_await wait_for(handle, want);
    co_return std::move(end);
  }
  // Lists one request of the phone and returns its letter id.
  runtime::Awaitable<LetterIdBytes> list_request(RelayEnd& end, const chain::VerifiedChain& chain, std::uint8_t id) {
    end.send(letter_from(phone_, me_, request_body(phone_, me_, chain.head, now_secs(clock_), id)));
    // `on_letter` adds the row and publishes it before it sends the acknowledgement, so the list
    // can be read as soon as this has arrived.
    const auto ack = co_await next_is<to_relay::AckLetter>(end);
    EXPECT_EQ(ack.letter_id, LetterIdBytes{id});
    co_return ack.letter_id;
  }
  // This device's genesis and its approval of the desk.
  std::vector<Blob> with_desk() const {
    std::vector<Blob> entries{cloud::testing::genesis_of(me_)};
    entries.push_back(cloud::testing::approval(chain_of(entries), me_, desk_));
    return entries;
  }
  // Counts from the published state. Outside Active there is no list, which counts as 0.
  std::size_t listed(const CloudHandle& handle) {
    const CloudState state = handle.state();
    const auto* active = std::get_if<CloudState::Active>(&state.value);
    return active ? active->requests.size() : 0;
  }

  const Device desk_ = cloud::testing::device(1, "desk");
  const Device phone_ = cloud::testing::device(3, "phone");
};

// Only an enrollment request that enters the list is acknowledged; the
// next acknowledgement (or other envelope) shows that nothing came before.
TEST_F(MemberTest, LettersToAMember) {
  store_->token = SessionToken("t");
  auto handle = start();
  const std::vector<Blob> entries = with_desk();
  const auto chain = chain_of(entries);
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    const std::string active = "Active 2 devices";
    auto end = co_await connect_member(handle, entries, active);
    const std::uint64_t now = now_secs(clock_);
    // The hash is right but the sequence is not, so `request_info` gives no row: no
    // acknowledgement goes out and the letter id is not remembered.
    end.send(letter_from(phone_, me_, request_body(phone_, me_, Head{chain.head.hash, 9}, now, 1)));  // not our head
    // This device is a member, for which `on_letter` allows enrollment requests alone. A rejection
    // is meant for a pending device and is dropped in the check.
    end.send(letter_from(desk_, me_, letter::LetterBody{letter::LetterId{2}, desk_.id, me_.id, now, letter::Reject{}}));
    const auto first = co_await list_request(end, chain, 3);
    // Id 3 went into the replay set when its row was kept. The same id is now refused before the
    // list is looked at, and the next acknowledgement is the one for id 4.
    end.send(letter_from(phone_, me_, request_body(phone_, me_, chain.head, now, 3)));  // delivered again: a replay
    for (std::uint8_t id = 4; id <= 10; ++id) (void)co_await list_request(end, chain, id);
    // Ids 3 to 10 are eight rows, which fills the list. The next letter is dropped without a trace
    // in the replay set.
    EXPECT_EQ(listed(handle), 8u);
    end.send(letter_from(phone_, me_, request_body(phone_, me_, chain.head, now, 11)));  // the ninth
    // Rejecting the first sends its letter and then acknowledges it, with
    // no acknowledgement of the ninth before.
    auto rejected = co_await handle.reject(first);
    EXPECT_TRUE(rejected) << (rejected ? "" : rejected.error().text());
    const auto rejection = co_await next_is<to_relay::Letter>(end);
    EXPECT_EQ(rejection.to, phone_.id);
    EXPECT_EQ((co_await next_is<to_relay::AckLetter>(end)).letter_id, first);
    EXPECT_EQ(listed(handle), 7u);
  }());
}

// A conflict is retried once on the chain fetched anew; the second one
// fails the approval. A second approval while one waits is refused.
TEST_F(MemberTest, ApprovalConflictIsRetriedOnce) {
  // Plays both outcomes of a waiting approval in `on_relay_error`: the first conflict goes to
  // `retry_approval`, the second finds `retry_mark` set and answers ChainBusy.
  store_->token = SessionToken("t");
  auto handle = start();
  const std::vector<Blob> entries{cloud::testing::genesis_of(me_)};
  const auto chain = chain_of(entries);
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    const std::string active = "Active 1 devices";
    auto end = co_await connect_member(handle, entries, active);
    const auto id = co_await list_request(end, chain, 1);
    const auto other = co_await list_request(end, chain, 2);
    auto ex = co_await boost::asio::this_coro::executor;
    // The command is answered once the relay has reacted to the entry, so it runs in a task of its
    // own while this coroutine plays the relay. Awaiting it here would block the test.
    auto approval = runtime::spawn(ex, handle.approve(id));
    const auto append = co_await next_is<to_relay::AppendEntry>(end);
    auto second = co_await handle.approve(other);
    EXPECT_TRUE(!second && second.error().text() == "ChainBusy");
    end.send(from_relay::Error{5});
    // A retry fetches the whole chain from 0 and not just the newer entries, as `refresh` goes
    // through `refetch_full`.
    EXPECT_EQ((co_await next_is<to_relay::FetchChain>(end)).from, 0u);
    end.send(from_relay::Entries{entries});
    const auto again = co_await next_is<to_relay::AppendEntry>(end);
    // The relay served the same single entry, so the head is still 0 and the rebuilt approval
    // takes sequence 1 again. Had the phone been active on the new chain, the command would have
    // succeeded without an entry.
    EXPECT_EQ(chain::ChainEntry::parse(again.entry).value().seq, 1u);
    EXPECT_NE(again.entry, append.entry);  // signed anew
    end.send(from_relay::Error{5});
    auto answered = co_await approval.join();
    EXPECT_TRUE(answered && !*answered && answered->error().text() == "ChainBusy");
    // A failed approval keeps its request, so the user can approve it again. The refused second
    // one is still listed as well.
    EXPECT_EQ(listed(handle), 2u);  // nothing changed
  }());
}

// A revocation the relay refuses did not happen; an error with nothing
// waiting is only logged.
TEST_F(MemberTest, RelayErrorsWithARevocationWaiting) {
  // Error codes other than the conflict are not retried: the waiting revocation is answered at
  // once. Its slot is emptied by that, which is why the same revocation can be asked for again
  // below.
  store_->token = SessionToken("t");
  auto handle = start();
  const std::vector<Blob> entries = with_desk();
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    const std::string active = "Active 2 devices";
    auto end = co_await connect_member(handle, entries, active);
    // No command is waiting, and this is neither the token nor the conflict code, so the
    // connection stays up. The entry received next confirms it.
    end.send(from_relay::Error{3});
    auto ex = co_await boost::asio::this_coro::executor;
    auto revocation = runtime::spawn(ex, handle.revoke(desk_.id));
    (void)co_await next_is<to_relay::AppendEntry>(end);  // the connection went on
    end.send(from_relay::Error{4});
    auto answered = co_await revocation.join();
    EXPECT_TRUE(answered && !*answered && answered->error().text() == "ChainBusy");
    // Once its entry is on the chain, a revocation succeeds.
    auto retried = runtime::spawn(ex, handle.revoke(desk_.id));
    const auto append = co_await next_is<to_relay::AppendEntry>(end);
    end.send(from_relay::ChainHead{2});
    EXPECT_EQ((co_await next_is<to_relay::FetchChain>(end)).from, 2u);
    // The relay hands back the very entry the device sent. The command succeeds when that entry
    // has been fetched and verified as part of the chain, not when it was sent.
    end.send(from_relay::Entries{{append.entry}});
    auto done = co_await retried.join();
    EXPECT_TRUE(done && *done);
    const std::string alone = "Active 1 devices";
    co_await wait_for(handle, alone);
  }());
}

// A pending device writes its request to every member on each new head,
// and to none once rejected.
TEST_F(ActorTest, PendingDeviceWritesToEveryMemberOnEachNewHead) {
  store_->token = SessionToken("t");
  auto handle = start();
  const auto desk = cloud::testing::device(1, "desk");
  const auto tablet = cloud::testing::device(4, "tablet");
  std::vector<Blob> entries{cloud::testing::genesis_of(desk)};
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await relay_->accept();
    (void)co_await serve_start(end, entries, from_relay::Welcome{0, true});
    // What a member would make of the letter: a request naming `head`.
    auto opens_at = [&](const Device& member, const to_relay::Letter& sent, const chain::VerifiedChain& chain) {
      // A new set per letter, so a letter is judged by itself and not refused because of an
      // earlier one.
      letter::ReplaySet replays;
      auto body = letter::check_letter(letter::Received{sent.sealed, me_.id, sent.letter_id}, member.keys.private_key,
                                       chain, replays, member.id, now_secs(clock_), letter::Allowed::EnrollRequest);
      EXPECT_TRUE(body) << (body ? "" : text(body.error()));
      // An empty head on failure, so that the comparison in the caller fails too and no absent
      // body is read.
      return body ? std::get<letter::EnrollRequest>(body->kind).head : Head{};
    };
    const auto one = chain_of(entries);
    // Comes unasked: the start brought a chain with one active member, and the device writes to it
    // as soon as it is live.
    const auto first = co_await next_is<to_relay::Letter>(end);
    EXPECT_EQ(first.to, desk.id);
    EXPECT_EQ(opens_at(desk, first, one), one.head);
    const std::string pending = "Pending sas";
    co_await wait_for(handle, pending);

    entries.push_back(cloud::testing::approval(one, desk, tablet));
    const auto two = chain_of(entries);
    end.send(from_relay::ChainHead{1});
    EXPECT_EQ((co_await next_is<to_relay::FetchChain>(end)).from, 1u);
    end.send(from_relay::Entries{{entries[1]}});
    // Keyed by recipient, because the test does not fix which of the two members is written to
    // first.
    std::map<DeviceId, Head> heads;
    for (int i = 0; i < 2; ++i) {
      const auto sent = co_await next_is<to_relay::Letter>(end);
      // A letter opens with its recipient's key alone, so the member is picked by `sent.to`. The
      // head inside must be the new one, not the head named in the first letter.
      heads[sent.to] = opens_at(sent.to == desk.id ? desk : tablet, sent, two);
    }
    EXPECT_EQ(heads, (std::map<DeviceId, Head>{{desk.id, two.head}, {tablet.id, two.head}}));

    end.send(letter_from(desk, me_,
                         letter::LetterBody{letter::LetterId{8}, desk.id, me_.id, now_secs(clock_), letter::Reject{}}));
    const std::string rejected = "Pending rejected";
    co_await wait_for(handle, rejected);
    entries.push_back(cloud::testing::approval(two, desk, cloud::testing::device(5, "watch")));
    end.send(from_relay::ChainHead{2});
    EXPECT_EQ((co_await next_is<to_relay::FetchChain>(end)).from, 2u);
    end.send(from_relay::Entries{{entries[2]}});
    // No letter before the retry drops the socket.
    auto retry = co_await handle.retry_enroll();
    EXPECT_TRUE(retry);
    // A letter written on head 2 would have been queued ahead of the close and come out here. The
    // empty result therefore shows two things: the rejected device stayed silent, and the retry
    // ended the connection.
    EXPECT_FALSE(co_await end.next());
  }());
}

// The self-revocation the relay refuses leaves the sign-out unconfirmed.
TEST_F(MemberTest, LogoutWhoseRevocationIsNotConfirmed) {
  store_->token = SessionToken("t");
  auto handle = start();
  const std::vector<Blob> entries = with_desk();
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    const std::string active = "Active 2 devices";
    auto end = co_await connect_member(handle, entries, active);
    auto ex = co_await boost::asio::this_coro::executor;
    auto logout = runtime::spawn(ex, handle.logout());
    const auto append = co_await next_is<to_relay::AppendEntry>(end);
    EXPECT_EQ(chain::ChainEntry::parse(append.entry).value().revoked, std::optional(me_.id));
    // The conflict that an approval would retry is not retried here: the next thing checked is the
    // answer to the sign-out itself.
    end.send(from_relay::Error{5});
    auto out = co_await logout.join();
    // The sign-out still succeeds, because the local data can be wiped in any case. The flag tells
    // the user that other devices may go on listing this one.
    EXPECT_TRUE(out && *out && !(*out)->revoked && (*out)->revocation_unconfirmed);
    const std::string signed_out = "LoggedOut signed_out";
    co_await wait_for(handle, signed_out);
  }());
  EXPECT_EQ(store_->wipe_count(), 1);
}

// A sign-out whose wipe fails says so, live or not, and is not signed out.
TEST_F(ActorTest, LogoutWhoseWipeFailsIsNotSignedOut) {
  store_->token = SessionToken("t");
  // Makes the store's wipe fail, so that secrets may remain on the disk. Reporting LoggedOut would
  // then be false, and the actor goes to a trust state instead.
  store_->wipe_error = "disk full";
  auto handle = start();
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await connect_pending(handle);
    auto out = co_await handle.logout();
    EXPECT_TRUE(!out && out.error().text() == "cannot wipe the local cloud state: disk full");
    const std::string stopped = "Trust SeedStoreError(\"cannot wipe the local cloud state: disk full\")";
    co_await wait_for(handle, stopped);
    // The second attempt starts from that trust state, without a connection. It tries the wipe
    // again and reports its failure in the same words.
    auto again = co_await handle.logout();
    EXPECT_TRUE(!again && again.error().text() == "cannot wipe the local cloud state: disk full");
    co_await wait_for(handle, stopped);
  }());
}

TEST_F(ActorTest, GenesisOnAnAccountAnotherDeviceJustMade) {
  store_->token = SessionToken("t");
  auto handle = start();
  const auto desk = cloud::testing::device(1, "desk");
  const std::vector<Blob> entries{cloud::testing::genesis_of(desk)};
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await connect_pending(handle);
    auto ex = co_await boost::asio::this_coro::executor;
    auto genesis = runtime::spawn(ex, handle.genesis());
    // The device last saw an empty account, but another may have founded it since. The command
    // therefore fetches from 0 before it posts a genesis, and finding entries it answers
    // GenesisTaken without sending one.
    EXPECT_EQ((co_await next_is<to_relay::FetchChain>(end)).from, 0u);
    end.send(from_relay::Entries{entries});
    auto taken = co_await genesis.join();
    EXPECT_TRUE(taken && !*taken && taken->error().text() == "GenesisTaken");
    // Now pending on that chain, it asks its member to let it in.
    EXPECT_EQ((co_await next_is<to_relay::Letter>(end)).to, desk.id);
    const std::string pending = "Pending sas";
    co_await wait_for(handle, pending);
    auto second = co_await handle.genesis();  // no fetch on an account with a chain
    EXPECT_TRUE(!second && second.error().text() == "GenesisTaken");
    auto retry = co_await handle.retry_enroll();
    EXPECT_TRUE(!retry && retry.error().text() == "NotRejected");
  }());
}

// fetch_all against a scripted socket, without an actor.
class FetchAllTest : public test::RuntimeTest {
 protected:
  runtime::ManualClock clock_;
  std::shared_ptr<ScriptedRelay> relay_ = std::make_shared<ScriptedRelay>(clock_);
};

// Two pages are enough to show the paging: 256 entries from sequence 10 make a full page, so the
// next request starts at 266, and the empty answer ends the fetch.
TEST_F(FetchAllTest, PagesUntilAShortOneAndSetsOthersAside) {
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    const RelayTarget target;
    const SessionToken token("t");
    auto socket = *co_await relay_->dial(target, token);
    auto end = co_await relay_->accept();
    std::deque<FromRelay> queue;
    // Captures the surrounding locals by reference, so the task must be joined before the scope
    // ends, whatever the fetch returned.
    auto relay = [&]() -> runtime::Awaitable<void> {
      const auto first = co_await next_is<to_relay::FetchChain>(end);
      EXPECT_EQ(first.from, 10u);
      // Arrives while a page is due. It must neither end the fetch nor be lost, so it goes to the
      // queue, which is checked at the end.
      end.send(from_relay::ChainHead{4});  // kept for later
      end.send(from_relay::Entries{std::vector<Blob>(256, Blob{1})});
      const auto second = co_await next_is<to_relay::FetchChain>(end);
      EXPECT_EQ(second.from, 266u);
      end.send(from_relay::Entries{});
    };
    auto ex = co_await boost::asio::this_coro::executor;
    auto script = runtime::spawn(ex, relay());
    FetchRules rules;
    rules.queue = &queue;
    // The entries are single bytes and no chain, so verification has to be off for the paging to
    // be seen by itself.
    rules.verify = false;
    auto got = co_await fetch_all(*socket, 10, rules);
    (void)co_await script.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(got ? got->size() : 0, 256u);
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_TRUE(!queue.empty() && std::holds_alternative<from_relay::ChainHead>(queue.front()));
  }());
}

// A relay that never stops, or floods the fetch, or falls silent: each
// fetch ends, holding no more than its bounds.
TEST_F(FetchAllTest, EndsAtItsBounds) {
  struct Case {
    const char* what;
    std::uint64_t from;
    bool flood;
    bool silent;
    FetchFailure::Kind want;
  };
  // The first case starts 600 entries below 65536. Pages of 256 bring 512 after two and 768 after
  // three, so the third page goes over the limit, and the relay's loop has three rounds to match.
  const Case cases[] = {
      {"full pages past what a chain holds", 65536 - 600, false, false, FetchFailure::Kind::TooMany},
      {"a flood while the page is due", 0, true, false, FetchFailure::Kind::SetAsideFull},
      {"silence", 0, false, true, FetchFailure::Kind::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drive(rt_, [&]() -> runtime::Awaitable<void> {
      const RelayTarget target;
      const SessionToken token("t");
      auto socket = *co_await relay_->dial(target, token);
      auto end = co_await relay_->accept();
      std::deque<FromRelay> queue;
      std::size_t queued = 0;
      auto relay = [&]() -> runtime::Awaitable<void> {
        for (int page = 0; page < 3; ++page) {
          (void)co_await next_is<to_relay::FetchChain>(end);
          if (c.silent) {
            // Moved after the request has come in, so the fetch is already waiting for its page
            // when time runs out.
            clock_.advance(30s);
            co_return;
          }
          if (c.flood) {
            // `<=` sends one message more than the queue may hold, which is the one that must end
            // the fetch.
            for (std::size_t i = 0; i <= kSetAsideMessages; ++i) end.send(from_relay::Pipe{DeviceId{}, {1}});
            co_return;
          }
          end.send(from_relay::Entries{std::vector<Blob>(256, Blob{1})});
        }
      };
      auto ex = co_await boost::asio::this_coro::executor;
      auto script = runtime::spawn(ex, relay());
      FetchRules rules;
      rules.clock = &clock_;
      rules.queue = &queue;
      rules.queued_bytes = &queued;
      rules.verify = false;
      auto got = co_await fetch_all(*socket, c.from, rules);
      (void)co_await script.join();
      EXPECT_TRUE(!got && got.error().kind == c.want);
      // Holds for the flood as well: the message over the limit is not stored before the fetch
      // gives up.
      EXPECT_LE(queue.size(), kSetAsideMessages);
    }());
  }
}

}  // namespace
}  // namespace corvane::cloud
