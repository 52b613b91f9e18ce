// The cloud actor against the test relay as a process of its own: real
// WebSocket dials with a token got through the relay's sign-in (curl),
// the relay's chain set through its test routes, faults turned on there,
// and the relay killed and started again. The back-off and the start's
// time limit run on a manual clock; the network runs in real time.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "../boot/fresh_home.h"
#include "../boot/run_program.h"
#include "../relay/relay_process.h"
#include "../web/live_program.h"
#include "cloud/actor/cloud_handle.h"
#include "cloud/actor/cloud_test_support.h"
#include "cloud/crypto/test_support.h"
#include "cloud/protocol/test_devices.h"
#include "cloud/relay/relay_ws.h"
#include "config/settings/tab_color.h"
#include "content/image_cache.h"
#include "net/ws_client.h"
#include "remote/cloud_access.h"
#include "remote/op_reply.h"
#include "remote/peer_profiles.h"
#include "remote/stream_pair.h"
#include "runtime/manual_clock.h"
#include "runtime/task.h"
#include "runtime/test_runtime.h"
#include "runtime/timeout.h"
#include "storage/file_storage.h"
#include "testing/config_texts.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"

namespace corvane::cloud {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::describe;
using testing::drive;
using testing::MemoryStore;
using testing::ScriptedRelay;

using cloud::crypto::testing::hex;
using test_relay::testing::kChallenge;
using test_relay::testing::kVerifier;
constexpr std::uint8_t kSeedByte = 11;

class ActorRelayTest : public test::RuntimeTest {
 protected:
  ActorRelayTest() : RuntimeTest(2) {
    Seed::Bytes b{};
    b.fill(kSeedByte);
    store_->seed = Seed(b);
  }
  ~ActorRelayTest() override {
    rt_.shutdown();
    if (relay_process_) relay_process_->signal(SIGKILL);
  }

  // Starts the relay on `port` (0: any) and waits for its address.
  void start_relay(std::uint16_t port = 0, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--port", std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    relay_process_.emplace(CORVANE_TEST_RELAY_BIN, args, std::map<std::string, std::string>{}, dir_.path().string());
    const auto at = test_relay::testing::relay_address(*relay_process_);
    ASSERT_TRUE(at) << relay_process_->err();
    url_ = at->url;
    port_ = at->port;
  }

  e2e::Ran curl(std::vector<std::string> args) {
    args.insert(args.begin(), curl_tls_.begin(), curl_tls_.end());
    args.insert(args.begin(), {"-sS", "--max-time", "20"});
    return e2e::run_program("/usr/bin/curl", args, {}, dir_.path().string(), 30s);
  }

  std::string post(const std::string& path, const Json& body, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-o", "/dev/null", "-w", "%{http_code}", "--data-binary", body.dump()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url_ + path);
    return curl(args).out;
  }

  // A relay token of `account`, through the sign-in page and the exchange.
  std::string token_for(const std::string& account) {
    const std::string page = url_ + "/login?code_challenge=" + std::string(kChallenge) +
                             "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb&state=s" +
                             "&account=" + account;
    const std::string redirect = curl({"-o", "/dev/null", "-w", "%{redirect_url}", page}).out;
    static const std::regex kCode(R"([?&]code=([^&]+))");
    std::smatch m;
    if (!std::regex_search(redirect, m, kCode)) return {};
    const Json body{{"code", m[1].str()}, {"code_verifier", kVerifier}};
    const auto r = curl({"-H", "Content-Type: application/json", "--data-binary", body.dump(), url_ + "/token"});
    return Json::parse(r.out, nullptr, false).value("token", "");
  }

  CloudHandle start_device(std::optional<std::string> ca = std::nullopt) {
    return start_device(store_, "laptop", dir_.path() / "cloud", dialer_, std::move(ca));
  }
  // A device with its own store and folder; `dialer` records its dials.
  // `clock`: its own clock instead of the test's.
  CloudHandle start_device(std::shared_ptr<MemoryStore> store, std::string name, const std::filesystem::path& folder,
                           std::shared_ptr<ScriptedRelay>& dialer, std::optional<std::string> ca = std::nullopt,
                           InboundStreamHandler inbound = {}, runtime::ManualClock* clock = nullptr) {
    runtime::ManualClock& its_clock = clock != nullptr ? *clock : clock_;
    config::CloudConfig config{*config::parse_endpoint(url_, ca, "relay", "relay's"), folder, std::move(name), 1};
    auto http = std::make_shared<RelayHttp>(config.endpoint, net::Timeouts{});
    dialer = std::make_shared<ScriptedRelay>(its_clock, std::make_shared<WsRelayDialer>(http));
    HandleOptions o;
    o.relay = http;
    o.command_limit = command_limit_;
    o.actor.clock = &its_clock;
    o.actor.rng = &rng_;
    o.actor.dialer = dialer;
    return spawn_inner(rt_.executor(), std::move(config), std::move(store), std::move(inbound), std::move(o));
  }

  // Serves every stream a peer opens: attach records echoed, `listed` as
  // the profiles.
  // Each stream's peer, as the serving actor named it, goes to `peers_`.
  InboundStreamHandler echo_handler(std::vector<ProfileInfo> listed) {
    auto ex = rt_.executor();
    return [ex, listed, peers = peers_](const DeviceId& peer, const stream::Op& op, std::shared_ptr<CloudStream> s) {
      {
        std::lock_guard lock(peers->first);
        peers->second.push_back(peer);
      }
      (void)runtime::spawn(ex, testing::answer_streams(op, std::move(s), listed));
    };
  }
  long served_for(const DeviceId& peer) {
    std::lock_guard lock(peers_->first);
    return std::count(peers_->second.begin(), peers_->second.end(), peer);
  }

  // Between two members: attach records of 4 KB to 2 MB come back whole,
  // the peer's profiles arrive, and streams opened from both sides at once
  // both work.
  void exchange(CloudHandle& one, const DeviceId& one_id, CloudHandle& two, const DeviceId& two_id,
                const std::vector<ProfileInfo>& listed) {
    drive(rt_, [&]() -> runtime::Awaitable<void> {
      auto opened = co_await one.open(two_id, stream::op::Attach{});
      EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
      if (!opened) co_return;
      for (std::size_t size : {std::size_t{4096}, std::size_t{262145}, std::size_t{1000000}, std::size_t{2097152}}) {
        std::string record(size, '\0');
        for (std::size_t i = 0; i < size; ++i) record[i] = static_cast<char>('a' + (i * 7 + size) % 26);
        stream::StreamMsg text = stream::msg::Text{record};
        EXPECT_TRUE(co_await (*opened)->send(std::move(text)));
        auto back = co_await (*opened)->next();
        EXPECT_TRUE(back && std::holds_alternative<stream::msg::Text>(*back) &&
                    std::get<stream::msg::Text>(*back).text == record)
            << size;
      }
      const auto access = remote::handle_access(std::make_shared<CloudHandle>(one));
      auto profiles = co_await remote::peer_profiles(*access, two_id);
      EXPECT_TRUE(profiles && *profiles == listed);
    }());

    auto ex = rt_.executor();
    auto from_one = runtime::spawn(ex, one.open(two_id, stream::op::Attach{}));
    auto from_two = runtime::spawn(ex, two.open(one_id, stream::op::Attach{}));
    drive(rt_, [&]() -> runtime::Awaitable<void> {
      for (auto* task : {&from_one, &from_two}) {
        auto joined = co_await task->join();
        EXPECT_TRUE(joined && *joined) << (joined && !*joined ? joined->error().text() : "");
        if (!joined || !*joined) continue;
        stream::StreamMsg text = stream::msg::Text{"both ways"};
        EXPECT_TRUE(co_await (**joined)->send(std::move(text)));
        auto back = co_await (**joined)->next();
        EXPECT_TRUE(back && std::get<stream::msg::Text>(*back).text == "both ways");
      }
    }());
  }

