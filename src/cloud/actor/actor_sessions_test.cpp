// The actor's device sessions over its relay connection: the test plays
// the relay and, behind it, the other device (a session table of its own).
#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "cloud/actor/actor.h"
#include "cloud/actor/cloud_handle.h"
#include "cloud/actor/cloud_test_support.h"
#include "cloud/protocol/test_devices.h"
#include "cloud/sessions/sessions.h"
#include "runtime/manual_clock.h"
#include "runtime/race.h"
#include "runtime/task.h"
#include "runtime/test_runtime.h"
#include "testing/temp_dir.h"

namespace corvane::cloud {
namespace {

namespace msg = stream::msg;
using stream::StreamMsg;
using testing::RelayEnd;
using StreamPtr = std::shared_ptr<CloudStream>;

// The store's seed and `me_` are both made from this byte, so the identity the actor builds from
// its store is the device that signs the genesis below.
constexpr std::uint8_t kSeedByte = 7;

// The other device's relay: what its sessions send reaches the actor as
// coming from it.
class PeerHost final : public SessionHost {
 public:
  // Keeps a reference to `end`, which must outlive the host. The chain is moved in, and `chain()`
  // hands out a pointer into this object.
  PeerHost(RelayEnd& end, DeviceId self, chain::VerifiedChain chain)
      : end_(end), self_(self), chain_(std::move(chain)) {}
  runtime::Awaitable<void> send_pipe(const DeviceId&, std::vector<std::uint8_t> bytes) override {
    // The addressee is ignored because the actor is the one device at the far end. A Pipe going to
    // the actor names its sender, hence `self_`.
    end_.send(FromRelay{from_relay::Pipe{self_, std::move(bytes)}});
    co_return;
  }
  [[nodiscard]] const chain::VerifiedChain* chain() const override { return &chain_; }
  runtime::Awaitable<std::optional<std::vector<ChainEntry>>> fetch_entries(std::uint64_t) override {
    co_return std::nullopt;
  }
  void adopt_chain(std::vector<ChainEntry>, chain::VerifiedChain) override {}
  void published() override {}

 private:
  RelayEnd& end_;
  DeviceId self_;
  chain::VerifiedChain chain_;
};

// The other device: what the actor sends through the relay goes to its
// sessions; it echoes attach records and lists two profiles.
runtime::Awaitable<void> play_peer(RelayEnd& end, Sessions& sessions, PeerHost& host, DeviceId actor_id) {
  for (;;) {
    // Index 0 is an envelope from the actor. The other two results are work of the peer's own
    // sessions, which `on_event` must handle with `host` as the way out; without that branch the
    // peer could receive but its pending output and timers would be left standing.
    auto got = co_await runtime::race(end.next(), sessions.receive_out(), sessions.timers_due());
    if (got.index() != 0) {
      co_await sessions.on_event(host, Sessions::event_of(std::move(got)));
      continue;
    }
    auto envelope = std::get<0>(std::move(got));
    if (!envelope) co_return;
    if (auto* pipe = std::get_if<to_relay::Pipe>(&*envelope)) co_await sessions.on_pipe(host, actor_id, pipe->message);
  }
}

class ActorSessionsTest : public test::RuntimeTest {
 protected:
  ActorSessionsTest() : RuntimeTest(2) {
    Seed::Bytes b{};
    b.fill(kSeedByte);
    store_->seed = Seed(b);
    store_->token = SessionToken("t");
    // The genesis takes sequence 0 and the approval sequence 1. The approval has to be built on
    // the verified chain `c0`, so the order of these steps is fixed.
    entries_.push_back(testing::genesis_of(me_));
    const auto c0 = *chain::extend(nullptr, entries_, std::nullopt);
    entries_.push_back(testing::approval(c0, me_, peer_));
  }
  // The members below are destroyed before the base class and its runtime. Stopping the runtime
  // here ends the actor's tasks while the clock and relay they use still exist.
  ~ActorSessionsTest() override { rt_.shutdown(); }

  CloudHandle start() {
    HandleOptions o;
    o.actor.clock = &clock_;
    o.actor.rng = &rng_;
    o.actor.dialer = relay_;
    auto endpoint = *config::parse_endpoint("http://127.0.0.1:7823/", std::nullopt, "relay", "relay's");
    return spawn_inner(rt_.executor(), config::CloudConfig{endpoint, dir_.path(), "laptop", 1}, store_, {},
                       std::move(o));
  }

