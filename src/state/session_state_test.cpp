/*
 * Checks when a change to the session's state reaches subscribers, how it counts in the revision,
 * and what the snapshots carry. The tests share one pattern: subscribe, drain the queue's first
 * item (the current state), change something through a part of the manager, then drain again and
 * count what came. Since subscribing itself queues a snapshot, a test that skips the first drain
 * counts one more. The last two tests look at the content of the state: the context settings, the
 * upload limits and the selection that goes into a saved conversation.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/settings/provider_kinds.h"
#include "state/state_manager.h"
#include "state/state_test_fixture.h"

namespace corvane::state {
namespace {

using test::drain;

class StatePublicationTest : public test::StateTest {};

TEST_F(StatePublicationTest, ASubscriberWithSixtyFourUnreadSnapshotsIsDroppedAndTheOthersGoOn) {
  auto slow = manager_->session().subscribe();  // never reads until the end
  auto fast = manager_->session().subscribe();
  std::vector<std::uint64_t> fast_counts;
  // Records the count in each snapshot, so a lost, repeated or reordered one shows up in the
  // sequence.
  auto take_fast = [&] {
    for (const auto& s : drain(fast)) fast_counts.push_back(s->pending_input_count);
  };
  // Takes the first state, count 0, before any change.
  take_fast();
  // Draining after each step keeps the fast queue near empty while the slow one fills to its 64
  // places.
  for (int i = 0; i < 63; ++i) {
    manager_->facts().increment_pending_input();
    take_fast();
  }
  // 64 snapshots wait for the slow one now: its first and 63 publications.
  manager_->facts().increment_pending_input();  // the 65th finds its queue full
  take_fast();
  // Publications after the drop must still reach the fast subscriber.
  for (int i = 0; i < 5; ++i) {
    manager_->facts().increment_pending_input();
    take_fast();
  }

  // 1 first state + 63 + 1 + 5 increments = 70 snapshots, with counts 0 to 69 in order.
  ASSERT_EQ(fast_counts.size(), 70u);
  for (std::size_t i = 0; i < fast_counts.size(); ++i) EXPECT_EQ(fast_counts[i], i);

  const auto slow_got = drain(slow);
  ASSERT_EQ(slow_got.size(), 64u);
  // The first state has count 0, so the 64th snapshot has 63; the one with 64 was refused.
  EXPECT_EQ(slow_got.back()->pending_input_count, 63u);
  // Closed rather than empty: dropping the subscriber destroyed its sender, and what was queued
  // could still be read.
  EXPECT_EQ(slow.try_receive().error(), runtime::TryReceiveError::Closed);
}

TEST_F(StatePublicationTest, AnAbandonedSubscriberIsDroppedAtTheNextPublication) {
  auto kept = manager_->session().subscribe();
  { auto gone = manager_->session().subscribe(); }
  // This publication finds the receiver gone and removes its sender; the next one goes to the kept
  // queue alone.
  manager_->facts().set_status("one");
  manager_->facts().set_status("two");
  const auto got = drain(kept);
  // The first state, "one" and "two": the dropped neighbour costs the kept subscriber nothing.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2]->status_message, "two");
}

TEST_F(StatePublicationTest, RevisionRules) {
  struct Case {
    const char* name;
    std::function<void(StateManager&)> op;
    // The two numbers differ where a change is counted but not sent: set_welcome adds a revision
    // and delivers no snapshot.
    std::uint64_t revisions;  // added by op
    std::size_t delivered;    // snapshots a subscriber receives
  };
  ui::WelcomeState welcome;
  welcome.cwd = "/work";
  welcome.model = "m";
  const Case cases[] = {
      {"set_status", [](StateManager& m) { m.facts().set_status("busy"); }, 1, 1},
      {"decrement at zero", [](StateManager& m) { m.facts().decrement_pending_input(); }, 1, 1},
      {"set_final_broadcast", [](StateManager& m) { m.facts().set_final_broadcast(true); }, 0, 0},
      {"set_welcome", [&](StateManager& m) { m.facts().set_welcome(welcome); }, 1, 0},
      {"update_welcome_cwd without a panel", [](StateManager& m) { m.facts().update_welcome_cwd("/x"); }, 0, 0},
      {"update_welcome_cwd, same path",
       [&](StateManager& m) {
         // Puts a panel in place first, which accounts for the one revision; the update with an
         // equal path adds none.
         m.facts().set_welcome(welcome);
         m.facts().update_welcome_cwd("/work");
       },
       1, 0},
      {"update_welcome_cwd, new path",
       [&](StateManager& m) {
         // One revision from set_welcome and one from the update, whose single snapshot carries
         // the new panel.
         m.facts().set_welcome(welcome);
         m.facts().update_welcome_cwd("/other");
       },
       2, 1},
      {"update_welcome_for_model, unchanged",
       [&](StateManager& m) {
         m.facts().set_welcome(welcome);
         // Repeats the panel's values: "m" was set above, the other three are what a fresh
         // WelcomeState holds.
         m.facts().update_welcome_for_model("", "m", 0, false);
       },
       1, 0},
      {"set_provider_kind", [](StateManager& m) { m.turns().set_provider_kind(config::ProviderType::Ollama); }, 0, 0},
      {"set_display_reasoning", [](StateManager& m) { m.session().set_display_reasoning(true); }, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager for each case, so revisions count from 0 and no panel is left over from the
    // case before.
    auto manager = make_manager(nullptr);
    auto rx = manager->session().subscribe();
    EXPECT_EQ(manager->session().revision(), 0u);  // subscribing publishes nothing
    // Empties the queue, so the drain after the operation counts its snapshots alone.
    ASSERT_EQ(drain(rx).size(), 1u);               // but delivers the current state
    c.op(*manager);
    EXPECT_EQ(manager->session().revision(), c.revisions);
    EXPECT_EQ(drain(rx).size(), c.delivered);
  }
}

TEST_F(StatePublicationTest, UnpublishedFactsRideWithTheNextPublication) {
  auto rx = manager_->session().subscribe();
  drain(rx);
  ui::WelcomeState welcome;
  welcome.model = "m";
  manager_->facts().set_final_broadcast(true);
  manager_->facts().set_welcome(welcome);
  EXPECT_TRUE(drain(rx).empty());
  // An unrelated change that publishes; it has to bring the two waiting facts along.
  manager_->facts().set_command_running(true);
  const auto got = drain(rx);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0]->is_final);
  EXPECT_EQ(got[0]->welcome, welcome);
  EXPECT_TRUE(got[0]->command_running);
}

TEST_F(StatePublicationTest, ChangesUnderAHoldArePublishedOnceWhenTheLastHoldEnds) {
  auto rx = manager_->session().subscribe();
  drain(rx);
  {
    const auto outer = manager_->session().hold_publications();
    manager_->facts().increment_pending_input();
    {
      auto inner = manager_->session().hold_publications();
      // The move leaves the first hold with a null session. If both released, the count would go
      // from 2 to 0 and the changes would go out while the outer hold still lives.
      auto moved = std::move(inner);  // a moved-from hold releases nothing
      manager_->chat().add_user_message("hello");
      // At the end of this block one hold remains, so the message and the count stay back.
      manager_->facts().decrement_pending_input();
    }
    // Another subscriber starts from the state as it is, held changes included.
    auto late = manager_->session().subscribe();
    const auto first = drain(late);
    ASSERT_EQ(first.size(), 1u);
    // subscribe() copies the live state, which already has the message.
    EXPECT_EQ(first[0]->chat.messages.size(), 1u);
    manager_->facts().set_status("busy");
    EXPECT_TRUE(drain(rx).empty());
  }
  const auto got = drain(rx);
  // Four changes, by two parts of the manager, arrive as one snapshot.
  ASSERT_EQ(got.size(), 1u);
  // One up and one down; the step through 1 was never sent.
  EXPECT_EQ(got[0]->pending_input_count, 0u);
  EXPECT_EQ(got[0]->status_message, "busy");
  ASSERT_EQ(got[0]->chat.messages.size(), 1u);
  EXPECT_EQ(got[0]->chat.messages[0].content, "hello");

  // A hold with no change publishes nothing; after it, each change is its own state.
  { const auto idle = manager_->session().hold_publications(); }
  // The earlier release cleared the mark of a waiting change, so this hold has nothing to publish.
  EXPECT_TRUE(drain(rx).empty());
  manager_->facts().set_status("one");
  manager_->facts().set_status("two");
  EXPECT_EQ(drain(rx).size(), 2u);
}

TEST_F(StatePublicationTest, FiguresShownUnpublishedGoOutWithTheNextChangeAndAreNotPublishedAgain) {
  auto rx = manager_->session().subscribe();
  drain(rx);
  {
    // The figures are edited under their own mutex, and the block ends that lock before the calls
    // below.
    std::lock_guard lock(manager_->stats().shared()->mu);
    manager_->stats().shared()->stats.add_request(kOrchestratorLane, 40, 8, 0, 0.0);
  }
  manager_->stats().show_stats_unpublished();
  EXPECT_TRUE(drain(rx).empty());
  manager_->stats().sync_stats_to_ui_if_changed();  // what the state shows already
  EXPECT_TRUE(drain(rx).empty());
  // Any publishing change will do; the figures ride in its snapshot.
  manager_->chat().push_assistant({}, "answer", {});
  auto got = drain(rx);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->stats.total_input_tokens, 40u);
  EXPECT_EQ(got[0]->stats.total_output_tokens, 8u);
  // The request was on the orchestrator's lane, so its 40 input tokens are also the context size.
  EXPECT_EQ(got[0]->context.current_usage, 40u);

  {
    std::lock_guard lock(manager_->stats().shared()->mu);
    manager_->stats().shared()->stats.add_request(kOrchestratorLane, 50, 2, 0, 0.0);
  }
  // This time the figures differ from those shown, so the call publishes by itself.
  manager_->stats().sync_stats_to_ui_if_changed();
  got = drain(rx);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->stats.total_api_calls, 2u);
}

TEST_F(StatePublicationTest, ThinkingReachesSubscribersOnlyWithDisplayReasoning) {
  auto rx = manager_->session().subscribe();
  manager_->chat().begin_response({storage::ThinkingBlock::thinking("plan", "sig")});
  manager_->chat().push_assistant({}, "answer", {});
  // Flips the switch between two publications; it sends nothing on its own.
  manager_->session().set_display_reasoning(true);
  manager_->facts().set_status("later");

  const auto got = drain(rx);
  // The first state, the answer and the status. The second was made with the switch off, the third
  // with it on.
  ASSERT_EQ(got.size(), 3u);
  // The rows keep their blocks; what a subscriber writes shows them only
  // from the switch on.
  const auto written = [](const ui::AppState& s) { return ui::write_app_state(s).value_or("unwritable"); };
  EXPECT_FALSE(got[1]->chat.messages.thinking_shown());
  EXPECT_EQ(written(*got[1]).find(R"("thinking")"), std::string::npos) << written(*got[1]);
  EXPECT_TRUE(got[2]->chat.messages.thinking_shown());
  EXPECT_NE(written(*got[2]).find(R"("thinking":[{"text":"plan"}])"), std::string::npos) << written(*got[2]);
  // The session's own state kept the block throughout; the switch acts on published copies.
  EXPECT_EQ(manager_->session().get_state().chat.messages.at(0).thinking.size(), 1u);
}

TEST_F(StatePublicationTest, ContextSettingsAndUploadLimitsAreShown) {
  auto manager = [&] {
    StateManager::Options options;
    options.uploads = UploadStore{dir_ / "uploads", config::UploadsConfig{7, 3}};
    options.clock = &clock_;
    return StateManager::create(std::move(options));
  }();
  EXPECT_EQ(manager->session().get_state().upload_limits, (config::UploadsConfig{7, 3}));

  auto rx = manager->session().subscribe();
  drain(rx);
  ContextManager context;
  context.window_size = 200000;
  context.settings.threshold = 0.5;
  context.settings.enabled = false;
  // Passed by value, so the local context is still whole for the comparison at the end.
  manager->facts().init_context_manager(context);
  const auto got = drain(rx);
  // The figures are edited unpublished and followed by one publish(), hence a single snapshot.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->context.window_size, 200000u);
  EXPECT_EQ(got[0]->context.compaction_threshold, 0.5);
  EXPECT_FALSE(got[0]->context.compaction_enabled);
  EXPECT_EQ(manager->facts().context_manager(), context);
}

TEST_F(StatePublicationTest, SelectionGoesIntoTheCurrentConversationAndItsNextSave) {
  manager_->conversations().set_selection(config::Selection{"work", "", {}});  // no conversation yet: only shown
  EXPECT_EQ(manager_->session().get_state().selection.profile, "work");

  manager_->conversations().create_conversation("c", "anthropic", "claude", "/w");
  auto created = manager_->conversations().get_current_conversation();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->profile, "work");
  EXPECT_EQ(created->agent, std::nullopt);  // an empty agent is not stored
  EXPECT_EQ(manager_->session().get_state().history_epoch, created->history_epoch);
  EXPECT_EQ(manager_->session().get_state().conversation->id, created->id.to_string());

  manager_->conversations().set_selection(config::Selection{"home", "coder", {{"researcher", "fast"}}});
  // A selection changes the conversation in memory; no file exists yet.
  EXPECT_FALSE(storage_->exists(created->id));  // not saved by itself
  // The message brings the save, which must carry the selection made before it: "home" instead of
  // "work".
  manager_->chat().add_user_message("hi");
  auto file = stored();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->profile, "home");
  EXPECT_EQ(file->agent, "coder");
  EXPECT_EQ(file->subagent_models.at("researcher"), "fast");
}

}  // namespace
}  // namespace corvane::state