  // Waits for the state, with a guard so that a missed state fails the
  // test instead of hanging it.
  void wait_for(const CloudHandle& handle, const std::string& want) {
    auto guarded = [&]() -> runtime::Awaitable<void> {
      auto waited = co_await runtime::timeout(30s, testing::wait_for(handle, want));
      EXPECT_TRUE(waited) << "still " << describe(handle.state()) << ", waiting for " << want;
    };
    drive(rt_, guarded());
  }

  // `corvane` in web mode with general.cloud and the relay token in its
  // secrets file (there is no keyring here), as a device of its own, in
  // the home `home_name` and named `host` when one is given.
  // `general`: settings of `general:` besides the cloud's, indented.
  e2e::LiveProgram& start_corvane(const std::string& token, const std::string& profiles = test::kOneProfileConfig,
                                  const std::string& home_name = "home", std::optional<std::string> host = {},
                                  const std::string& general = {}) {
    const std::filesystem::path home = dir_.path() / home_name;
    auto env = e2e::fresh_home_env(home);
    env["CORVANE_NO_OPEN"] = "1";
    if (host) env["HOSTNAME"] = *host;
    const auto config = home / "config" / "corvane" / "config.yaml";
    std::filesystem::create_directories(config.parent_path());
    std::ofstream(config) << profiles << "general:\n" << general << "  cloud:\n    relay: \"" << url_ << "/\"\n";
    // Keyed by the relay's origin, owner-only.
    const auto cloud_dir = home / "data" / "corvane" / "cloud";
    std::filesystem::create_directories(cloud_dir);
    secrets_ = cloud_dir / "secrets.json";
    std::ofstream(secrets_) << Json{{url_, Json{{"token", token}}}}.dump();
    std::filesystem::permissions(secrets_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto& program = corvanes_[home_name];
    program.emplace(CORVANE_BIN, std::vector<std::string>{"--bind", "127.0.0.1:0"}, env, (home / "work").string());
    EXPECT_TRUE(program->wait_for_err("(Ctrl+C to quit)")) << program->err();
    return *program;
  }

  void pass_backoff(const CloudHandle& handle) { drive(rt_, testing::pass_backoff(handle, clock_, *dialer_)); }

  // This device as the one member of the account "acme", connected.
  CloudHandle active_member() {
    store_->token = SessionToken(token_for("acme"));
    const Json hexes = Json::array({hex(cloud::testing::genesis_of(me_))});
    EXPECT_EQ(post("/_test/chain", Json{{"account", "acme"}, {"entries", hexes}}), "200");
    auto handle = start_device();
    wait_for(handle, "Active 1 devices");
    return handle;
  }

  // The relay announces the head the device holds, which makes it fetch
  // the whole chain again; returns once the fetch's timer runs.
  void announce_and_wait_for_the_fetch() {
    const std::size_t sleepers = clock_.sleepers();
    ASSERT_EQ(post("/_test/announce", Json{{"account", "acme"}, {"seq", 0}}), "200");
    ASSERT_TRUE(test::eventually([&] { return clock_.sleepers() > sleepers; }, 20s)) << "no fetch began";
  }

  test::TempDir dir_;
  // Wall time as it is: letters pass between these actors and `corvane`,
  // which dates them by the real clock.
  runtime::ManualClock clock_{std::chrono::system_clock::now()};
  testing::AllOnes rng_;
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  std::shared_ptr<ScriptedRelay> dialer_;
  std::optional<e2e::LiveProgram> relay_process_;
  std::map<std::string, std::optional<e2e::LiveProgram>> corvanes_;  // by home
  std::filesystem::path secrets_;
  std::shared_ptr<std::pair<std::mutex, std::vector<DeviceId>>> peers_ =
      std::make_shared<std::pair<std::mutex, std::vector<DeviceId>>>();
  std::vector<std::string> curl_tls_;
  std::chrono::seconds command_limit_{60};
  std::string url_;
  std::uint16_t port_ = 0;
  const cloud::testing::Device me_ = cloud::testing::device(kSeedByte, "laptop");
};

TEST_F(ActorRelayTest, NewDeviceOnAnEmptyAccountIsPending) {
  start_relay();
  store_->token = SessionToken(token_for("fresh"));
  auto handle = start_device();
  EXPECT_EQ(describe(handle.state()), "Connecting 0");
  wait_for(handle, "Pending empty");
}

// Over TLS, pinned to the relay's own CA: the CA is fetched and checked
// against the pin, and the socket is a "wss" one trusting it alone.
TEST_F(ActorRelayTest, PinnedTlsRelay) {
  const std::string dir = dir_.path().string();
  ASSERT_EQ(e2e::make_test_certs(dir, "relay-ca", "relay"), "");
  start_relay(0, {"--cert", dir + "/relay.crt", "--key", dir + "/relay.key", "--ca", dir + "/relay-ca.crt"});
  ASSERT_TRUE(url_.starts_with("https://")) << url_;
  curl_tls_ = {"--cacert", dir + "/relay-ca.crt"};
  store_->token = SessionToken(token_for("acme"));
  auto handle = start_device(e2e::openssl_fingerprint(dir + "/relay-ca.crt"));
  wait_for(handle, "Pending empty");
  EXPECT_EQ(dialer_->dials().back().target.url(), "wss://127.0.0.1:" + std::to_string(port_) + "/ws");
}

TEST_F(ActorRelayTest, SignedOutTokenIsClearedAndExpired) {
  start_relay();
  const std::string token = token_for("acme");
  ASSERT_EQ(post("/logout", Json::object(), {"-H", "Authorization: Bearer " + token}), "200");
  store_->token = SessionToken(token);
  auto handle = start_device();
  wait_for(handle, "LoggedOut expired");
  EXPECT_FALSE(store_->current_token());
  EXPECT_EQ(dialer_->dials().size(), 1u);  // no reconnection without a new sign-in
}

TEST_F(ActorRelayTest, RevokedDeviceGetsTheTrustError) {
  start_relay();
  const auto first = cloud::testing::device(1, "desk");
  std::vector<Blob> entries{cloud::testing::genesis_of(first)};
  entries.push_back(cloud::testing::approval(*chain::extend(nullptr, entries, std::nullopt), first, me_));
  entries.push_back(cloud::testing::revocation(*chain::extend(nullptr, entries, std::nullopt), first, me_.id));
  Json hexes = Json::array();
  for (const auto& e : entries) hexes.push_back(hex(e));
  store_->token = SessionToken(token_for("acme"));  // the sign-in makes the account
  ASSERT_EQ(post("/_test/chain", Json{{"account", "acme"}, {"entries", hexes}}), "200");
  auto handle = start_device();
  wait_for(handle, "Trust Revoked");
}

TEST_F(ActorRelayTest, MemberSaysHelloAndIsActive) {
  start_relay();
  store_->token = SessionToken(token_for("acme"));
  const Json hexes = Json::array({hex(cloud::testing::genesis_of(me_))});
  ASSERT_EQ(post("/_test/chain", Json{{"account", "acme"}, {"entries", hexes}}), "200");
  auto handle = start_device();
  // The relay checked the member's hello, signed over its origin and challenge.
  wait_for(handle, "Active 1 devices");
}

// Two members of one account, each with its own relay socket: attach
// records of 4 KB to 2 MB cross the relay and come back whole, the peer's
// profiles arrive, and streams opened from both sides at once both work.
TEST_F(ActorRelayTest, TwoMembersReachEachOtherThroughTheRelay) {
  start_relay();
  const auto desk = cloud::testing::device(12, "desk");
  std::vector<Blob> entries{cloud::testing::genesis_of(me_)};
  entries.push_back(cloud::testing::approval(*chain::extend(nullptr, entries, std::nullopt), me_, desk));
  Json hexes = Json::array();
  for (const auto& e : entries) hexes.push_back(hex(e));
  const std::string laptop_token = token_for("acme");
  ASSERT_EQ(post("/_test/chain", Json{{"account", "acme"}, {"entries", hexes}}), "200");

  const std::vector<ProfileInfo> listed{{"work", "teal"}};
  InboundStreamHandler handler = echo_handler(listed);
  auto ex = rt_.executor();
  auto device = [&](std::uint8_t seed, const std::string& token, const std::string& folder) {
    auto store = std::make_shared<MemoryStore>();
    Seed::Bytes b{};
    b.fill(seed);
    store->seed = Seed(b);
    store->token = SessionToken(token);
    config::CloudConfig config{*config::parse_endpoint(url_, std::nullopt, "relay", "relay's"), dir_.path() / folder,
                               "laptop", 1};
    auto http = std::make_shared<RelayHttp>(config.endpoint, net::Timeouts{});
    HandleOptions o;
    o.relay = http;
    o.actor.clock = &clock_;
    o.actor.rng = &rng_;
    o.actor.dialer = std::make_shared<WsRelayDialer>(http);
    return spawn_inner(ex, std::move(config), store, handler, std::move(o));
  };
  auto laptop = device(kSeedByte, laptop_token, "laptop");
  auto desk_handle = device(12, token_for("acme"), "desk");
  wait_for(laptop, "Active 2 devices");
  wait_for(desk_handle, "Active 2 devices");

  exchange(laptop, me_.id, desk_handle, desk.id, listed);
  // A served stream's peer is the device its session's handshake proved:
  // an attach hands that device this agent, and no message on the stream
  // can name another one. Laptop opened two attach streams and the profile
  // query, desk one attach stream.
  EXPECT_EQ(served_for(me_.id), 3);
  EXPECT_EQ(served_for(desk.id), 1);
}

TEST_F(ActorRelayTest, RefusedUpgradesBackOff) {
  start_relay();
  store_->token = SessionToken(token_for("acme"));
  ASSERT_EQ(post("/_test/faults", Json{{"upgrade_status", 403}}), "200");
  auto handle = start_device();
  while (dialer_->dials().size() < 6) pass_backoff(handle);
  const auto dials = dialer_->dials();
  std::vector<long> gaps;
  for (std::size_t i = 1; i < dials.size(); ++i) {
    gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(dials[i].at - dials[i - 1].at).count());
  }
  EXPECT_EQ(gaps, (std::vector<long>{0, 1, 3, 7, 15}));
  // The relay is let in again: the next attempt after the wait gets through.
  wait_for(handle, "Connecting 6 the server answered 403");
  ASSERT_EQ(post("/_test/faults", Json::object()), "200");
  pass_backoff(handle);
  wait_for(handle, "Pending empty");
}

TEST_F(ActorRelayTest, StalledRelayEndsTheStartAndTheNextAttemptFollows) {
  start_relay();
  store_->token = SessionToken(token_for("acme"));
  ASSERT_EQ(post("/_test/faults", Json{{"stall_at", "fetch"}}), "200");
  auto handle = start_device();
  // The relay sent its Challenge and then nothing: the start waits on its bound.
  ASSERT_TRUE(test::eventually([&] { return dialer_->dials().size() == 1 && clock_.sleepers() == 1; }, 20s));
  ASSERT_EQ(post("/_test/faults", Json::object()), "200");
  clock_.advance(30s);
  // A first failure is retried at once.
  wait_for(handle, "Pending empty");
  const auto dials = dialer_->dials();
  ASSERT_EQ(dials.size(), 2u);
  EXPECT_EQ(dials[1].at - dials[0].at, 30s);
}

TEST_F(ActorRelayTest, KilledRelayIsDialledAgainWhenItComesBack) {
  start_relay();
  store_->token = SessionToken(token_for("acme"));
  auto handle = start_device();
  wait_for(handle, "Pending empty");
  const std::uint16_t port = port_;
  relay_process_->signal(SIGKILL);
  (void)relay_process_->wait(20s);
  // The lost socket is dialled again at once, and fails while the relay is
  // down (refused, or reset when the dial met the dying process).
  ASSERT_TRUE(test::eventually(
      [&] {
        const CloudState now = handle.state();
        const auto* c = std::get_if<CloudState::Connecting>(&now.value);
        return c && c->attempt == 2 && c->last_error;
      },
      30s))
      << describe(handle.state());
  relay_process_.reset();
  start_relay(port);
  // The new relay process keeps no tokens: the device signs in again there.
  const std::string fresh = token_for("acme");
  store_->token = SessionToken(fresh);
  pass_backoff(handle);
  wait_for(handle, "Pending empty");
  const auto dials = dialer_->dials();
  ASSERT_EQ(dials.size(), 3u);
  EXPECT_EQ(dials[2].token, fresh);
}

// A relay whose every page is full: the device stops at the first page
// that is no chain, holding no more than that page, and does not dial
// again.
TEST_F(ActorRelayTest, EndlessChainPagesEndInAChainError) {
  start_relay();
  store_->token = SessionToken(token_for("acme"));
  const Json hexes = Json::array({hex(cloud::testing::genesis_of(me_))});
  ASSERT_EQ(post("/_test/chain", Json{{"account", "acme"}, {"entries", hexes}}), "200");
  ASSERT_EQ(post("/_test/faults", Json{{"endless_pages", true}}), "200");
  auto handle = start_device();
  ASSERT_TRUE(test::eventually([&] { return describe(handle.state()).starts_with("Trust "); }, 60s))
      << describe(handle.state());
  const Json state = Json::parse(curl({url_ + "/_test/state"}).out, nullptr, false);
  EXPECT_EQ(state["accounts"]["acme"]["fetches"], 1) << "it asked for more pages";
  EXPECT_EQ(dialer_->dials().size(), 1u);
}

// A relay that falls silent where a fetch's answer was due: the
// connection counts as lost at the fetch's limit, and is dialled again.
TEST_F(ActorRelayTest, ASilentFetchEndsInAReconnectAtItsLimit) {
  start_relay();
  auto handle = active_member();
  ASSERT_EQ(post("/_test/faults", Json{{"stall_at", "live_fetch"}}), "200");
  announce_and_wait_for_the_fetch();
  clock_.advance(29s);
  EXPECT_FALSE(test::eventually([&] { return describe(handle.state()) != "Active 1 devices"; }, 500ms));
  clock_.advance(1s);
  // Lost, and (a first failure) dialled again at once.
  ASSERT_TRUE(test::eventually([&] { return dialer_->dials().size() == 2; }, 20s)) << describe(handle.state());
  wait_for(handle, "Active 1 devices");
  const auto dials = dialer_->dials();
  ASSERT_EQ(dials.size(), 2u);
  EXPECT_GE(dials[1].at - dials[0].at, 30s);
}

// A Logout that its caller was told failed (the actor was waiting for the
// relay) is dropped when the actor comes to it: the seed and the token stay.
TEST_F(ActorRelayTest, ALogoutAnsweredAsFailedLeavesTheSeed) {
  start_relay();
  command_limit_ = 10s;
  auto handle = active_member();
  ASSERT_EQ(post("/_test/faults", Json{{"hold_fetch", true}}), "200");
  announce_and_wait_for_the_fetch();
  const std::size_t sleepers = clock_.sleepers();
  auto logout = runtime::spawn(rt_.executor(), handle.logout());
  ASSERT_TRUE(test::eventually([&] { return clock_.sleepers() > sleepers; }, 20s)) << "the logout does not wait";
  clock_.advance(10s);
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto joined = co_await logout.join();
    EXPECT_TRUE(joined && !*joined && std::holds_alternative<CloudError::Offline>(joined->error().kind));
  }());
  ASSERT_EQ(post("/_test/release", Json{{"account", "acme"}}), "200");
  // Commands are taken in order: once this one is answered, the logout
  // has been seen.
  auto revoked = run(handle.revoke(me_.id));
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().text(), CloudError{CloudError::Flow{FlowError::UseLogout}}.text());
  EXPECT_TRUE(store_->load_seed().value().has_value());
  EXPECT_TRUE(store_->load_token().value().has_value());
  EXPECT_EQ(describe(handle.state()), "Active 1 devices");
}

