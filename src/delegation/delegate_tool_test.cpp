// The delegate tool end to end: argument and role checks, then sub-agent
// runs through the real agent loop, against the fake provider over HTTP
// (replies, blank replies, transient and final errors, a cancelled run's
// hand-off) and against a scripted model on a manual clock (the budget
// with a user pause, delegations taking turns).
#include "delegation/delegate_tool.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "delegation/delegate_test_support.h"
#include "fake_provider.h"
#include "llm/net_transport.h"
#include "llm/openai_chat.h"
#include "llm/testing/scripted_model.h"
#include "llm/tool_definition.h"
#include "runtime/manual_clock.h"
#include "runtime/runtime.h"
#include "runtime/test_loop.h"
#include "state/fake_bg_registry.h"
#include "state/state_manager.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "tools/purpose_gate.h"
#include "tools/time_budget.h"

namespace corvane::delegation {
namespace {

namespace asio = boost::asio;
using fake_provider::FakeProvider;
using fake_provider::Reply;
using llm::Json;
using test::TestFactory;
using namespace std::chrono_literals;

// Flattens a success and a tool error into one string, so that a single comparison covers both.
std::string outcome(const tools::ToolResult& r) { return r ? *r : "error: " + r.error().message; }

// The id is unsigned here, so cases with a negative or absent id have to be written as raw JSON.
std::string args(std::string_view role, std::string_view task, std::uint64_t parent) {
  return Json{{"role", role}, {"task", task}, {"parent_task_id", parent}}.dump();
}

// The result without the salvage note, and the note's file, if any.
struct Split {
  // The whole text when there is no note; salvage is then empty.
  std::string result;
  std::filesystem::path salvage;
};
Split split_note(const std::string& text) {
  // Covers the singular and the plural wording and captures the file's path. The match begins at
  // the blank line before the note, so cutting there leaves the result without trailing newlines.
  static const std::regex note("\n\n\\[delegate:[^\\]]+\\] Its [0-9]+ earlier messages? (?:was|were) saved to (.+) — "
                               "if the result above is not the full report.*$");
  std::smatch m;
  if (!std::regex_search(text, m, note)) return {text, {}};
  return {text.substr(0, static_cast<std::size_t>(m.position(0))), m[1].str()};
}

// Closes the hand-offs for errors and for a used-up budget. A context stop ends in different
// advice, spelled out in its own test.
const std::string kErrorAdvice =
    "[The task was NOT completed. Your call: if that error looks transient, re-delegate as-is; otherwise narrow the "
    "task, split it across several delegations, or pick a different role.]";

// Answers with a fixed text, or runs `work` first.
class FixedTool final : public llm::Tool {
 public:
  FixedTool(std::string name, std::function<std::string()> work) : name_(std::move(name)), work_(std::move(work)) {}
  std::string name() const override { return name_; }
  llm::ToolDefinition definition() const override { return {name_, "test tool", Json{{"type", "object"}}}; }
  // The work runs when the agent awaits the call, so its side effects fall between two model
  // requests.
  asio::awaitable<tools::ToolResult> call(std::string) override { co_return work_(); }

 private:
  std::string name_;
  std::function<std::string()> work_;
};

// ---- Against the fake provider ---------------------------------------------

class PipelineDelegateOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = FakeProvider::start();
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    auto registry = std::make_unique<test::FakeBgRegistry>();
    // Kept before ownership moves into the state manager, so the tests can still edit the rows.
    bg_ = registry.get();
    // The processes that run before each delegation. Tests that compare a result exactly clear
    // them or leave them unchanged, as a difference would add text to the result.
    bg_->rows = {{3, "npm run dev", std::nullopt, false, 0}, {5, "tail -f log", std::string("logs"), false, 0}};
    state::StateManager::Options options;
    options.bg_registry = std::move(registry);
    options.executor = rt_.executor();
    state_ = state::StateManager::create(std::move(options));
    state_->facts().set_session_cwd("/work/project");
    state_->todo().add_todo("hand off the review");  // #1

