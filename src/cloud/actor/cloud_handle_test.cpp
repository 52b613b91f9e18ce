/*
 * Runs CloudHandle against a spawned actor whose dialer is a scripted relay, with the secret store
 * in memory and a clock moved by hand. The fixture owns these parts, and start() passes them to
 * spawn_inner. Two handles started in one test therefore share a store, which plays a restart of
 * the device. The cases follow a handle from its seed and first state through refused, answered
 * and timed-out commands to boot_cloud.
 */
#include "cloud/actor/cloud_handle.h"

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "cloud/actor/cloud_test_support.h"
#include "runtime/manual_clock.h"
#include "runtime/task.h"
#include "runtime/test_runtime.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::cloud {
namespace {

using namespace std::chrono_literals;

// Runs a test coroutine to its end; one that throws fails the test.
void drive(runtime::Runtime& rt, runtime::Awaitable<void> op) {
  auto r = rt.block_on(std::move(op));
  EXPECT_TRUE(r) << r.error().message;
}
using testing::MemoryStore;
using testing::ScriptedRelay;

class CloudHandleTest : public test::RuntimeTest {
 protected:
  // Members of this class are destroyed before the base's runtime, and the actor tasks hold a
  // plain pointer to clock_. The runtime is therefore shut down here, while the members still
  // exist.
  ~CloudHandleTest() override { rt_.shutdown(); }

  config::CloudConfig config() {
    return config::CloudConfig{*config::parse_endpoint("http://127.0.0.1:7823", std::nullopt, "relay", "relay's"),
                               dir_.path(), "laptop", 1};
  }
  HandleOptions options() {
    HandleOptions o;
    o.actor.clock = &clock_;
    // Setting the dialer keeps spawn_inner from making a WebSocket one. The HTTP relay is left
    // empty and is built from the endpoint in config().
    o.actor.dialer = relay_;
    return o;
  }
  CloudHandle start(HandleOptions o) { return spawn_inner(rt_.executor(), config(), store_, {}, std::move(o)); }
  CloudHandle start() { return start(options()); }

  test::TempDir dir_;
  runtime::ManualClock clock_;
  // Must be declared after clock_, to which it keeps a reference.
  std::shared_ptr<ScriptedRelay> relay_ = std::make_shared<ScriptedRelay>(clock_);
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
};

TEST_F(CloudHandleTest, NewSeedIsStoredAndReadBack) {
  auto first = start();
  ASSERT_TRUE(first.self_id());
  EXPECT_EQ(store_->seeds_stored, 1);
  ASSERT_TRUE(store_->seed);
  // The second start finds the stored seed, so the count stays at 1 and the same id is derived
  // from it.
  auto again = start();
  EXPECT_EQ(again.self_id(), first.self_id());
  EXPECT_EQ(store_->seeds_stored, 1);
}

TEST_F(CloudHandleTest, FirstStateFollowsTheToken) {
  auto without = start();
  // state() returns by value and get_if points into its argument, so the state needs a named
  // variable.
  const CloudState first = without.state();
  const auto* out = std::get_if<CloudState::LoggedOut>(&first.value);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->reason, LoggedOutReason::Never);

  store_->token = SessionToken("t");
  auto with = start();
  const CloudState second = with.state();
  const auto* connecting = std::get_if<CloudState::Connecting>(&second.value);
  ASSERT_TRUE(connecting);
  EXPECT_EQ(connecting->attempt, 0u);
  EXPECT_FALSE(connecting->last_error);
}