// A Welcome that calls a member pending contradicts the chain the device
// verified: a relay fault, answered with the back-off, not a loop.
TEST_F(ActorRelayTest, AWelcomeThatContradictsTheChainBacksOff) {
  start_relay();
  store_->token = SessionToken(token_for("acme"));
  const Json hexes = Json::array({hex(cloud::testing::genesis_of(me_))});
  ASSERT_EQ(post("/_test/chain", Json{{"account", "acme"}, {"entries", hexes}}), "200");
  ASSERT_EQ(post("/_test/faults", Json{{"welcome_pending", true}}), "200");
  auto handle = start_device();
  while (dialer_->dials().size() < 4) pass_backoff(handle);
  const auto dials = dialer_->dials();
  std::vector<long> gaps;
  for (std::size_t i = 1; i < dials.size(); ++i) {
    gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(dials[i].at - dials[i - 1].at).count());
  }
  EXPECT_EQ(gaps, (std::vector<long>{0, 1, 3}));
  wait_for(handle, "Connecting 4 the relay's Welcome contradicts the chain");
  ASSERT_EQ(post("/_test/faults", Json::object()), "200");
  pass_backoff(handle);
  wait_for(handle, "Active 1 devices");
}

// A device of its own: seed, store, folder and dials.
struct Peer {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<ScriptedRelay> dialer;
  std::optional<CloudHandle> handle;
  DeviceId id{};
};