    auto transport =
        std::make_shared<llm::NetTransport>(net::ClientBuilder().connect_timeout(10s).read_timeout(30s).build());
    auto model = std::make_shared<llm::OpenAiChatModel>(
        llm::OpenAiChatConfig{server_->base_url() + "/v1", "sk-test", "gpt-test"}, transport);
    factory_ = std::make_shared<TestFactory>(model, state_->turns().pause_gate());
    // bash_bg changes the registry in the middle of a run, which is what makes the lists before
    // and after it differ.
    factory_->tools = [this] {
      llm::ToolSet set;
      (void)set.add(std::make_shared<FixedTool>("list_directory", [] { return std::string("a.rs\nb.rs"); }));
      (void)set.add(std::make_shared<FixedTool>("bash_bg", [this] {
        // Stops #3 and leaves a new #7 running.
        bg_->rows.erase(bg_->rows.begin());
        bg_->rows.push_back({7, "cargo watch", std::nullopt, false, 0});
        return std::string("started #7");
      }));
      return set;
    };
    // Delays start at one millisecond because this fixture waits in real time.
    retry_ = config::RetryConfig{3, 1, 5, 2.0};
  }

  // Builds the dependencies anew at each call, so a test can set retry_ or the factory first and
  // have the tool use them.
  std::shared_ptr<DelegateTool> tool() {
    auto deps = std::make_shared<const SubAgentDeps>(SubAgentDeps{
        test::bound_with_subagents(), test::model("main"), factory_, state_, std::string("bash_bg"), {}, retry_, 600});
    return std::make_shared<DelegateTool>(std::move(deps));
  }

  // Tells two failures apart: "task failed" means the coroutine itself did not complete, "error"
  // that the tool refused or failed in the ordinary way.
  std::string call(const std::string& arguments) {
    auto r = rt_.block_on(tool()->call(arguments));
    return r ? outcome(*r) : "task failed: " + r.error().message;
  }

  // The system prompt and messages of the provider's request `n`.
  Json request(std::size_t n) const { return server_->requests().at(n).json(); }

  test::TempDir tmp_;
  // Declared after tmp_, whose path it uses, so the variable is restored before the directory
  // goes.
  test::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
  // Warnings must be let through, as the retry test reads them back line by line.
  test::LogCapture log_{"corvane::pipeline=warn"};
  // Declared before the state and the factory, so the executor they use outlives them.
  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}};
  std::unique_ptr<FakeProvider> server_;
  // Not owned; valid as long as the state manager lives.
  test::FakeBgRegistry* bg_ = nullptr;
  std::shared_ptr<state::StateManager> state_;
  std::shared_ptr<TestFactory> factory_;
  config::RetryConfig retry_;
};