TEST_F(CloudHandleTest, UnreadableSeedLeavesAHandleWithoutActor) {
  test::LogCapture log("corvane::cloud=error");
  // The text passes through two layers: "keyring locked" becomes "identity: keyring locked" in
  // spawn_inner, and the error's text() then wraps it in SeedStoreError.
  store_->seed_error = "keyring locked";
  auto handle = start();
  EXPECT_FALSE(handle.self_id());
  const CloudState state = handle.state();
  const auto* t = std::get_if<CloudState::Trust>(&state.value);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->error.text(), "SeedStoreError(\"identity: keyring locked\")");
  EXPECT_EQ(log.matching("cloud identity unavailable").size(), 1u);

  // logout requires no state, so it gets past the check in exchange and meets the closed channel.
  auto logout = run(handle.logout());
  ASSERT_FALSE(logout);
  EXPECT_EQ(logout.error().text(), "the cloud actor stopped");
  EXPECT_EQ(run(handle.login_token(SessionToken("x"))).error().text(), "the cloud actor stopped");
  // The state check comes before anything is sent.
  auto open = run(handle.open(DeviceId{}, stream::op::Profiles{}));
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().text(), "cloud state is not active: Trust");
}

TEST_F(CloudHandleTest, CommandsWhileLoggedOut) {
  auto handle = start();
  // Refused by exchange itself, as genesis requires Pending. The retry below fails with the same
  // text, but from the actor.
  auto genesis = run(handle.genesis());
  ASSERT_FALSE(genesis);
  EXPECT_EQ(genesis.error().text(), "cloud state is not active: LoggedOut");
  auto retry = run(handle.retry_enroll());  // reaches the actor
  ASSERT_FALSE(retry);
  EXPECT_EQ(retry.error().text(), "cloud state is not active: LoggedOut");
  auto out = run(handle.logout());
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->revoked);
  // The store is wiped even though the device was logged out already.
  EXPECT_EQ(store_->wipe_count(), 1);
  EXPECT_EQ(std::get<CloudState::LoggedOut>(handle.state().value).reason, LoggedOutReason::Never);
}

TEST_F(CloudHandleTest, ACommandTheActorDoesNotTakeUpIsOffline) {
  store_->token = SessionToken("t");
  HandleOptions o = options();
  o.command_limit = 5s;
  auto handle = start(std::move(o));
  drive(rt_, [&]() -> runtime::Awaitable<void> {
    // `end` is kept although nothing uses it: dropping it would end the device's stream and let
    // the actor move on.
    auto end = co_await relay_->accept();  // a relay that says nothing: the actor waits in its start
    auto ex = co_await boost::asio::this_coro::executor;
    // Spawned as a task of its own so that this coroutine can move the clock while the command
    // waits.
    auto retry = runtime::spawn(ex, handle.retry_enroll());
    while (clock_.sleepers() < 2) co_await runtime::sleep(1ms);  // the start's bound and the command's
    // Both timers must be set before this step. One set afterwards would count its 5 s from the
    // new time and not run out.
    clock_.advance(5s);
    auto r = co_await retry.join();
    // `r` is the result of the join and `*r` that of the command, so the task must have ended
    // normally with an error inside.
    EXPECT_TRUE(r && !*r && r->error().text() == "device offline");
  }());
}

TEST_F(CloudHandleTest, BootCloud) {
  EXPECT_FALSE(boot_cloud(rt_.executor(), std::nullopt, dir_.path(), "desk", store_, {}, options()));
  {
    // The block limits the capture to the one call that is expected to log.
    test::LogCapture log("corvane::cloud=error");
    EXPECT_FALSE(boot_cloud(rt_.executor(), config::CloudDef{"ftp://relay", std::nullopt}, dir_.path(), "desk", store_,
                            {}, options()));
    EXPECT_EQ(log.matching("general.cloud failed to re-parse; Cloud Mode stays off").size(), 1u);
  }
  auto first = boot_cloud(rt_.executor(), config::CloudDef{"http://127.0.0.1:7823", std::nullopt}, dir_.path(), "desk",
                          store_, {}, options());
  ASSERT_TRUE(first);
  auto second = boot_cloud(rt_.executor(), config::CloudDef{"http://127.0.0.1:7823", std::nullopt}, dir_.path(), "desk",
                           store_, {}, options());
  ASSERT_TRUE(second);
  // Each call makes a handle of its own.
  first->set_login_error("denied");
  EXPECT_EQ(first->last_login_error(), "denied");
  EXPECT_FALSE(second->last_login_error());
}

}  // namespace
}  // namespace corvane::cloud