std::vector<EnrollRequestInfo> requests_of(const CloudHandle& handle) {
  const CloudState state = handle.state();
  const auto* active = std::get_if<CloudState::Active>(&state.value);
  return active ? active->requests : std::vector<EnrollRequestInfo>{};
}

std::optional<sas::SasWords> own_words(const CloudHandle& handle) {
  const CloudState state = handle.state();
  const auto* pending = std::get_if<CloudState::Pending>(&state.value);
  return pending ? pending->sas : std::nullopt;
}

// Two devices of one account, each with its own actor, store and folder,
// against the relay process.
class TwoDevicesTest : public ActorRelayTest {
 protected:
  TwoDevicesTest() { start_relay(); }

  void join(Peer& p, std::uint8_t seed, const std::string& name, InboundStreamHandler inbound = {},
            runtime::ManualClock* clock = nullptr) {
    Seed::Bytes b{};
    b.fill(seed);
    p.store->seed = Seed(b);
    p.store->token = SessionToken(token_for("acme"));
    p.handle.emplace(
        start_device(p.store, name, dir_.path() / name, p.dialer, std::nullopt, std::move(inbound), clock));
    p.id = p.handle->self_id().value();
  }

  // The first device makes the account.
  void found(Peer& a, InboundStreamHandler inbound = {}, runtime::ManualClock* clock = nullptr) {
    join(a, 1, "desk", std::move(inbound), clock);
    wait_for(*a.handle, "Pending empty");
    auto id = run(a.handle->genesis());
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(*id, a.id);
    wait_for(*a.handle, "Active 1 devices");
  }

  // The new device's request as the member lists it, once both show the
  // same six words.
  EnrollRequestInfo request_of(Peer& a, Peer& b) {
    wait_for(*b.handle, "Pending sas");
    EXPECT_TRUE(test::eventually([&] { return requests_of(*a.handle).size() == 1; }, 30s))
        << describe(a.handle->state());
    const auto rows = requests_of(*a.handle);
    if (rows.empty()) return {};
    EXPECT_EQ(rows[0].device_id, b.id);
    EXPECT_EQ(rows[0].name, "phone");
    EXPECT_EQ(std::optional(rows[0].sas), own_words(*b.handle));
    return rows[0];
  }

  void approve(Peer& a, Peer& b) {
    const auto row = request_of(a, b);
    auto approved = run(a.handle->approve(row.letter_id));
    ASSERT_TRUE(approved) << approved.error().text();
    EXPECT_EQ(*approved, b.id);
    wait_for(*b.handle, "Active 2 devices");
    wait_for(*a.handle, "Active 2 devices");
    EXPECT_TRUE(requests_of(*a.handle).empty());
  }

  Json account() {
    const auto state = Json::parse(curl({url_ + "/_test/state"}).out, nullptr, false);
    return state.is_object() ? state["accounts"]["acme"] : Json();
  }

  Peer a_, b_;
};

// The relay refuses the first approval as a conflict; the member fetches
// the chain again and appends it once more.
TEST_F(TwoDevicesTest, EnrollmentApprovedAfterOneConflict) {
  found(a_);
  join(b_, 2, "phone");
  ASSERT_EQ(post("/_test/faults", Json{{"conflict_once", true}}), "200");
  approve(a_, b_);
  const Json acme = account();
  EXPECT_EQ(acme["head"], 1);
  EXPECT_EQ(acme["members"].size(), 2u);
  EXPECT_EQ(b_.dialer->dials().size(), 2u);  // the new member said hello again as one
}

// Devices that joined the account through enrollment reach each other
// over encrypted sessions through the relay.
// A rejection dated 300 s ahead of the pending device's clock, which the
// relay delivers again after the device retried, and again 1250 s later:
// past the 1200 s it was remembered for, but still within its date's
// window. Each time it is the old letter, refused.
TEST_F(TwoDevicesTest, AReplayedOldRejectionIsRefused) {
  runtime::ManualClock ahead{clock_.system_now() + 300s};
  found(a_, {}, &ahead);
  join(b_, 2, "phone");
  const auto row = request_of(a_, b_);
  ASSERT_TRUE(run(a_.handle->reject(row.letter_id)));
  wait_for(*b_.handle, "Pending rejected");
  ASSERT_TRUE(run(b_.handle->retry_enroll()));
  wait_for(*b_.handle, "Pending sas");
  const auto rejected = [&] { return describe(b_.handle->state()).find("rejected") != std::string::npos; };
  ASSERT_EQ(post("/_test/replay", Json{{"account", "acme"}}), "200");
  EXPECT_FALSE(test::eventually(rejected, 2s));
  clock_.advance(1250s);
  ASSERT_EQ(post("/_test/replay", Json{{"account", "acme"}}), "200");
  EXPECT_FALSE(test::eventually(rejected, 2s)) << describe(b_.handle->state());
}

TEST_F(TwoDevicesTest, EnrolledDevicesReachEachOther) {
  const std::vector<ProfileInfo> desk_profiles{{"work", "teal"}, {"home", "rose"}};
  found(a_, echo_handler(desk_profiles));
  join(b_, 2, "phone", echo_handler({{"pocket", "amber"}}));
  approve(a_, b_);
  exchange(*b_.handle, b_.id, *a_.handle, a_.id, desk_profiles);
}

TEST_F(TwoDevicesTest, RejectedDeviceRetriesIsApprovedAndRevoked) {
  found(a_);
  join(b_, 2, "phone");
  const auto first = request_of(a_, b_);
  ASSERT_TRUE(run(a_.handle->reject(first.letter_id)));
  EXPECT_TRUE(requests_of(*a_.handle).empty());
  wait_for(*b_.handle, "Pending rejected");
  // The rejection waits in the new device's mailbox, as it is never
  // acknowledged; the request letter is gone from the member's.
  EXPECT_EQ(account()["mailboxes"], Json({{hex(b_.id), 1}})) << account().dump();
  // The same request again is unknown now.
  auto again = run(a_.handle->reject(first.letter_id));
  EXPECT_TRUE(!again && again.error().text() == "UnknownRequest");

  ASSERT_TRUE(run(b_.handle->retry_enroll()));
  approve(a_, b_);
  auto own = run(a_.handle->revoke(a_.id));
  EXPECT_TRUE(!own && own.error().text() == "UseLogout");
  auto revoked = run(a_.handle->revoke(b_.id));
  ASSERT_TRUE(revoked) << revoked.error().text();
  wait_for(*b_.handle, "Trust Revoked");
  wait_for(*a_.handle, "Active 1 devices");
}