TEST_F(PipelineDelegateOverHttp, RefusedBeforeAnythingRuns) {
  struct Case {
    std::string arguments, want;
  };
  // The first case has a wrong role and an unknown id, 99, and expects the role's error, which
  // fixes the order of the checks. It also shows that names are matched with their case:
  // "reviewer" exists, "Reviewer" does not. An empty want stands for a refusal by the argument
  // reader.
  const Case cases[] = {
      {args("Reviewer", "x", 99), "error: Unknown role 'Reviewer'. Available: [\"local\", \"reviewer\", \"scout\"]"},
      {args("scout", "x", 2),
       "error: Unknown parent_task_id 2: no such item in your todo list. Add a todo item for this delegation first "
       "(todo action=add), then pass its id. Your list:\n## Todo List\n\n○ #1 [pending] hand off the review\n\n"
       "**Summary:** 1 pending, 0 in progress, 0 completed, 0 cancelled"},
      {R"({"role":"scout","task":"x","parent_task_id":-1})", ""},
      {R"({"role":"scout","task":"x"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string got = call(c.arguments);
    // Only the prefix is compared, because the rest of the message is the argument reader's
    // wording.
    if (c.want.empty()) {
      EXPECT_TRUE(got.starts_with("error: invalid arguments: ")) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  // From here the arguments are valid, so the failure happens under the lock, with the display
  // already begun.
  factory_->build_error = "OpenRouter API key not configured for sub-agent";
  EXPECT_EQ(call(args("scout", "x", 1)),
            "error: Failed to build sub-agent for role 'scout': OpenRouter API key not configured for sub-agent");
  // The display guard must have ended the shown run although the sub-agent was never built.
  EXPECT_EQ(state_->session().get_state().sub_agent, std::nullopt);
  EXPECT_TRUE(server_->requests().empty());

  // A bound agent without sub-agents offers none.
  auto profile = std::make_shared<config::ResolvedProfile>();
  // An agent with no sub-agents is a valid binding: the tool still exists, and its lists of roles
  // are just empty.
  profile->agents = {test::agent("solo", "main")};
  DelegateTool lonely(std::make_shared<const SubAgentDeps>(SubAgentDeps{
      *config::Bound::bind(profile), test::model("main"), factory_, state_, std::nullopt, {}, retry_, 600}));
  auto r = rt_.block_on(lonely.call(args("scout", "x", 1)));
  ASSERT_TRUE(r);
  EXPECT_EQ(outcome(*r), "error: Unknown role 'scout'. Available: []");
  EXPECT_NE(lonely.definition().description.find("\n\nAvailable roles: \n\n"), std::string::npos);
  EXPECT_EQ(lonely.definition().parameters["properties"]["role"]["description"], "Which sub-agent to run. One of: ");
}

TEST_F(PipelineDelegateOverHttp, DefinitionOffersTheRolesSorted) {
  // The three roles must appear in byte order in the description and in the role parameter alike.
  const llm::ToolDefinition def = tool()->definition();
  EXPECT_EQ(def.name, "delegate");
  EXPECT_NE(def.description.find("\n\nAvailable roles: local, reviewer, scout\n\n"), std::string::npos);
  EXPECT_EQ(def.parameters["properties"]["role"]["description"],
            "Which sub-agent to run. One of: local, reviewer, scout");
  // JSON arrays compare in order, so this pins the sequence of the required fields as well as
  // their names.
  EXPECT_EQ(def.parameters["required"], Json::array({"role", "task", "parent_task_id"}));
  // Gated, the model also sees the purpose field.
  EXPECT_EQ(tools::PurposeGate(tool()).definition().parameters["required"],
            Json::array({"purpose", "role", "task", "parent_task_id"}));
}

TEST_F(PipelineDelegateOverHttp, TheRepliesTextWithTheBackgroundChangesAndTheSalvageNote) {
  // Three replies for three requests: a tool call with text, a tool call without text, and the
  // final answer. Just the first leaves an earlier text to salvage.
  server_->push({Reply::calls({{"call_1", "list_directory", Json::object()}}, "Looking around first."),
                 Reply::calls({{"call_2", "bash_bg", {{"command", "cargo watch"}}}}),
                 Reply::message("Review: b.rs leaks a file handle.")});
  std::optional<std::string> shown_role;
  // Reads the session while the hook is being set up, when the run must already be on display.
  factory_->set_up_hook = [this, &shown_role](test::TrackingHook&) {
    if (auto run = state_->session().get_state().sub_agent) shown_role = run->role;
  };
  const Split got = split_note(call(args("reviewer", "Review b.rs for leaks.", 1)));
  // Before the run the list held #3 and #5, afterwards #5 and #7. So #7 is reported as left
  // running and #3 as stopped, while #5, present in both, is not mentioned.
  EXPECT_EQ(got.result, "Review: b.rs leaks a file handle.\n\n[bg] this delegation left running: #7 `cargo watch`\n"
                        "[bg] this delegation stopped: #3 `npm run dev`");
  ASSERT_FALSE(got.salvage.empty());
  std::ifstream saved(got.salvage);
  const std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // One message of one: the second reply had no text, and the final answer is already the result.
  EXPECT_TRUE(content.ends_with("===== message 1/1 =====\nLooking around first.\n")) << content;

  // Shown while it ran, gone afterwards; the role inherits the orchestrator's model.
  EXPECT_EQ(shown_role, "reviewer");
  EXPECT_EQ(state_->session().get_state().sub_agent, std::nullopt);
  // One build for the whole call, however many requests the run makes.
  ASSERT_EQ(factory_->built().size(), 1u);
  EXPECT_EQ(factory_->built()[0].model_alias, "main");
  const std::string preamble = factory_->built()[0].preamble;
  // #3 is still listed although the run stops it later, because the preamble uses the list taken
  // before the build. The skill registry is empty, so no skills section appears.
  EXPECT_EQ(preamble,
            "You review code.\n# Environment Information\ncwd: /work/project\n# Background Processes (shared session "
            "registry)\n\n- #3 `npm run dev`\n- #5 `tail -f log` (logs)\n\nThese are live now and shared with the "
            "orchestrator and other roles — ids are one namespace. Reuse them instead of starting a duplicate. If you "
            "stop one, or leave a new one running, say so in your final answer. This is a snapshot from when your "
            "task started; `bash_bg list` gives the live picture.\n\n# Agents.md Content\nbe kind");
  // The provider saw the preamble as the system prompt and the task alone as the first message.
  const Json first = request(0);
  ASSERT_EQ(first["messages"].size(), 2u);
  EXPECT_EQ(first["messages"][0]["content"], preamble);
  EXPECT_EQ(first["messages"][1]["content"], "Review b.rs for leaks.");
  EXPECT_EQ(server_->requests().size(), 3u);
}

TEST_F(PipelineDelegateOverHttp, BlankReplyGivesTheNoOutputText) {
  // With no processes before or after, the result can be compared whole.
  bg_->rows.clear();
  // Blank but not empty, so the check has to trim before it decides.
  server_->push(Reply::message(" \n\t "));
  EXPECT_EQ(call(args("scout", "Find the config loader.", 1)),
            "[sub-agent 'scout' produced no output — re-run with a more focused task.]");
  // This role names its own model, unlike the reviewer, which inherits "main".
  EXPECT_EQ(factory_->built().at(0).model_alias, "fast");
  // No background process runs: no section for them.
  EXPECT_EQ(factory_->built().at(0).preamble, "Review.\n# Environment Information\ncwd: /work/project");
}

TEST_F(PipelineDelegateOverHttp, TransientErrorsAreRetriedFromWhereTheRunStopped) {
  // Two retries, starting at 1 ms and growing tenfold, so the logged delay tells which attempt it
  // belongs to: 1 ms for the first, 10 ms for the second.
  retry_ = config::RetryConfig{2, 1, 1000, 10.0};
  // 503 and 429 use up both retries. The tool call then succeeds and adds two messages, so the 502
  // counts as attempt 1 again; without that fresh start it would be a third failure and end the
  // run.
  server_->push({Reply::error(503), Reply::error(429), Reply::calls({{"call_1", "list_directory", Json::object()}}),
                 Reply::error(502), Reply::message("Found it in src/config.")});
  // Subscribed before the call, so that the short-lived statuses are caught.
  auto states = state_->session().subscribe();
  EXPECT_EQ(call(args("scout", "Find the config loader.", 1)), "Found it in src/config.");

  const std::string retrying = " WARN corvane::pipeline::delegate_tool: Sub-agent request failed transiently; backing "
                               "off before resuming role=scout attempt=";
  const auto warnings = log_.matching("failed transiently");
  // One warning for each failure that was retried.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_TRUE(warnings[0].starts_with(retrying + "1 max_retries=2 backoff_ms=1 snapshot_len=1 error=")) << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with(retrying + "2 max_retries=2 backoff_ms=10 snapshot_len=1 error=")) << warnings[1];
  // Progress (the tool's round) starts the count afresh.
  EXPECT_TRUE(warnings[2].starts_with(retrying + "1 max_retries=2 backoff_ms=1 snapshot_len=3 error=")) << warnings[2];

  // Each retry resent the request it failed on.
  ASSERT_EQ(server_->requests().size(), 5u);
  // Requests 0 to 2 are the same first request, sent three times; requests 3 and 4 are the one
  // after the tool's round, sent twice.
  EXPECT_EQ(request(1)["messages"], request(0)["messages"]);
  EXPECT_EQ(request(2)["messages"], request(0)["messages"]);
  EXPECT_EQ(request(4)["messages"], request(3)["messages"]);
  EXPECT_EQ(request(3)["messages"].size(), 4u);  // system, task, the call, its result

  std::vector<std::string> statuses;
  while (auto s = states.try_receive()) {
    const auto& status = (*s)->status_message;
    // Unset statuses are skipped and repeats dropped, since other changes to the session publish
    // the same status again.
    if (status && (statuses.empty() || statuses.back() != *status)) statuses.push_back(*status);
  }
  // The delays of 1 and 10 ms round to 0.0 s. The step is the number of assistant messages so far:
  // none for the first two failures, one after the tool call.
  EXPECT_EQ(statuses, (std::vector<std::string>{"scout: retrying (1/2) in 0.0s — resuming from step 0",
                                                "scout: retrying (2/2) in 0.0s — resuming from step 0",
                                                "scout: retrying (1/2) in 0.0s — resuming from step 1"}));
  // The last retry succeeded, so nothing may be left on the status line.
  EXPECT_EQ(state_->session().get_state().status_message, std::nullopt);
}

TEST_F(PipelineDelegateOverHttp, ErrorsPastTheRetriesEndInAHandoff) {
  // A single retry: the first 503 is attempt 1 and is retried, the second is attempt 2 with no
  // progress between them, and the run ends.
  retry_ = config::RetryConfig{1, 1, 5, 2.0};
  // The fourth reply is not for the sub-agent; it answers the summary request that follows the
  // failure.
  server_->push({Reply::calls({{"call_1", "list_directory", Json::object()}}, "Listing the sources."),
                 Reply::error(503), Reply::error(503),
                 Reply::message("It listed a.rs and b.rs; the review itself was not started.")});
  const Split got = split_note(call(args("scout", "Review the sources.", 1)));
  const std::string head = "[delegate:scout] INTERRUPTED — error: ";
  ASSERT_TRUE(got.result.starts_with(head)) << got.result;
  // The rest of the error text is not pinned, only that the provider's status code reaches the
  // orchestrator.
  EXPECT_NE(got.result.find("503"), std::string::npos);
  EXPECT_TRUE(got.result.ends_with(
      "\n\nHere is a summary of what it was doing:\n\nIt listed a.rs and b.rs; the review itself was not started.\n\n" +
      kErrorAdvice))
      << got.result;
  // The text beside the tool call was recorded before the failures, so it is there to be saved.
  EXPECT_FALSE(got.salvage.empty());
  // One summariser is made, and only now that a hand-off needs it.
  ASSERT_EQ(factory_->summarisers().size(), 1u);
  const std::string prompt = factory_->summarisers()[0]->prompts.at(0);
  // The transcript holds the completed round and none of the failed requests.
  EXPECT_TRUE(
      prompt.ends_with("--- SUB-AGENT TRANSCRIPT ---\nUser: Review the sources.\nAssistant: Listing the sources.\n"
                       "Assistant called list_directory({})\nTool [list_directory] returned: a.rs\nb.rs"))
      << prompt;
}

TEST_F(PipelineDelegateOverHttp, AFinalErrorIsNotRetried) {
  bg_->rows.clear();
  // The second reply would be taken by a retry or by a summary request; the request count below
  // shows that neither was sent.
  server_->push({Reply::error(401), Reply::message("unused")});
  const std::string got = call(args("scout", "Look.", 1));
  EXPECT_TRUE(got.starts_with("[delegate:scout] INTERRUPTED — error: ")) << got;
  // The history holds no assistant work, so the hand-off says so and asks no model. Nothing
  // follows the advice, so there is no salvage note either.
  EXPECT_TRUE(got.ends_with("\n\nNo summary of its work is recoverable.\n\n" + kErrorAdvice)) << got;
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(PipelineDelegateOverHttp, AContextStopGivesASummaryAndTheSalvageFile) {
  bg_->rows.clear();
  // Makes the hook stop the run before its third request, so the third scripted reply is left for
  // the summariser.
  factory_->set_up_hook = [](test::TrackingHook& hook) { hook.cancel_at = 3; };
  server_->push({Reply::calls({{"call_1", "list_directory", Json::object()}}, "Scanning the repository."),
                 Reply::calls({{"call_2", "list_directory", Json::object()}}, "Going deeper."),
                 Reply::message("It scanned the top level twice; nothing was changed.")});
  const Split got = split_note(call(args("scout", "Map the repository.", 1)));
  // This advice differs from the one for errors: sending the same task again would run into the
  // same limit.
  EXPECT_EQ(got.result,
            "[delegate:scout] INTERRUPTED — the subagent context exceeded its max threshold.\n\n"
            "Here is a summary of what it was doing:\n\nIt scanned the top level twice; nothing was changed.\n\n"
            "[The task was NOT completed. Your call: re-delegate only the remaining slice, split it across several "
            "smaller delegations, pick a different role, or finish it yourself. Re-sending this same task will hit the "
            "same limit again.]");
  ASSERT_FALSE(got.salvage.empty());
  std::ifstream saved(got.salvage);
  const std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // Both texts that came with tool calls are saved, oldest first, each under its own number.
  EXPECT_TRUE(content.ends_with("===== message 1/2 =====\nScanning the repository.\n\n===== message 2/2 =====\n"
                                "Going deeper.\n"))
      << content;
  // Two sub-agent requests and the summary request; the summariser has its own prompt.
  ASSERT_EQ(server_->requests().size(), 3u);
  // A prompt of its own, not the sub-agent's preamble, shows that the last request came from the
  // summariser.
  EXPECT_EQ(request(2)["messages"][0]["content"], "You summarise.");
  EXPECT_EQ(log_.matching("handing summary back").size(), 1u);
}

// ---- On a manual clock -------------------------------------------------------

class PipelineDelegateOnAManualClock : public ::testing::Test {
 protected:
  // The state manager gets the manual clock, so time passes for a run only when a test advances
  // it.
  PipelineDelegateOnAManualClock() {
    state::StateManager::Options options;
    options.clock = &clock_;
    options.executor = loop_.executor();
    state_ = state::StateManager::create(std::move(options));
    state_->todo().add_todo("fix the bug");  // #1
    factory_ = std::make_shared<TestFactory>(model_, state_->turns().pause_gate());
    // A separate model for summaries, so a test can check what the summariser was asked without
    // the sub-agent's requests mixed in.
    factory_->set_summary_model(summary_model_);
    factory_->tools = [this] {
      llm::ToolSet set;
      (void)set.add(std::make_shared<SleepTool>(clock_, work_));
      return set;
    };
  }

  // Works for the next of `durations` on the clock.
  class SleepTool final : public llm::Tool {
   public:
    SleepTool(runtime::Clock& clock, std::vector<runtime::Clock::Duration>& durations)
        : clock_(clock), durations_(durations) {}
    std::string name() const override { return "work"; }
    llm::ToolDefinition definition() const override { return {"work", "works a while", Json{{"type", "object"}}}; }
    asio::awaitable<tools::ToolResult> call(std::string) override {
      // Throws if the script asks for more work than the test has listed.
      const auto d = durations_.at(next_++);
      co_await clock_.sleep_for(d);
      co_return "worked";
    }

   private:
    runtime::Clock& clock_;
    // A reference, so a test can fill the list after the fixture's constructor has run.
    std::vector<runtime::Clock::Duration>& durations_;
    std::size_t next_ = 0;
  };

  // The delegate tool as an orchestrator holds it: gated, then budgeted
  // with the session's pause gate.
  std::shared_ptr<tools::TimeBudget> wrapped(std::uint64_t delegate_secs) {
    // The default retry settings do, as no test on this clock makes a request fail.
    auto deps = std::make_shared<const SubAgentDeps>(SubAgentDeps{test::bound_with_subagents(),
                                                                  test::model("main"),
                                                                  factory_,
                                                                  state_,
                                                                  std::nullopt,
                                                                  {},
                                                                  config::RetryConfig{},
                                                                  delegate_secs});
    // The outer budget is wider than the tool's own: 100 s for the delegation gives 400 s here.
    // The inner one thus ends first and has time to return a hand-off instead of being cut off.
    auto budgeted = tools::TimeBudget::wrap(std::make_shared<tools::PurposeGate>(std::make_shared<DelegateTool>(deps)),
                                            config::TimeoutsConfig{1800, delegate_secs}, clock_);
    // Without the gate, the outer budget would go on running while the user has the sub-agent
    // paused.
    budgeted->attach_pause(state_->turns().pause_gate());
    return budgeted;
  }

  // Runs the call up to its first wait, so assertions right after it see a settled state. The tool
  // must outlive the handle.
  runtime::JoinHandle<tools::ToolResult> start(llm::Tool& tool, std::string arguments) {
    auto handle = loop_.spawn(tool.call(std::move(arguments)));
    loop_.poll();
    return handle;
  }

  // Moving the clock makes sleeps due; the poll then runs whatever they wake.
  void advance(runtime::Clock::Duration d) {
    clock_.advance(d);
    loop_.poll();
  }

  // Empty when no run is on display, which differs from a run that is shown as running.
  std::optional<ui::PauseState> shown_pause() const {
    auto run = state_->session().get_state().sub_agent;
    return run ? std::optional(run->pause) : std::nullopt;
  }

  test::TempDir tmp_;
  test::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
  // Errors alone are captured, so a test can compare the complete log.
  test::LogCapture log_{"corvane::pipeline=error"};
  // The clock and the loop come before the state and the factory, which use them, and so are
  // destroyed after them.
  runtime::ManualClock clock_;
  test::TestLoop loop_;
  std::shared_ptr<test::ScriptedModel> model_ = std::make_shared<test::ScriptedModel>();
  std::shared_ptr<test::ScriptedModel> summary_model_ = std::make_shared<test::ScriptedModel>();
  std::vector<runtime::Clock::Duration> work_;
  std::shared_ptr<state::StateManager> state_;
  std::shared_ptr<TestFactory> factory_;
};

TEST_F(PipelineDelegateOnAManualClock, PausedTimeDoesNotCountAgainstTheBudget) {
  using test::call;
  // The second piece of work is far longer than the budget, so the run can end only by the
  // timeout.
  work_ = {30s, 1h};
  model_->push_parts({llm::Text{"Reading the code."}, call("c1", "work")});
  model_->push_parts({llm::Text{"Still reading."}, call("c2", "work")});
  summary_model_->push_text("It read the code twice; no fix was written.");
  auto tool = wrapped(100);
  // Both limits matter below: the pause has to outlast 100 s and 400 s.
  ASSERT_EQ(tool->budget(), 400s);
  auto call_task = start(*tool, R"({"role":"scout","task":"Fix it.","parent_task_id":1,"purpose":"hand off the fix"})");

  // The tool is in the middle of its work, so the pause is only asked for; it takes hold at the
  // next checkpoint.
  state_->turns().request_pause();
  EXPECT_EQ(shown_pause(), ui::PauseState::Pausing);
  advance(30s);  // the first tool call ends; the second waits at its checkpoint
  EXPECT_EQ(shown_pause(), ui::PauseState::Paused);
  advance(600s);  // ten minutes parked: past both budgets, yet nothing ends
  EXPECT_FALSE(call_task.is_finished());
  state_->turns().resume();
  loop_.poll();
  EXPECT_EQ(shown_pause(), ui::PauseState::Running);
  // The 30 s before the run parked count, the 600 s parked do not: 30 + 69 = 99, one second short
  // of the budget.
  advance(69s);
  EXPECT_FALSE(call_task.is_finished());
  advance(1s);  // 100 s of unpaused time
  ASSERT_TRUE(call_task.is_finished());

  auto r = loop_.join(call_task);
  // Running out of budget is an ordinary result, not a tool error.
  ASSERT_TRUE(r && *r);
  const Split got = split_note(**r);
  EXPECT_EQ(got.result,
            "[delegate:scout] INTERRUPTED — error: exceeded its 100s wall-clock budget and was cancelled\n\n"
            "Here is a summary of what it was doing:\n\nIt read the code twice; no fix was written.\n\n" +
                kErrorAdvice);
  EXPECT_FALSE(got.salvage.empty());
  // What the summariser saw: the run up to the call it was cut off in.
  ASSERT_EQ(summary_model_->requests().size(), 1u);
  // Goes through the summariser's only message to its text. "Still reading." and the second call
  // are missing from it, as the run was cut off before they reached the recorded history.
  const auto& asked = std::get<llm::Text>(summary_model_->requests()[0].messages.at(0).as_user()->content.at(0)).text;
  EXPECT_TRUE(asked.ends_with("--- SUB-AGENT TRANSCRIPT ---\nUser: Fix it.\nAssistant: Reading the code.\n"
                              "Assistant called work({})\nTool [work] returned: worked"))
      << asked;
  // One recorded text gives the singular wording of the note.
  EXPECT_NE((**r).find("\n\n[delegate:scout] Its 1 earlier message was saved to "), std::string::npos);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "ERROR corvane::pipeline::delegate_tool: Delegation exceeded its wall-clock budget; "
                              "cancelling and salvaging a handoff role=scout budget_secs=100"}));
  // Cancelling the run must also take it off display and leave the pause gate free for the next
  // delegation.
  EXPECT_EQ(state_->session().get_state().sub_agent, std::nullopt);
  EXPECT_FALSE(state_->turns().pause_gate()->is_parked());
}

TEST_F(PipelineDelegateOnAManualClock, DelegationsOfOneSessionTakeTurns) {
  using test::call;
  // Both durations belong to the scout; the reviewer answers without using the tool.
  work_ = {50s, 10s};
  model_->push_parts({call("c1", "work")});
  model_->push_parts({call("c2", "work")});
  // The two runs draw on one script, so the replies reach the right roles only if the scout
  // finishes before the reviewer sends its first request.
  model_->push_text("scout is done");
  model_->push_text("reviewer is done");
  auto tool = wrapped(7200);
  auto first = start(*tool, R"({"role":"scout","task":"Look around.","parent_task_id":1,"purpose":"map it"})");
  // Passes its checks at once and then waits for the session's lock.
  auto second = start(*tool, R"({"role":"reviewer","task":"Review.","parent_task_id":1,"purpose":"check it"})");

  // The second waits for the first: not built, not shown, its model not asked.
  EXPECT_EQ(factory_->built().size(), 1u);
  EXPECT_EQ(state_->session().get_state().sub_agent->role, "scout");
  EXPECT_EQ(model_->requests().size(), 1u);
  // A pause reaches the run that is shown, and the waiting one stays put.
  state_->turns().request_pause();
  // The scout's first work ends and it parks. The reviewer is still waiting for the lock, so the
  // pause does not touch it.
  advance(50s);
  EXPECT_EQ(shown_pause(), ui::PauseState::Paused);
  EXPECT_EQ(state_->session().get_state().sub_agent->role, "scout");
  // Parking does not release the lock: after an hour the second sub-agent is still not built.
  advance(1h);
  EXPECT_EQ(factory_->built().size(), 1u);
  state_->turns().resume();
  loop_.poll();
  // Resuming lets the scout send its second request, which starts another 10 s of work.
  EXPECT_FALSE(first.is_finished());
  // The scout ends here and gives up the lock. The reviewer then builds, runs and finishes within
  // the same poll, since its reply takes no time on the clock.
  advance(10s);
  ASSERT_TRUE(first.is_finished());
  ASSERT_TRUE(second.is_finished());
  EXPECT_EQ(outcome(*loop_.join(first).value()), "scout is done");
  EXPECT_EQ(outcome(*loop_.join(second).value()), "reviewer is done");
  // The second build came only after the first run was over, and its role confirms the order.
  ASSERT_EQ(factory_->built().size(), 2u);
  EXPECT_EQ(factory_->built()[1].role, "reviewer");
  EXPECT_EQ(state_->session().get_state().sub_agent, std::nullopt);
}

}  // namespace
}  // namespace corvane::delegation