  // A member connection: the chain, the hello, the Welcome.
  runtime::Awaitable<RelayEnd> connect(const CloudHandle& handle) {
    auto end = co_await relay_->accept();
    end.send(from_relay::Challenge{Id32{1}});
    (void)co_await end.next();  // the chain fetch
    end.send(from_relay::Entries{entries_});
    (void)co_await end.next();  // the hello
    // Head 1 is the last of the two entries just served, so the actor has nothing to catch up on
    // and goes straight to Active.
    end.send(from_relay::Welcome{1, false});
    co_await testing::wait_for(handle, "Active 2 devices");
    co_return std::move(end);
  }

  test::TempDir dir_;
  runtime::ManualClock clock_;
  testing::AllOnes rng_;
  std::shared_ptr<testing::ScriptedRelay> relay_ = std::make_shared<testing::ScriptedRelay>(clock_);
  std::shared_ptr<testing::MemoryStore> store_ = std::make_shared<testing::MemoryStore>();
  const testing::Device me_ = testing::device(kSeedByte, "laptop");
  const testing::Device peer_ = testing::device(8, "desk");
  std::vector<ChainEntry> entries_;
};

TEST_F(ActorSessionsTest, AttachEchoAndProfilesWithAnotherDeviceThroughTheRelay) {
  auto handle = start();
  testing::drive(rt_, [&]() -> runtime::Awaitable<void> {
    auto end = co_await connect(handle);
    PeerHost host(end, peer_.id, *chain::extend(nullptr, entries_, std::nullopt));
    auto ex = rt_.executor();
    Sessions peer(peer_.id, peer_.keys.private_key, clock_, nullptr,
                  [ex](const DeviceId&, const stream::Op& op, StreamPtr s) {
                    const std::vector<ProfileInfo> listed{{"work", "teal"}, {"home", "red"}};
                    (void)runtime::spawn(ex, testing::answer_streams(op, std::move(s), listed));
                  });
    auto peer_task = runtime::spawn(ex, play_peer(end, peer, host, me_.id));

    auto opened = co_await handle.open(peer_.id, stream::op::Attach{});
    // gtest's ASSERT macros contain a plain `return`, which a coroutine may not have. Hence EXPECT
    // followed by an `if` before the result is used.
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    if (opened) {
      for (std::size_t size : {std::size_t{4096}, std::size_t{300000}, std::size_t{2097152}}) {
        std::string record(size, '\0');
        // Stepping by 31 moves five letters on at a time, modulo 26, so a shifted or reordered
        // chunk shows up. The size sets the first letter: 4096 starts at 'o', 300000 at 'm' and
        // 2097152 at 's', which keeps one echo from passing for another.
        for (std::size_t i = 0; i < size; ++i) record[i] = static_cast<char>('a' + (i * 31 + size) % 26);
        StreamMsg text = msg::Text{record};
        EXPECT_TRUE(co_await (*opened)->send(std::move(text)));
        auto back = co_await (*opened)->next();
        EXPECT_TRUE(back && std::holds_alternative<msg::Text>(*back) && std::get<msg::Text>(*back).text == record)
            << size;
      }
    }
    // A profile query's reply comes back whole (remote/ reads it).
    auto asked = co_await handle.open(peer_.id, stream::op::Profiles{});
    EXPECT_TRUE(asked) << (asked ? "" : asked.error().text());
    if (asked) {
      std::string body;
      std::uint16_t status = 0;
      // The body may come in several Data messages, so they are joined until End. A stream that
      // closes early also leaves the loop, and the comparisons below then fail.
      while (auto m = co_await (*asked)->next()) {
        if (const auto* head = std::get_if<msg::Head>(&*m)) status = head->status;
        if (const auto* data = std::get_if<msg::Data>(&*m)) body.append(data->bytes.begin(), data->bytes.end());
        if (std::holds_alternative<msg::End>(*m)) break;
      }
      EXPECT_EQ(status, 200);
      EXPECT_EQ(body, R"([{"name":"work","color":"teal"},{"name":"home","color":"red"}])");
    }

    // A device the chain does not hold starts nothing.
    const auto stranger = testing::device(9).id;
    auto refused = co_await handle.open(stranger, stream::op::List{});
    EXPECT_TRUE(!refused && refused.error().text() == "unknown device");

    // `play_peer` holds references to `end`, `peer` and `host`. It is aborted and joined before
    // these locals go out of scope.
    peer_task.abort();
    (void)co_await peer_task.join();
  }());
}

}  // namespace
}  // namespace corvane::cloud