// Signing out of one of two devices revokes it first; the last device
// signs out without touching the chain.
TEST_F(TwoDevicesTest, LogoutRevokesItselfWhileOthersRemain) {
  found(a_);
  join(b_, 2, "phone");
  approve(a_, b_);
  auto out = run(b_.handle->logout());
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->revoked);
  EXPECT_FALSE(out->revocation_unconfirmed);
  wait_for(*b_.handle, "LoggedOut signed_out");
  EXPECT_EQ(b_.store->wipe_count(), 1);
  wait_for(*a_.handle, "Active 1 devices");
  EXPECT_EQ(account()["head"], 2);

  auto last = run(a_.handle->logout());
  ASSERT_TRUE(last) << last.error().text();
  EXPECT_FALSE(last->revoked);
  EXPECT_FALSE(last->revocation_unconfirmed);
  wait_for(*a_.handle, "LoggedOut signed_out");
  EXPECT_EQ(account()["head"], 2);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "desk" / config::origin_slug(url_) / "chain"));
}

// The relay changes a chain the member holds: whatever head it announces
// (a lower or equal one makes the member fetch everything again), the
// member stops trusting it.
TEST_F(ActorRelayTest, RelayThatRewritesTheChainEndsInTrust) {
  const auto other = cloud::testing::device(1, "desk");
  const auto third = cloud::testing::device(3, "tablet");
  std::vector<Blob> held{cloud::testing::genesis_of(me_)};
  held.push_back(cloud::testing::approval(*chain::extend(nullptr, held, std::nullopt), me_, other));
  held.push_back(cloud::testing::revocation(*chain::extend(nullptr, held, std::nullopt), me_, other.id));
  std::vector<Blob> forked(held.begin(), held.begin() + 2);
  forked.push_back(cloud::testing::approval(*chain::extend(nullptr, forked, std::nullopt), me_, third));
  struct Case {
    std::string name;
    std::vector<Blob> served;
    std::uint64_t announced;
    std::string want;
  };
  const Case cases[] = {
      {"fork at the head", forked, 2, "Trust Fork"},
      {"fork past the head",
       [&] {
         auto more = forked;
         more.push_back(cloud::testing::revocation(*chain::extend(nullptr, more, std::nullopt), me_, third.id));
         return more;
       }(),
       3, "Trust Fork"},
      {"rollback that drops the revocation", {held[0], held[1]}, 1, "Trust Fork"},
      {"another genesis", {cloud::testing::genesis_of(other)}, 0, "Trust GenesisMismatch"},
  };
  start_relay();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string account = "acct" + std::to_string(&c - cases);
    store_ = std::make_shared<MemoryStore>();
    Seed::Bytes b{};
    b.fill(kSeedByte);
    store_->seed = Seed(b);
    store_->token = SessionToken(token_for(account));
    auto hexes = [](const std::vector<Blob>& entries) {
      Json out = Json::array();
      for (const auto& e : entries) out.push_back(hex(e));
      return out;
    };
    ASSERT_EQ(post("/_test/chain", Json{{"account", account}, {"entries", hexes(held)}}), "200");
    auto handle = start_device(store_, "laptop", dir_.path() / account, dialer_);
    wait_for(handle, "Active 1 devices");
    ASSERT_EQ(post("/_test/chain", Json{{"account", account}, {"entries", hexes(c.served)}}), "200");
    ASSERT_EQ(post("/_test/announce", Json{{"account", account}, {"seq", c.announced}}), "200");
    wait_for(handle, c.want);
  }
}

// The assembled program: `corvane` in web mode with general.cloud and a
// stored relay token connects to the relay as a new device (it makes and
// stores its seed first), and keeps the socket while it runs.
TEST_F(ActorRelayTest, TheWebServerStartsCloudModeAndConnects) {
  start_relay();
  const std::string token = token_for("acme");
  ASSERT_FALSE(token.empty());
  auto& corvane = start_corvane(token);
  EXPECT_TRUE(test::eventually(
      [&] {
        const auto state = Json::parse(curl({url_ + "/_test/state"}).out, nullptr, false);
        return state.is_object() && state["accounts"]["acme"]["sockets"].size() == 1;
      },
      30s))
      << corvane.err() << relay_process_->err();
  std::ifstream in(secrets_);
  const auto stored = Json::parse(in, nullptr, false);
  EXPECT_TRUE(stored[url_].contains("seed_b64")) << stored.dump();
  EXPECT_EQ(stored[url_].value("token", ""), token);
  corvane.signal(SIGTERM);
  EXPECT_EQ(corvane.wait(20s), 0) << corvane.err();
}

// The assembled program as the new device: it sends its request to the
// member, which approves it, and it comes back as a member.
TEST_F(TwoDevicesTest, TheWebServerEnrollsAndIsApproved) {
  found(a_);
  auto& corvane = start_corvane(token_for("acme"));
  ASSERT_TRUE(test::eventually([&] { return requests_of(*a_.handle).size() == 1; }, 30s))
      << describe(a_.handle->state()) << corvane.err();
  const auto row = requests_of(*a_.handle)[0];
  auto approved = run(a_.handle->approve(row.letter_id));
  ASSERT_TRUE(approved) << approved.error().text();
  EXPECT_EQ(*approved, row.device_id);
  wait_for(*a_.handle, "Active 2 devices");
  // It said hello again as a member: the relay lists two live sockets.
  EXPECT_TRUE(test::eventually([&] { return account()["sockets"].size() == 2; }, 30s)) << corvane.err();
  corvane.signal(SIGTERM);
  EXPECT_EQ(corvane.wait(20s), 0) << corvane.err();
}

// The image cache keeps what starts like a PNG.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

struct Reply {
  unsigned status = 0;
  std::string type, body, error;
};

using remote::testing::data_msg;

