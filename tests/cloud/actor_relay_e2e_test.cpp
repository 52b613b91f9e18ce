// The cloud actor against the test relay as a process of its own: real
// WebSocket dials with a token got through the relay's sign-in (curl),
// the relay's chain set through its test routes, faults turned on there,
// and the relay killed and started again. The back-off and the start's
// time limit run on a manual clock; the network runs in real time.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "../boot/fresh_home.h"
#include "../boot/run_program.h"
#include "../web/live_program.h"
#include "cloud/cloud_test_support.h"
#include "cloud/link.h"
#include "cloud/protocol/test_devices.h"
#include "cloud/relay_ws.h"
#include "runtime/manual_clock.h"
#include "runtime/test_runtime.h"
#include "runtime/task.h"
#include "runtime/timeout.h"
#include "testing/process_probe.h"
#include "testing/config_texts.h"
#include "testing/temp_dir.h"

namespace corvane::cloud {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::describe;
using testing::drive;
using testing::MemoryStore;
using testing::ScriptedRelay;

// A PKCE verifier and its S256 challenge (RFC 7636, appendix B).
constexpr std::string_view kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
constexpr std::uint8_t kSeedByte = 11;

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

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
    static const std::regex kUrl(R"(listening on (https?://127\.0\.0\.1:(\d+)))");
    std::smatch m;
    ASSERT_TRUE(test::eventually(
        [&] {
          const std::string out = relay_process_->out();
          if (!std::regex_search(out, m, kUrl)) return false;
          url_ = m[1].str();
          port_ = static_cast<std::uint16_t>(std::stoi(m[2].str()));
          return true;
        },
        20s))
        << relay_process_->err();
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
    config::CloudConfig config{*config::parse_endpoint(url_, ca, "relay", "relay's"), dir_.path() / "cloud", "laptop",
                               1};
    auto http = std::make_shared<RelayHttp>(config.endpoint, net::Timeouts{});
    dialer_ = std::make_shared<ScriptedRelay>(clock_, std::make_shared<WsRelayDialer>(http));
    HandleOptions o;
    o.relay = http;
    o.actor.clock = &clock_;
    o.actor.rng = &rng_;
    o.actor.dialer = dialer_;
    return spawn_inner(rt_.executor(), std::move(config), store_, {}, std::move(o));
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

  void pass_backoff(const CloudHandle& handle) { drive(rt_, testing::pass_backoff(handle, clock_, *dialer_)); }

  test::TempDir dir_;
  runtime::ManualClock clock_;
  testing::AllOnes rng_;
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  std::shared_ptr<ScriptedRelay> dialer_;
  std::optional<e2e::LiveProgram> relay_process_;
  std::vector<std::string> curl_tls_;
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

  auto ex = rt_.executor();
  InboundStreamHandler handler = [ex](const DeviceId&, const stream::Op& op, std::shared_ptr<CloudStream> s) {
    const std::vector<ProfileInfo> listed{{"work", "teal"}};
    (void)runtime::spawn(ex, testing::answer_streams(op, std::move(s), listed));
  };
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

  drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto opened = co_await laptop.open(desk.id, stream::op::Attach{});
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
    auto profiles = co_await laptop.profiles(desk.id);
    EXPECT_TRUE(profiles && *profiles == (std::vector<ProfileInfo>{{"work", "teal"}}));
  }());

  // Both sides open a new stream at the same moment.
  auto from_laptop = runtime::spawn(ex, laptop.open(desk.id, stream::op::Attach{}));
  auto from_desk = runtime::spawn(ex, desk_handle.open(me_.id, stream::op::Attach{}));
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    for (auto* task : {&from_laptop, &from_desk}) {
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

// The assembled program: `corvane` in web mode with general.cloud and a
// stored relay token connects to the relay as a new device (it makes and
// stores its seed first), and keeps the socket while it runs.
TEST_F(ActorRelayTest, TheWebServerStartsCloudModeAndConnects) {
  start_relay();
  const std::string token = token_for("acme");
  ASSERT_FALSE(token.empty());

  const std::filesystem::path home = dir_.path() / "home";
  auto env = e2e::fresh_home_env(home);
  env["CORVANE_NO_OPEN"] = "1";
  const auto config = home / "config" / "corvane" / "config.yaml";
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << test::kOneProfileConfig << "general:\n  cloud:\n    relay: \"" << url_ << "/\"\n";
  // No keyring in this environment: the owner-only secrets file, keyed by
  // the relay's origin, holds the token.
  const auto cloud_dir = home / "data" / "corvane" / "cloud";
  std::filesystem::create_directories(cloud_dir);
  const auto secrets = cloud_dir / "secrets.json";
  std::ofstream(secrets) << Json{{url_, Json{{"token", token}}}}.dump();
  std::filesystem::permissions(secrets, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  e2e::LiveProgram corvane(CORVANE_BIN, {"--bind", "127.0.0.1:0"}, env, (home / "work").string());
  ASSERT_TRUE(corvane.wait_for_err("(Ctrl+C to quit)")) << corvane.err();
  EXPECT_TRUE(test::eventually(
      [&] {
        const auto state = Json::parse(curl({url_ + "/_test/state"}).out, nullptr, false);
        return state.is_object() && state["accounts"]["acme"]["sockets"].size() == 1;
      },
      30s))
      << corvane.err() << relay_process_->err();
  std::ifstream in(secrets);
  const auto stored = Json::parse(in, nullptr, false);
  EXPECT_TRUE(stored[url_].contains("seed_b64")) << stored.dump();
  EXPECT_EQ(stored[url_].value("token", ""), token);
  corvane.signal(SIGTERM);
  EXPECT_EQ(corvane.wait(20s), 0) << corvane.err();
}

}  // namespace
}  // namespace corvane::cloud
