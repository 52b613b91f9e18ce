/*
 * Drives the turn control through a state manager and checks what its callers can observe: the
 * outcome of each stop request, the published session state, copies of the cancellation token and
 * the notices on a broadcast channel. A turn is begun, stopped by one or two requests and then
 * ended by a separate call, because a stop by itself never clears the running flag. Manual clocks
 * let start times and timestamps be compared exactly, and the coroutines that receive notices
 * advance when the test polls its loop. The last test leaves turns aside and follows request
 * statistics into the UI state and the stored conversation.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "config/settings/provider_kinds.h"
#include "runtime/test_loop.h"
#include "state/state_manager.h"
#include "state/state_test_fixture.h"
#include "util/json/pull_reader.h"

namespace corvane::state {
namespace {

using namespace std::chrono_literals;
using test::drain;
using Kind = StopOutcome::Kind;

class StateTurnsTest : public test::StateTest {};

// Each case gets its own manager with a user turn already begun. In the first case, request 1
// finds stop_pending false and sets it (Deferred), request 2 finds it true and cancels the token
// (Stopped), and request 3 finds the token cancelled and changes nothing (NotRunning).
TEST_F(StateTurnsTest, StopRequests) {
  struct Case {
    const char* name;
    std::function<void(StateManager&)> setup;  // on a running turn
    std::vector<StopOutcome> outcomes;         // of successive requests
  };
  const StopOutcome deferred{Kind::Deferred, false};
  const StopOutcome stopped{Kind::Stopped, false};
  const StopOutcome not_running{Kind::NotRunning, false};
  // The guard ends its run when destroyed. Kept inside a setup function it would be gone before
  // the first request, no sub-agent would be shown, and the paused and pausing cases would defer
  // instead of stopping.
  std::optional<SubAgentRunGuard> run;  // the case's sub-agent run, kept through its requests
  // Builds a setup function that brings the run to the given state. The steps build on each other:
  // request_pause takes Running to Pausing, and set_sub_agent_pause(true) acts only on Pausing.
  // That direct call does the watcher's part, so no task has to park at the gate. The inner lambda
  // copies pause because it outlives this call.
  auto sub_agent = [&run](ui::PauseState pause) {
    return [&run, pause](StateManager& m) {
      run.emplace(m.turns().begin_sub_agent("researcher", true));
      if (pause != ui::PauseState::Running) m.turns().request_pause();
      if (pause == ui::PauseState::Paused) m.turns().set_sub_agent_pause(true);
      ASSERT_EQ(m.session().get_state().sub_agent->pause, pause);
    };
  };
  const Case cases[] = {
      {"first defers, second cancels, third finds it cancelled",
       [](StateManager&) {},
       {deferred, stopped, not_running}},
      // The provider's type decides, whatever the user named the provider entry.
      {"ollama provider type",
       [](StateManager& m) {
         m.facts().set_provider_name("my-box");
         m.turns().set_provider_kind(config::ProviderType::Ollama);
       },
       {stopped, not_running}},
      {"a provider entry named ollama of another type",
       [](StateManager& m) {
         m.facts().set_provider_name("ollama");
         m.turns().set_provider_kind(config::ProviderType::OpenAi);
       },
       {deferred, stopped}},
      {"sub-agent paused", sub_agent(ui::PauseState::Paused), {stopped}},
      {"sub-agent pausing", sub_agent(ui::PauseState::Pausing), {stopped}},
      {"sub-agent running", sub_agent(ui::PauseState::Running), {deferred, stopped}},
      {"shell command running",
       [](StateManager& m) {
         // With the Ollama type the very first request stops at once. shell_killed is true because
         // the panel is asked whether a command runs before it is reset; asked afterwards, it
         // would report an idle panel.
         m.shell().start_bash_panel("make", 42);
         m.turns().set_provider_kind(config::ProviderType::Ollama);
       },
       {StopOutcome{Kind::Stopped, true}, not_running}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = make_manager(nullptr);
    manager->turns().begin_turn(TurnSource::User);
    c.setup(*manager);
    // Taken before the requests. Copies share one cancellation state, so this one shows a cancel
    // that the turn control makes through a copy of its own.
    const auto token = manager->turns().turn_cancel_token();
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      const StopOutcome got = manager->turns().request_stop();
      EXPECT_EQ(got, c.outcomes[i]) << "request " << i + 1;
      // An immediate stop also clears the flag a deferred one had set, so the flag is true exactly
      // after a Deferred outcome.
      EXPECT_EQ(manager->turns().stop_pending(), got.kind == Kind::Deferred) << "request " << i + 1;
    }
    // Holds for every case because each list of outcomes includes a Stopped; a case made only of
    // deferred requests would fail here.
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_TRUE(manager->turns().is_running());  // until the runner ends the turn
    EXPECT_TRUE(manager->session().get_state().bash_panel.is_idle());
    run.reset();
  }
}

// The request is refused inside mutate_if, which then publishes nothing: the subscriber receives
// no state and the revision stays at 0.
TEST_F(StateTurnsTest, AStopWhileIdleChangesNothing) {
  auto rx = manager_->session().subscribe();
  drain(rx);
  EXPECT_EQ(manager_->turns().request_stop(), StopOutcome{});
  EXPECT_TRUE(drain(rx).empty());
  EXPECT_EQ(manager_->session().revision(), 0u);
}

TEST_F(StateTurnsTest, AnImmediateStopEndsTheShellInput) {
  auto [tx, rx] = runtime::unbounded_channel<std::string>();
  manager_->turns().begin_turn(TurnSource::User);
  manager_->shell().start_bash_panel("cat", 9);
  manager_->shell().set_bash_stdin_tx(tx);
  // False goes with the text having been taken by the shell input, as the receiver confirms at the
  // end; true, after the stop, means there was no input left to take it.
  EXPECT_FALSE(manager_->shell().try_forward_bash_stdin("typed"));
  // This first request is only deferred and leaves the shell alone. The second one cancels the
  // token, drops the input sender and resets the panel.
  manager_->turns().request_stop();
  EXPECT_EQ(manager_->turns().request_stop(), (StopOutcome{Kind::Stopped, true}));
  EXPECT_TRUE(manager_->shell().try_forward_bash_stdin("after the stop"));
  // Text forwarded before the stop stays in the channel and can still be read.
  EXPECT_EQ(rx.try_receive().value_or(""), "typed");
}

TEST_F(StateTurnsTest, EachTurnRunsUnderAFreshTokenThatAStopReaches) {
  auto rx = manager_->session().subscribe();
  manager_->turns().begin_turn(TurnSource::User);
  manager_->turns().request_stop();
  manager_->turns().request_stop();
  const auto cancelled = manager_->turns().turn_cancel_token();
  ASSERT_TRUE(cancelled.is_cancelled());
  manager_->turns().end_turn(TurnOutcome::Stopped);

  // Moves the clock so that a start time left over from the first turn would differ from the one
  // expected below.
  clock_.advance(3s);
  const auto before = clock_.now();
  manager_->turns().begin_turn(TurnSource::Background);
  const auto token = manager_->turns().turn_cancel_token();
  // begin_turn puts a new token in place rather than reviving the old one, so copies from the
  // stopped turn stay cancelled.
  EXPECT_FALSE(token.is_cancelled());
  // Whoever sees this turn running reaches its token with a stop.
  const auto shown = drain(rx).back();
  EXPECT_TRUE(shown->is_running);
  EXPECT_EQ(shown->turn_started_at, before);
  EXPECT_EQ(manager_->turns().request_stop().kind, Kind::Deferred);
  EXPECT_EQ(manager_->turns().request_stop().kind, Kind::Stopped);
  EXPECT_TRUE(token.is_cancelled());

  // Gives the turn a status line, so that finding none after end_turn shows it was cleared.
  manager_->facts().set_status("working");
  manager_->turns().end_turn(TurnOutcome::Stopped);
  const auto idle = manager_->session().get_state();
  EXPECT_FALSE(idle.is_running);
  EXPECT_FALSE(idle.stop_pending);
  EXPECT_EQ(idle.turn_started_at, std::nullopt);
  EXPECT_EQ(idle.status_message, std::nullopt);
}

// The manual clock, with a look at the manager each time the start of a
// turn is read: that happens while the turn is being set running, before
// any subscriber or stop request can see it.
class ProbeClock final : public runtime::Clock {
 public:
  // set_running reads the clock inside its change to the session state, after releasing turn_mu_.
  // A probe may therefore fetch the turn's token, which takes that mutex, but should keep away
  // from the session state, whose lock is held. An empty probe is skipped, as calling it would
  // throw.
  TimePoint now() const override {
    if (probe) probe();
    return inner.now();
  }
  SystemTimePoint system_now() const override { return inner.system_now(); }
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override { return inner.sleep_until(deadline); }

  runtime::ManualClock inner;
  std::function<void()> probe;
};

TEST_F(StateTurnsTest, TheNewTokenIsInPlaceBeforeTheTurnIsShownRunning) {
  // Declared before the manager, which keeps using it, so that it is destroyed after it.
  ProbeClock clock;
  StateManager::Options options;
  options.clock = &clock;
  auto manager = StateManager::create(std::move(options));
  // Leaves a cancelled token behind. If the next turn were shown running before its token was
  // replaced, the probe would find this one.
  manager->turns().begin_turn(TurnSource::User);
  manager->turns().request_stop();
  manager->turns().request_stop();
  manager->turns().end_turn(TurnOutcome::Stopped);
  ASSERT_TRUE(manager->turns().turn_cancel_token().is_cancelled());

  // Stays empty if the clock is never read, so a probe that did not run fails the check just as a
  // cancelled token does.
  std::optional<bool> fresh;
  clock.probe = [&] { fresh = !manager->turns().turn_cancel_token().is_cancelled(); };
  manager->turns().begin_turn(TurnSource::User);
  EXPECT_EQ(fresh, true);  // a stop arriving now would reach the new turn
}

class StateTurnEndTest : public test::StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    manager_ = make_manager(storage_, tx_);
  }

  // Leaves got empty while the receive is still waiting, which is how the caller tells that no
  // notice is queued. Both pointers must stay valid until the coroutine ends or is aborted.
  static boost::asio::awaitable<void> receive_one(runtime::BroadcastReceiver<TurnEnd>* rx,
                                                  std::optional<std::string>* got) {
    auto notice = co_await rx->receive();
    *got = notice ? to_json_text(*notice) : "not a notice";
  }

  // Every notice sent so far, as its JSON text.
  std::vector<std::string> notices(runtime::BroadcastReceiver<TurnEnd>& rx) {
    std::vector<std::string> out;
    for (;;) {
      std::optional<std::string> got;
      auto receive = loop_.spawn(receive_one(&rx, &got));
      loop_.poll();
      if (!got) {
        // The waiting coroutine still points at got, a local of this pass. It is aborted, and the
        // loop polled to let it finish, before got goes away; left alone it could also take a
        // later notice.
        receive.abort();  // nothing more was sent
        loop_.poll();
        return out;
      }
      out.push_back(std::move(*got));
    }
  }

  test::TestLoop loop_;
  std::pair<runtime::BroadcastSender<TurnEnd>, runtime::BroadcastReceiver<TurnEnd>> channel_ =
      runtime::broadcast_channel<TurnEnd>(64);
  // Copied from channel_, so it must stay declared after it: members are initialized in
  // declaration order.
  runtime::BroadcastSender<TurnEnd> tx_ = channel_.first;
};

TEST_F(StateTurnEndTest, AtMostOneNoticePerTurnWithItsExactJson) {
  auto& rx = channel_.second;
  // Subscribed before the first notice. Each receiver gets every notice, so reading rx empty takes
  // nothing from this one.
  auto second = tx_.subscribe();
  manager_->turns().begin_turn(TurnSource::User);
  // end_turn takes the source before it looks for a conversation, so this turn is used up and
  // creating a conversation later does not bring its notice back.
  manager_->turns().end_turn(TurnOutcome::Ok);  // no conversation: no notice
  EXPECT_TRUE(notices(rx).empty());

  manager_->conversations().create_conversation("c", "p", "m", "/");
  const std::string convo = manager_->conversations().get_current_conversation_id()->to_string();
  manager_->turns().end_turn(TurnOutcome::Ok);  // no begin_turn since the last end
  manager_->turns().begin_turn(TurnSource::User);
  clock_.advance(1500ms);
  manager_->turns().end_turn(TurnOutcome::Error);
  manager_->turns().end_turn(TurnOutcome::Ok);  // the same turn again
  manager_->chat().add_user_message("Name \"this\" turn");
  manager_->turns().begin_turn(TurnSource::User);
  manager_->turns().begin_turn(TurnSource::Background);  // the second source counts
  manager_->turns().end_turn(TurnOutcome::Stopped);
  // set_running alone records no source and sends nothing; notices come from end_turn.
  manager_->turns().set_running(true);  // a slash command: no notice
  manager_->turns().set_running(false);

  // Both notices carry the same time because the clock moves once, by 1500 ms, from 1704067200000
  // to 1704067201500. The title is null until the first user message supplies one, whose quotes
  // must come out escaped.
  const std::vector<std::string> want = {
      R"({"type":"turn_end","convo":")" + convo +
          R"(","title":null,"outcome":"error","source":"user","ts":1704067201500})",
      R"({"type":"turn_end","convo":")" + convo +
          R"(","title":"Name \"this\" turn","outcome":"stopped","source":"background","ts":1704067201500})",
  };
  EXPECT_EQ(notices(rx), want);
  EXPECT_EQ(notices(second), want);
}

TEST(TurnEndJson, ReadsBackWhatItWrites) {
  namespace json = util::json;
  const TurnEnd notice{TurnEnd::Type::TurnEnd, *util::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8"),
                       "A \"title\" — ✓",      TurnOutcome::Stopped,
                       TurnSource::Background, -5};
  // On failure this returns the error message, so a text that is refused shows its reason in the
  // failed comparison.
  auto read = [](std::string_view text) {
    auto r = json::read_text(text, [](json::Reader& reader) { return json::read<TurnEnd>(reader); });
    return r ? to_json_text(*r) : r.error().message;
  };
  EXPECT_EQ(read(to_json_text(notice)), to_json_text(notice));
  // The type comes last here but first in the expected text: keys are read in another order and
  // written in a fixed one.
  EXPECT_EQ(read(R"({"convo":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":null,"outcome":"ok","source":"user",)"
                 R"("ts":1,"type":"turn_end"})"),
            R"({"type":"turn_end","convo":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":null,"outcome":"ok",)"
            R"("source":"user","ts":1})");
  const char* refused[] = {
      R"({"type":"turn_start","convo":"67e55044-10b1-426f-9247-bb680e5fe0c8","outcome":"ok","source":"user","ts":1})",
      R"({"type":"turn_end","convo":"67e55044-10b1-426f-9247-bb680e5fe0c8","outcome":"fine","source":"user","ts":1})",
      R"({"type":"turn_end","convo":"not-a-uuid","outcome":"ok","source":"user","ts":1})",
      R"({"type":"turn_end","convo":"67e55044-10b1-426f-9247-bb680e5fe0c8","outcome":"ok","source":"user"})",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(json::read_text(text, [](json::Reader& reader) { return json::read<TurnEnd>(reader); })) << text;
  }
}

TEST_F(StateTurnEndTest, WithoutAReceiverTheTurnStillEnds) {
  // Only the sender is kept. The receiver dies with the temporary pair at the end of this
  // statement, so the notice has nobody to reach; end_turn ignores the result of the send and has
  // already cleared the running flag.
  auto manager = make_manager(storage_, runtime::broadcast_channel<TurnEnd>(64).first);
  manager->conversations().create_conversation("c", "p", "m", "/");
  manager->turns().begin_turn(TurnSource::User);
  manager->turns().end_turn(TurnOutcome::Ok);
  EXPECT_FALSE(manager->turns().is_running());
}

TEST_F(StateTurnsTest, StatisticsWithTwoLanes) {
  manager_->facts().set_model_alias("sonnet");
  config::ProfileInfo work;
  work.name = "work";
  work.agents.push_back(
      config::AgentInfo{"coder", "sonnet", {{"researcher", "haiku", false}, {"reviewer", "opus", false}}});
  manager_->facts().set_catalog({work});
  manager_->conversations().set_selection(config::Selection{"work", "coder", {}});
  manager_->conversations().create_conversation("c", "p", "m", "/");
  const auto researcher = storage::MessageSource::sub_agent("researcher");
  const auto planner = storage::MessageSource::sub_agent("planner");

  // The fourth argument is the statistics generation the request was measured in, 0 until the
  // first reset. An empty source counts for the main agent, shown as the "orchestrator" lane.
  manager_->stats().add_request({}, 1000, 50, 0, 0.0);
  manager_->stats().add_request(researcher, 300, 20, 0, 0.25);
  manager_->stats().add_request({}, 1200, 80, 0, 0.0);
  manager_->stats().add_request(planner, 10, 1, 0, 0.0);  // no such sub-agent in the catalog

  const auto shown = manager_->session().get_state();
  EXPECT_EQ(shown.stats.total_input_tokens, 10u);  // the latest request's, not a sum
  EXPECT_EQ(shown.stats.total_output_tokens, 1u);
  EXPECT_EQ(shown.stats.total_api_calls, 4u);
  EXPECT_EQ(shown.stats.total_cost, 0.25);
  EXPECT_EQ(shown.context.current_usage, 1200u);  // the main agent's context only
  // The orchestrator lane adds up its two requests: 1000 + 1200 = 2200 input and 50 + 80 = 130
  // output tokens. Planner comes before researcher although its request arrived later, its model
  // is empty because the catalog does not list it, and reviewer, which made no request, has no
  // lane.
  EXPECT_EQ(shown.stats.lanes, (std::vector<ui::LaneStat>{
                                   {"orchestrator", 2200, 130, 2, "sonnet", 0.0},
                                   {"planner", 10, 1, 1, "", 0.0},
                                   {"researcher", 300, 20, 1, "haiku", 0.25},
                               }));

  // The conversation file keeps the lanes in the same order.
  manager_->chat().add_user_message("save now");
  auto file = stored();
  ASSERT_TRUE(file);
  // The stored lanes carry the same totals but no model name.
  EXPECT_EQ(file->metadata.lanes,
            (std::vector<storage::LaneMetadata>{
                {"orchestrator", 2200, 130, 2, 0.0}, {"planner", 10, 1, 1, 0.0}, {"researcher", 300, 20, 1, 0.25}}));
  EXPECT_EQ(file->metadata.last_orchestrator_input_tokens, 1200u);
  EXPECT_EQ(file->metadata.total_api_calls, 4u);

  // Another selection names its own sub-agent models from the next refresh.
  manager_->conversations().set_selection(config::Selection{"gone", "coder", {}});
  // The profile "gone" is not in the catalog, so the researcher lane, still at index 2, loses its
  // model name.
  manager_->stats().sync_stats_to_ui();
  EXPECT_EQ(manager_->session().get_state().stats.lanes.at(2).model, "");

  // After a reset, a response measured before it cannot set the context size.
  manager_->stats().reset_stats();
  EXPECT_EQ(manager_->stats().get_stats().generation, 1u);
  // Measured in generation 0 while the current one is 1: the request still opens a lane, but the
  // context size stays 0. The next request carries generation 1 and sets it to 700.
  manager_->stats().add_request({}, 5000, 10, 0, 0.0);
  EXPECT_EQ(manager_->session().get_state().context.current_usage, 0u);
  EXPECT_EQ(manager_->session().get_state().stats.lanes.size(), 1u);
  manager_->stats().add_request({}, 700, 10, 1, 0.0);
  EXPECT_EQ(manager_->session().get_state().context.current_usage, 700u);
}

}  // namespace
}  // namespace corvane::state