// The built `corvane` in web mode, enrolled by a device of the test, serves
// the streams that device opens through the relay: profiles, its list, an
// image of its cache, an upload of 1 MB (past the sender's window, so both
// sides' credit must flow) fetched back, its upload limit, a stray head in
// a body, and an attach whose shutdown is refused.
TEST_F(TwoDevicesTest, TheWebServerServesTheStreamsOfAnotherDevice) {
  found(a_);
  const std::string& png = kPng;
  const auto image = content::ImageCache(dir_.path() / "home" / "cache" / "corvane" / "images").spill(png, "dot.png");
  ASSERT_TRUE(image);
  // A provider with a key, so that an attach can start a session (no
  // model is asked: nothing is sent to it).
  const std::string config =
      "providers:\n  - name: or\n    type: openrouter\n    api_key: test-key\n    models:\n"
      "      - {name: claude, alias: sonnet}\nprofiles:\n  work:\n    agents:\n      main: {model: sonnet}\n";
  auto& corvane = start_corvane(token_for("acme"), config);
  ASSERT_TRUE(test::eventually([&] { return requests_of(*a_.handle).size() == 1; }, 30s)) << corvane.err();
  const auto row = requests_of(*a_.handle)[0];
  ASSERT_TRUE(run(a_.handle->approve(row.letter_id)));
  wait_for(*a_.handle, "Active 2 devices");
  const DeviceId b = row.device_id;
  // Online once it has said hello again as a member.
  ASSERT_TRUE(test::eventually([&] { return account()["sockets"].size() == 2; }, 30s)) << corvane.err();

  // Every exchange within 30 s of real time: the actor's clock is the test's.
  auto ask = [&](stream::Op op, std::function<runtime::Awaitable<void>(CloudStream&)> before) {
    return run([&]() -> runtime::Awaitable<Reply> {
      Reply r;
      auto opened = co_await a_.handle->open(b, std::move(op));
      if (!opened) {
        r.error = opened.error().text();
        co_return r;
      }
      auto stream = std::move(*opened);
      if (before) co_await before(*stream);
      auto head = co_await runtime::timeout(30s, remote::cloud_head(*stream, "work@b"));
      if (!head || !*head) {
        r.error = head ? remote::to_string(head->error()) : "no head in 30 s";
        co_return r;
      }
      auto reply = remote::from_cloud_headed(stream, **head);
      r.status = reply.status;
      r.type = (*head)->content_type;
      for (;;) {
        auto piece = co_await runtime::timeout(30s, reply.body->next());
        if (!piece || !*piece) {
          r.error = piece ? remote::to_string(piece->error()) : "no data in 30 s";
          co_return r;
        }
        if (!**piece) co_return r;
        r.body += ***piece;
      }
    }());
  };
  // The first message after `before`: "reset N" or what else came.
  auto first = [&](stream::Op op, std::function<runtime::Awaitable<void>(CloudStream&)> before) {
    return run([&]() -> runtime::Awaitable<std::string> {
      auto opened = co_await a_.handle->open(b, std::move(op));
      if (!opened) co_return opened.error().text();
      if (before) co_await before(**opened);
      auto got = co_await runtime::timeout(30s, (*opened)->next());
      if (!got || !*got) co_return "nothing";
      if (const auto* reset = std::get_if<stream::msg::Reset>(&**got)) co_return "reset " + std::to_string(reset->code);
      co_return "another message";
    }());
  };

  const auto profiles = ask(stream::op::Profiles{}, {});
  EXPECT_EQ(profiles.body,
            R"([{"color":")" + std::string(config::to_string(config::color_for_name("work"))) + R"(","name":"work"}])")
      << profiles.error;

  const auto listed = ask(stream::op::List{}, {});
  EXPECT_EQ(listed.status, 200u) << listed.error;
  EXPECT_TRUE(Json::parse(listed.body, nullptr, false).contains("items")) << listed.body;

  const auto fetched_image = ask(stream::op::Get{stream::target::Image{image->id}}, {});
  EXPECT_EQ(fetched_image.status, 200u) << fetched_image.error;
  EXPECT_EQ(fetched_image.type, "image/png");
  EXPECT_TRUE(fetched_image.body == png);

  const util::Uuid convo = util::Uuid::new_v4();
  std::string file(1000000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 % 253);
  const auto stored =
      ask(stream::op::Upload{convo.bytes(), "tides.bin", "application/octet-stream", file.size()},
          [&](CloudStream& s) -> runtime::Awaitable<void> {
            for (std::size_t at = 0; at < file.size(); at += 65536) {
              auto sent = co_await runtime::timeout(30s, s.send(data_msg(std::string_view(file).substr(at, 65536))));
              EXPECT_TRUE(sent && *sent) << at;
              if (!sent || !*sent) co_return;
            }
            stream::StreamMsg end = stream::msg::End{};
            EXPECT_TRUE(co_await s.send(std::move(end)));
          });
  ASSERT_EQ(stored.status, 200u) << stored.body << stored.error;
  const std::string id = Json::parse(stored.body, nullptr, false).value("id", "");
  const auto back = ask(stream::op::Get{stream::target::Upload{convo.bytes(), id}}, {});
  EXPECT_EQ(back.status, 200u) << back.error;
  EXPECT_TRUE(back.body == file) << back.body.size();

  EXPECT_EQ(
      first(stream::op::Upload{convo.bytes(), "big", "application/octet-stream", (std::uint64_t{50} << 20) + 1}, {}),
      "reset 3");
  EXPECT_EQ(first(stream::op::Upload{convo.bytes(), "odd", "application/octet-stream", std::nullopt},
                  [](CloudStream& s) -> runtime::Awaitable<void> {
                    (void)co_await s.send(data_msg("some"));
                    stream::StreamMsg head = stream::msg::Head{200, "text/plain", std::nullopt};
                    (void)co_await s.send(std::move(head));
                  }),
            "reset 6");

  // The attach runs the socket session; a peer's shutdown is refused and
  // the agent goes on serving.
  const std::vector<std::string> seen = run([&]() -> runtime::Awaitable<std::vector<std::string>> {
    std::vector<std::string> types;
    auto opened = co_await a_.handle->open(b, stream::op::Attach{});
    if (!opened) co_return types;
    auto& s = **opened;
    stream::StreamMsg attach = stream::msg::Text{R"({"type":"attach"})"};
    (void)co_await s.send(std::move(attach));
    bool asked = false;
    for (;;) {
      auto got = co_await runtime::timeout(30s, s.next());
      if (!got || !*got) break;
      const auto* text = std::get_if<stream::msg::Text>(&**got);
      if (!text) break;
      const auto m = Json::parse(text->text, nullptr, false);
      const std::string type = m.is_object() ? m.value("type", "") : "";
      if (type == "ready" && !asked) {
        asked = true;
        stream::StreamMsg shutdown = stream::msg::Text{R"({"type":"shutdown"})"};
        (void)co_await s.send(std::move(shutdown));
      }
      if (type == "error") {
        types.push_back("error: " + m.value("message", ""));
        break;
      }
      if (type == "attached" || type == "ready") types.push_back(type);
    }
    co_return types;
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"attached", "ready", "error: shutdown is not allowed over Cloud Mode"}))
      << corvane.err();
  EXPECT_EQ(ask(stream::op::List{}, {}).status, 200u);
  corvane.signal(SIGTERM);
  EXPECT_EQ(corvane.wait(20s), 0) << corvane.err();
}

struct Fetched {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Two built `corvane`s of one account, each a device of its own (the
// test's device founded the account and approves both): A fetches B's
// image and uploads to B through its "/r/", its socket lists B's
// conversations and kills there, and B shows offline once it stops.
TEST_F(TwoDevicesTest, OneWebServerReachesAnotherThroughTheRelay) {
  found(a_);
  const std::string config =
      "providers:\n  - {name: fake, type: openai, api_key: k, base_url: 'http://127.0.0.1:9/v1',\n"
      "     models: [{name: fake-model, alias: fast}]}\nprofiles:\n  work:\n    agents:\n      main: {model: fast}\n";
  const std::filesystem::path home_a = dir_.path() / "a", home_b = dir_.path() / "b";
  const auto image = content::ImageCache(home_b / "cache" / "corvane" / "images").spill(kPng, "dot.png");
  ASSERT_TRUE(image);
  std::string from_b;
  {
    auto storage = storage::FileStorage::open(home_b / "data" / "corvane" / "conversations");
    ASSERT_TRUE(storage);
    auto convo = storage::Conversation::create("from-b", "fake", "fake-model", (home_b / "work").string());
    convo.profile = "work";
    ASSERT_TRUE((*storage)->save(convo));
    from_b = convo.id.to_string();
  }
  // Each joins as the test's device approves its request.
  auto admit = [&](const std::string& home, const std::string& host) -> std::pair<e2e::LiveProgram*, DeviceId> {
    auto& program = start_corvane(token_for("acme"), config, home, host);
    EXPECT_TRUE(test::eventually([&] { return requests_of(*a_.handle).size() == 1; }, 30s)) << program.err();
    const auto rows = requests_of(*a_.handle);
    if (rows.empty()) return {&program, {}};
    EXPECT_TRUE(run(a_.handle->approve(rows[0].letter_id)));
    return {&program, rows[0].device_id};
  };
  auto [b, b_id] = admit("b", "beta");
  wait_for(*a_.handle, "Active 2 devices");
  auto [a, a_id] = admit("a", "alpha");
  wait_for(*a_.handle, "Active 3 devices");
  ASSERT_TRUE(test::eventually([&] { return account()["sockets"].size() == 3; }, 30s)) << a->err() << b->err();

  const int port = e2e::banner_port(a->err()).value_or(0);
  ASSERT_NE(port, 0) << a->err();
  const std::string token = e2e::kept_user_token(home_a.string());
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto fetch = [&](std::vector<std::string> args) {
    const auto head = home_a / "head.txt", body = home_a / "body.bin";
    std::vector<std::string> all{
        "-s", "--max-time", "30", "-D", head.string(), "-o", body.string(), "-H", "Cookie: corvane_token=" + token};
    all.insert(all.end(), args.begin(), args.end());
    (void)e2e::run_program("/usr/bin/curl", all, {}, dir_.path().string(), 40s);
    Fetched f;
    std::ifstream in(head);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("HTTP/")) {
        f.status = std::atoi(line.c_str() + line.find(' ') + 1);
      } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        f.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
    }
    std::ifstream got(body, std::ios::binary);
    f.body.assign(std::istreambuf_iterator<char>(got), {});
    return f;
  };

