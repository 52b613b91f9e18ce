#include "webserver/registry.h"

#include <gtest/gtest.h>

#include "webserver/web_test_support.h"

namespace corvane::webserver {
namespace {

using namespace std::chrono_literals;

class RegistryTest : public testing::Test {
 protected:
  test::FakeSessions fakes_;
  SessionRegistry registry_{fakes_.factory()};
};

TEST_F(RegistryTest, SocketsOnOneConversationShareItsSession) {
  auto first = registry_.attach(std::nullopt);
  ASSERT_TRUE(first);
  const util::Uuid id = (*first)->session.id;
  auto second = registry_.attach(id);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*first)->sockets.load(), 2u);
  // Without a conversation every attach makes a new session.
  auto third = registry_.attach(std::nullopt);
  EXPECT_NE(third->get(), first->get());
  EXPECT_EQ(registry_.size(), 2u);
  registry_.detach(*first);
  registry_.detach(*second);
  EXPECT_EQ((*first)->sockets.load(), 0u);
  EXPECT_EQ(registry_.active_ids(), (std::set<util::Uuid>{id, (*third)->session.id}));
}

TEST_F(RegistryTest, AConversationIsOpenedInOneSessionOnly) {
  auto registry = std::make_shared<SessionRegistry>(fakes_.factory());
  auto a = *registry->attach(std::nullopt);
  auto b = *registry->attach(std::nullopt);
  const util::Uuid a_id = a->session.id;
  const auto* a_state = a->session.state.get();
  const auto* b_state = b->session.state.get();
  // Live in a: b may not open it; a may open its own again.
  auto refused = registry->open_for(b_state, a_id);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("live in another session"), std::string::npos) << refused.error();
  EXPECT_TRUE(registry->open_for(a_state, a_id));
  // While b holds a stored conversation it is opening, it is b's: a may
  // not take it and a socket asking for it joins b.
  const util::Uuid stored = util::Uuid::new_v4();
  auto hold = registry->open_for(b_state, stored);
  ASSERT_TRUE(hold);
  EXPECT_FALSE(registry->open_for(a_state, stored));
  auto joined = registry->attach(stored);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->get(), b.get());
  registry->detach(*joined);
  // Released (b never showed it, say the load failed): free again.
  hold->reset();
  EXPECT_TRUE(registry->open_for(a_state, stored));
}

TEST_F(RegistryTest, AFailedAssemblyRegistersNothing) {
  fakes_.fail = true;
  auto r = registry_.attach(util::Uuid::new_v4());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot load");
  EXPECT_EQ(registry_.size(), 0u);
}

TEST_F(RegistryTest, KillEndsOnlyAnIdleLiveSession) {
  EXPECT_EQ(registry_.kill(util::Uuid::new_v4()), KillOutcome::NotLive);
  auto entry = *registry_.attach(std::nullopt);
  const auto id = entry->session.id;
  entry->session.state->turns().set_running(true);
  EXPECT_EQ(registry_.kill(id), KillOutcome::Running);
  EXPECT_EQ(registry_.running_ids(), std::set<util::Uuid>{id});
  EXPECT_TRUE(fakes_.sent_to(entry->session.state).empty());
  entry->session.state->turns().set_running(false);
  EXPECT_EQ(registry_.kill(id), KillOutcome::Killed);  // even with a socket attached
  EXPECT_EQ(fakes_.sent_to(entry->session.state), std::vector<ui::UiAction>{test::kExit});
  EXPECT_TRUE(registry_.active_ids().empty());
  // While the killed session still has a holder, its conversation is not
  // opened a second time.
  auto again = registry_.attach(id);
  EXPECT_FALSE(again);
  registry_.detach(entry);
  entry.reset();
  EXPECT_TRUE(registry_.attach(id));
}

TEST_F(RegistryTest, ASessionIsFoundUnderTheConversationItShowsNow) {
  auto moved = *registry_.attach(std::nullopt);
  const auto a = moved->session.id;
  moved->session.state->conversations().create_conversation("b", "or", "claude", "/tmp");
  const auto b = *moved->session.state->conversations().get_current_conversation_id();
  EXPECT_EQ(registry_.active_ids(), std::set<util::Uuid>{b});
  EXPECT_EQ(registry_.kill(a), KillOutcome::NotLive);
  EXPECT_EQ(registry_.cwd_of(b), std::filesystem::path("/tmp"));
  EXPECT_EQ(registry_.cwd_of(a), std::nullopt);
  // A new attach for A makes a session of its own; the moved one stays
  // registered, so B is still found there and never opened twice.
  auto fresh = *registry_.attach(a);
  EXPECT_NE(fresh.get(), moved.get());
  EXPECT_EQ(registry_.attach(b)->get(), moved.get());
  EXPECT_EQ(registry_.size(), 2u);
  // Detaching goes to the very entry attached to.
  registry_.detach(moved);
  EXPECT_EQ(moved->sockets.load(), 1u);
  EXPECT_EQ(fresh->sockets.load(), 1u);
}

TEST_F(RegistryTest, ReaperEndsSessionsIdleForTheWholeTtl) {
  auto idle = *registry_.attach(std::nullopt);
  auto working = *registry_.attach(std::nullopt);
  auto watched = *registry_.attach(std::nullopt);
  registry_.detach(idle);
  registry_.detach(working);
  working->session.state->turns().set_running(true);
  const auto t0 = std::chrono::steady_clock::now();
  registry_.reap(600s, t0);         // first sighting of `idle`
  registry_.reap(600s, t0 + 599s);  // not yet
  EXPECT_EQ(registry_.size(), 3u);
  registry_.reap(600s, t0 + 600s);  // exactly the ttl reaps
  EXPECT_EQ(registry_.size(), 2u);
  EXPECT_EQ(fakes_.sent_to(idle->session.state), std::vector<ui::UiAction>{test::kExit});
  // A busy moment starts the wait again.
  working->session.state->turns().set_running(false);
  registry_.reap(600s, t0 + 1000s);
  registry_.detach(watched);
  registry_.reap(600s, t0 + 1300s);
  EXPECT_EQ(registry_.size(), 2u);
  registry_.reap(600s, t0 + 1600s);  // `working` idle since 1000
  EXPECT_EQ(registry_.size(), 1u);
  registry_.reap(600s, t0 + 1900s);  // `watched` idle since 1300
  EXPECT_EQ(registry_.size(), 0u);
  EXPECT_TRUE(registry_.active_ids().empty());
  EXPECT_TRUE(registry_.running_ids().empty());
}

}  // namespace
}  // namespace corvane::webserver