  // B learns of A through the relay's announcement: its first answers may
  // come before it serves A.
  Fetched picture;
  EXPECT_TRUE(test::eventually(
      [&] {
        picture = fetch({base + "/r/work@beta/images/" + image->id});
        return picture.status == 200;
      },
      30s))
      << picture.status << " " << picture.body << a->err();
  EXPECT_TRUE(picture.body == kPng);
  EXPECT_EQ(picture.headers["content-type"], "image/png");
  EXPECT_EQ(picture.headers["content-length"], std::to_string(kPng.size()));
  EXPECT_EQ(picture.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(picture.headers["content-security-policy"], "sandbox");

  // A page of 300 KB: many 64 KiB pieces and credit on the way up. It
  // would run with this origin's rights, so it comes back as a file.
  const std::string convo = util::Uuid::new_v4().to_string();
  std::string page = "<script>document.title='ran'</script>";
  for (int i = 0; page.size() < 300000; ++i) page += "<p>tide " + std::to_string(i) + "</p>\n";
  std::ofstream(home_a / "page.html", std::ios::binary) << page;
  const auto stored = fetch({"-X", "POST", "-H", "Content-Type: application/octet-stream", "--data-binary",
                             "@" + (home_a / "page.html").string(),
                             base + "/r/work@beta/api/uploads?convo=" + convo + "&name=page.html"});
  ASSERT_EQ(stored.status, 200) << stored.body << a->err() << b->err();
  const std::string id = Json::parse(stored.body, nullptr, false).value("id", "");
  auto back = fetch({base + "/r/work@beta/api/uploads/" + convo + "/" + id});
  EXPECT_EQ(back.status, 200) << back.body;
  EXPECT_TRUE(back.body == page) << back.body.size();
  EXPECT_TRUE(back.headers["content-disposition"].starts_with("attachment")) << back.headers["content-disposition"];
  EXPECT_EQ(back.headers["content-security-policy"], "sandbox");
  // B's own refusal comes back as B gave it; this device itself is no target.
  EXPECT_EQ(fetch({base + "/r/work@beta/api/uploads/" + convo + "/" + convo}).status, 404);
  EXPECT_EQ(fetch({base + "/r/work@alpha/images/" + image->id}).body, "not found");

  // A socket on A, attached with `attach`.
  auto socket = [&](const std::string& attach) {
    net::WsDial dial;
    dial.host = "127.0.0.1";
    dial.port = static_cast<std::uint16_t>(port);
    dial.host_header = "127.0.0.1:" + std::to_string(port);
    dial.target = "/ws";
    dial.headers.add("Cookie", "corvane_token=" + token);
    auto ws = run(net::WsConnection::dial(std::move(dial)));
    EXPECT_TRUE(ws) << ws.error().message;
    if (ws) {
      EXPECT_TRUE(run(ws->send_text(attach)));
    }
    return ws;
  };
  auto ws = socket(R"({"type":"attach"})");
  ASSERT_TRUE(ws);
  auto ask = [&](const std::string& message) {
    EXPECT_TRUE(run(ws->send_text(message)));
    for (int i = 0; i < 50; ++i) {
      auto frame = run(runtime::timeout(30s, ws->receive()));
      if (!frame || !*frame || !**frame) break;
      auto got = Json::parse(***frame, nullptr, false);
      if (got.is_object() && got.value("type", "") == "conversations_list") return got;
    }
    ADD_FAILURE() << "no conversations_list for " << message << a->err();
    return Json::object();
  };
  // The machine row of B and its conversations' rows.
  const std::string stable = "cloud://" + hex(b_id);
  auto beta = [&](const Json& listing) {
    std::pair<Json, std::vector<Json>> out{Json(), {}};
    for (const auto& m : listing.value("machines", Json::array())) {
      if (m.value("id", "") == "beta") out.first = m;
    }
    for (const auto& row : listing.value("items", Json::array())) {
      if (row.value("machine", "") == stable) out.second.push_back(row);
    }
    return out;
  };
  const auto listed = beta(ask(R"({"type":"request_conversations"})"));
  EXPECT_EQ(listed.first, Json::parse(R"({"id":"beta","online":true,"stable_id":")" + stable + R"("})"));
  ASSERT_EQ(listed.second.size(), 1u);
  EXPECT_EQ(listed.second[0]["id"], from_b);
  EXPECT_EQ(listed.second[0]["profile"], "work@beta");
  // A kill there goes to B (nothing runs there: no error).
  const auto killed = ask(R"({"type":"kill_session","convo":")" + from_b + R"(","profile":"work@beta"})");
  EXPECT_FALSE(killed.contains("error")) << killed.dump();

  // A socket that attaches to B's profile is bridged to B's agent.
  {
    auto bridged = socket(R"({"type":"attach","profile":"work@beta"})");
    ASSERT_TRUE(bridged);
    std::vector<std::string> types;
    Json selection;
    const auto ready = [&] { return std::find(types.begin(), types.end(), "ready") != types.end(); };
    for (int i = 0; i < 50 && !(ready() && selection.is_object()); ++i) {
      auto frame = run(runtime::timeout(30s, bridged->receive()));
      if (!frame || !*frame || !**frame) break;
      const auto m = Json::parse(***frame, nullptr, false);
      const std::string type = m.is_object() ? m.value("type", "") : "";
      if (type == "attached" || type == "ready" || type == "error") types.push_back(type);
      if (type == "state" && m["state"].is_object()) selection = m["state"].value("selection", Json());
    }
    EXPECT_EQ(types, (std::vector<std::string>{"attached", "ready"})) << a->err() << b->err();
    EXPECT_TRUE(selection.is_object() && selection.value("profile", "") == "work@beta") << selection.dump();
    (void)rt_.block_on(bridged->close());
  }

  b->signal(SIGTERM);
  EXPECT_EQ(b->wait(20s), 0) << b->err();
  const auto gone = beta(ask(R"({"type":"request_conversations"})"));
  EXPECT_EQ(gone.first.value("online", true), false) << gone.first.dump();
  EXPECT_TRUE(gone.second.empty());
  const auto refused = ask(R"({"type":"kill_session","convo":")" + from_b + R"(","profile":"work@beta"})");
  EXPECT_NE(refused.value("error", ""), "") << refused.dump();
  (void)rt_.block_on(ws->close());
  a->signal(SIGTERM);
  EXPECT_EQ(a->wait(20s), 0) << a->err();
}

// One built `corvane` in web mode, driven through its cloud routes as the
// browser drives them.
struct WebDevice {
  e2e::LiveProgram* program = nullptr;
  std::string base, cookie;

  Json call(const std::string& method, const std::string& path, const std::string& body = {}) const {
    std::vector<std::string> args{"-sS", "--max-time", "30", "-X", method, "-H", cookie, "-w", "\n%{http_code}"};
    if (method == "POST") args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    args.push_back(base + path);
    const std::string out = e2e::run_program("/usr/bin/curl", args, {}, "/", 40s).out;
    const auto cut = out.rfind('\n');
    if (cut == std::string::npos) return Json();
    Json answer = Json::parse(out.substr(0, cut), nullptr, false);
    if (answer.is_discarded()) answer = Json::object();
    answer["http_status"] = std::atoi(out.c_str() + cut + 1);
    return answer;
  }
  Json state() const { return call("GET", "/api/cloud/state"); }
  // The state's name, and for a trust state its error ("trust forgotten").
  std::string shown() const {
    const Json s = state();
    std::string name = s.value("state", "");
    if (name == "trust") name += " " + s.value("trust_error", "");
    if (name == "logged_out") name += " " + s.value("reason", "");
    return name;
  }
  std::string self_id() const {
    for (const auto& d : state().value("devices", Json::array())) {
      if (d.value("self", false)) return d.value("id", "");
    }
    return {};
  }
};

class WebDevicesTest : public ActorRelayTest {
 protected:
  WebDevicesTest() { start_relay(); }

  WebDevice device(const std::string& home, const std::string& host, const std::string& general = {}) {
    auto& program = start_corvane(token_for("acme"), test::kOneProfileConfig, home, host, general);
    WebDevice d;
    d.program = &program;
    d.base = "http://127.0.0.1:" + std::to_string(e2e::banner_port(program.err()).value_or(0));
    d.cookie = "Cookie: corvane_token=" + e2e::kept_user_token((dir_.path() / home).string());
    return d;
  }

  void expect_state(const WebDevice& d, const std::string& want) {
    EXPECT_TRUE(test::eventually([&] { return d.shown() == want; }, 60s))
        << "still " << d.state().dump() << ", waiting for " << want << "\n"
        << d.program->err();
  }

  // The browser's sign-in: the relay's page for `account` sends it back to
  // the device's loopback callback.
  void sign_in(const WebDevice& d, const std::string& account) {
    const Json login = d.call("POST", "/api/cloud/login");
    ASSERT_EQ(login.value("http_status", 0), 200) << login.dump();
    const std::string page = login.value("auth_url", "") + "&account=" + account;
    const std::string callback = curl({"-o", "/dev/null", "-w", "%{redirect_url}", page}).out;
    ASSERT_TRUE(callback.starts_with("http://127.0.0.1:")) << callback;
    EXPECT_EQ(curl({callback}).out, "You can close this tab.");
  }

  // `member` approves the one request it lists; its device id.
  std::string approve_the_request(const WebDevice& member) {
    Json rows;
    EXPECT_TRUE(test::eventually(
        [&] {
          rows = member.state().value("requests", Json::array());
          return rows.size() == 1;
        },
        60s))
        << member.state().dump();
    if (rows.size() != 1) return {};
    const Json body{{"letter_id", rows[0].value("letter_id", "")}};
    const Json approved = member.call("POST", "/api/cloud/enroll/approve", body.dump());
    EXPECT_EQ(approved.value("http_status", 0), 200) << approved.dump();
    return rows[0].value("device_id", "");
  }
};

// Two built programs of one account: the second signs out and in again
// and rejoins as a new device without a restart; with the relay down it
// still signs out; and a relay that forgot the account refuses the hello
// of a device holding the chain, which then shows the trust problem with
// a working sign-out instead of dialling for ever.
TEST_F(WebDevicesTest, SignOutWorksInEveryStateAndASignInRejoinsWithoutARestart) {
  const WebDevice desk = device("one", "desk");
  expect_state(desk, "pending");
  ASSERT_EQ(desk.call("POST", "/api/cloud/genesis").value("http_status", 0), 200);
  expect_state(desk, "active");
  const WebDevice phone = device("two", "phone");
  const std::string first_id = approve_the_request(desk);
  expect_state(phone, "active");
  EXPECT_EQ(phone.self_id(), first_id);

  // Signed out, it leaves the account; signed in again it asks anew, as
  // another device, and is approved.
  const Json out = phone.call("POST", "/api/cloud/logout");
  EXPECT_EQ(out.value("http_status", 0), 200) << out.dump();
  expect_state(phone, "logged_out signed_out");
  sign_in(phone, "acme");
  expect_state(phone, "pending");
  const std::string second_id = approve_the_request(desk);
  EXPECT_NE(second_id, first_id);
  expect_state(phone, "active");
  EXPECT_EQ(phone.self_id(), second_id);
  EXPECT_EQ(desk.state()["devices"].size(), 2u) << desk.state().dump();

  // With the relay gone the phone keeps connecting; a sign-out still works.
  relay_process_->signal(SIGKILL);
  (void)relay_process_->wait(20s);
  expect_state(phone, "connecting");
  const Json offline = phone.call("POST", "/api/cloud/logout");
  EXPECT_EQ(offline.value("http_status", 0), 200) << offline.dump();
  expect_state(phone, "logged_out signed_out");

  // A relay started afresh knows neither the account nor its tokens: the
  // desk is told to sign in, and signed in it holds a chain the relay
  // does not know.
  start_relay(port_);
  expect_state(desk, "logged_out expired");
  sign_in(desk, "acme");
  expect_state(desk, "trust forgotten");
  EXPECT_EQ(desk.call("POST", "/api/cloud/logout").value("http_status", 0), 200);
  expect_state(desk, "logged_out signed_out");
  // Signed in again, it may start the account anew.
  sign_in(desk, "acme");
  expect_state(desk, "pending");
  EXPECT_TRUE(desk.state().value("empty_account", false)) << desk.state().dump();
}

// Two built programs of one account, the desk uploading to the phone
// through its "/r/". The phone refuses a type from the request's head and
// answers before reading the body: a hundred such refusals come back whole,
// and one of 8 MB too, without waiting for credit the phone will not give
// (its answer goes first, then a reset that stops the rest). A body past
// the phone's 1 MiB limit without a declared length comes back with the
// phone's reason.
TEST_F(WebDevicesTest, EarlyRefusalsOverTheCloudArriveWholeAndAFailedUploadSaysWhy) {
  const WebDevice desk = device("one", "desk");
  expect_state(desk, "pending");
  ASSERT_EQ(desk.call("POST", "/api/cloud/genesis").value("http_status", 0), 200);
  expect_state(desk, "active");
  const WebDevice phone = device("two", "phone", "  uploads:\n    max_file_mb: 1\n");
  approve_the_request(desk);
  expect_state(phone, "active");

  const auto write = [&](const std::string& name, std::size_t n) {
    const auto path = dir_.path() / name;
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  };
  const std::string page = write("page.html", 3000), big = write("big.html", 8u << 20),
                    over = write("over.bin", 2u << 20);
  const std::string target =
      desk.base + "/r/work@phone/api/uploads?convo=" + util::Uuid::new_v4().to_string() + "&name=f";
  struct Upload {
    int exit = -1;
    long status = 0;
    std::string body;
  };
  const auto upload = [&](const std::string& file, std::vector<std::string> headers) {
    const auto got = dir_.path() / "answer.bin";
    std::filesystem::remove(got);
    std::vector<std::string> args{"-s",      "--max-time",   "30", "-o",        got.string(),
                                  "-w",      "%{http_code}", "-H", desk.cookie, "--data-binary",
                                  "@" + file};
    for (auto& h : headers) args.insert(args.end(), {"-H", h});
    args.push_back(target);
    const auto ran = e2e::run_program("/usr/bin/curl", args, {}, "/", 40s);
    Upload u{ran.status, std::atol(ran.out.c_str()), {}};
    std::ifstream in(got, std::ios::binary);
    u.body.assign(std::istreambuf_iterator<char>(in), {});
    return u;
  };
  const std::string wrong_type = R"({"error":"Content-Type must be application/octet-stream"})";
  // The phone serves the desk once the relay has told it of the desk.
  Upload first;
  EXPECT_TRUE(test::eventually(
      [&] {
        first = upload(page, {"Content-Type: text/html"});
        return first.status == 415;
      },
      30s))
      << first.status << " " << first.body << desk.program->err();
  int whole = 0;
  for (int i = 0; i < 100; ++i) {
    const auto u = upload(page, {"Content-Type: text/html"});
    if (u.exit == 0 && u.status == 415 && u.body == wrong_type) {
      ++whole;
    } else {
      ADD_FAILURE() << "refusal " << i << ": curl " << u.exit << ", " << u.status << " " << u.body;
    }
  }
  EXPECT_EQ(whole, 100) << desk.program->err() << phone.program->err();
  // Without a length, so that the phone's limit does not refuse it first.
  const auto large = upload(big, {"Content-Type: text/html", "Transfer-Encoding: chunked"});
  EXPECT_EQ(large.status, 415) << large.body << desk.program->err();
  EXPECT_EQ(large.body, wrong_type);

  const auto cut = upload(over, {"Content-Type: application/octet-stream", "Transfer-Encoding: chunked"});
  EXPECT_EQ(cut.status, 413) << cut.body << phone.program->err();
  EXPECT_EQ(cut.body, R"({"error":"upload exceeds the configured max_file_mb"})");
  // The desk's uploads still go through afterwards.
  const auto stored = upload(page, {"Content-Type: application/octet-stream"});
  EXPECT_EQ(stored.status, 200) << stored.body;
}

}  // namespace
}  // namespace corvane::cloud
