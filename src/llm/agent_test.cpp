/*
 * Drives Agent::prompt against a scripted model and checks three things: the value returned, the
 * requests the model received, and the order of events. Tools and hook append to one shared log,
 * so a single comparison shows how callbacks and tool runs interleave. Each test queues the
 * model's replies first, sets the hook's behaviour, then runs the prompt to its end on a test
 * loop. Tests that need other tools or no hook build their own Agent.
 */
#include "llm/agent.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "llm/testing/scripted_model.h"
#include "llm/tool_definition.h"
#include "runtime/test_loop.h"

namespace corvane::llm {
namespace {

using test::call;
using test::ScriptedModel;

using Log = std::vector<std::string>;

// Records each call; fails when its arguments hold "fail": true.
class LogTool final : public Tool {
 public:
  // The log is shared with the hook, so a "run" line lands between the hook's "call" and "result"
  // lines for the same tool.
  LogTool(std::string name, std::shared_ptr<Log> log) : name_(std::move(name)), log_(std::move(log)) {}
  std::string name() const override { return name_; }
  ToolDefinition definition() const override {
    return {name_, "tool " + name_, Json{{"type", "object"}, {"properties", Json::object()}}};
  }
  boost::asio::awaitable<std::expected<std::string, ToolError>> call(std::string arguments) override {
    log_->push_back("run " + name_ + " " + arguments);
    // A plain text search: it matches only when the arguments are written without a space after
    // the colon. The run is logged before this check, so a failing call still shows up in the log.
    if (arguments.find("\"fail\":true") != std::string::npos) co_return std::unexpected(ToolError{"Error: it broke"});
    co_return name_ + " did " + arguments;
  }

 private:
  std::string name_;
  std::shared_ptr<Log> log_;
};

// Writes every callback into the shared log; behaviour is set per test.
class LogHook final : public PromptHook {
 public:
  // With none of the members below set, each callback logs its line and lets the prompt go on, and
  // unknown tools get the base class's answer.
  explicit LogHook(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  std::function<std::optional<std::string>(std::size_t request)> cancel_request;  // 1-based request number
  std::optional<std::string> cancel_response;
  std::function<bool(std::string_view tool)> skip;
  // The outer optional says whether the test overrides the answer, the inner one is the answer
  // itself. Unset falls back to the base class, a set outer with an empty inner means "no answer",
  // and a set inner gives the text.
  std::optional<std::optional<std::string>> unknown_answer;  // set: replaces the default answer

  boost::asio::awaitable<HookFlow> on_completion_call(const Message& prompt,
                                                      std::span<const Message> history) override {
    // Counted before the cancel check, so the first request is number 1. The count belongs to the
    // hook, not to a prompt, and goes on rising when one test runs several prompts.
    ++requests_;
    log_->push_back("request " + std::to_string(requests_) + " history=" + std::to_string(history.size()) +
                    (prompt.is_user() ? " prompt=user" : " prompt=assistant"));
    if (cancel_request) {
      if (auto reason = cancel_request(requests_)) co_return HookFlow::cancel(*reason);
    }
    co_return HookFlow::proceed();
  }
  boost::asio::awaitable<HookFlow> on_completion_response(const Message&, const CompletionResponse& r) override {
    log_->push_back("response parts=" + std::to_string(r.choice.size()));
    if (cancel_response) co_return HookFlow::cancel(*cancel_response);
    co_return HookFlow::proceed();
  }
  boost::asio::awaitable<std::optional<std::string>> on_unknown_tool(std::string_view name,
                                                                     std::span<const std::string> available) override {
    log_->push_back("unknown " + std::string(name));
    if (unknown_answer) co_return *unknown_answer;
    // Calls the base class by its qualified name, so the default text is tested while the call is
    // still logged.
    co_return co_await PromptHook::on_unknown_tool(name, available);
  }
  boost::asio::awaitable<ToolCallAction> on_tool_call(std::string_view tool, const std::optional<std::string>& id,
                                                      std::string_view args) override {
    log_->push_back("call " + std::string(tool) + " " + id.value_or("-") + " " + std::string(args));
    if (skip && skip(tool)) co_return ToolCallAction::skip("Skipped: stopped by user before this tool ran.");
    co_return ToolCallAction::run();
  }
  boost::asio::awaitable<void> on_tool_result(std::string_view tool, const std::optional<std::string>& id,
                                              std::string_view, std::string_view result) override {
    log_->push_back("result " + std::string(tool) + " " + id.value_or("-") + " " + std::string(result));
    co_return;
  }

 private:
  std::shared_ptr<Log> log_;
  std::size_t requests_ = 0;
};

class LlmAgent : public ::testing::Test {
 protected:
  LlmAgent()
      : log_(std::make_shared<Log>()), model_(std::make_shared<ScriptedModel>()),
        hook_(std::make_shared<LogHook>(log_)) {}

  // Takes model_ and hook_ as they are at the time of the call, so a test that replaces model_ has
  // to do so before this. The settings have distinct values so that the first test can recognise
  // them in the request.
  Agent agent(std::uint64_t max_turns = 10, std::vector<std::string> tool_names = {"alpha", "beta"}) {
    ToolSet tools;
    for (auto& name : tool_names) EXPECT_TRUE(tools.add(std::make_shared<LogTool>(name, log_)));
    AgentSettings settings;
    settings.preamble = "be brief";
    settings.max_tokens = 300;
    settings.temperature = 0.5;
    settings.additional_params = Json{{"top_k", 3}};
    settings.max_turns = max_turns;
    return Agent(model_, std::move(settings), std::move(tools), hook_);
  }

  // The prompt is always the user message "go". A loop run that gives no value is turned into a
  // cancelled error with its own reason, so a stuck prompt shows up as a failed expectation rather
  // than a dereference of nothing.
  std::expected<PromptResponse, PromptError> run(const Agent& a, std::vector<Message> history = {}) {
    auto r = loop_.run(a.prompt(Message::user("go"), std::move(history)));
    if (!r) return std::unexpected(PromptError::cancelled("test: prompt did not finish", {}));
    return std::move(*r);
  }

  // The tool results of a request's last message: (id, text) pairs.
  static std::vector<std::pair<std::string, std::string>> results_of(const CompletionRequest& request) {
    std::vector<std::pair<std::string, std::string>> out;
    // Only the last message is looked at, as the results of a round are the newest message of the
    // request after it. If that message is not from the user, the list is empty and the comparison
    // fails without a crash.
    const UserMessage* user = request.messages.back().as_user();
    if (user == nullptr) return out;
    for (const auto& part : user->content) {
      if (const auto* r = std::get_if<ToolResult>(&part)) out.emplace_back(r->id, tool_result_text(*r));
    }
    return out;
  }

  test::TestLoop loop_;
  std::shared_ptr<Log> log_;
  std::shared_ptr<ScriptedModel> model_;
  std::shared_ptr<LogHook> hook_;
};

TEST_F(LlmAgent, TextReplyEndsThePromptWithFullHistory) {
  // The empty middle part still counts when the parts are joined: "first", "" and "second" with a
  // line feed between each give two line feeds in a row.
  model_->push_parts({Text{"first"}, Text{""}, Text{"second"}});
  auto r = run(agent(), {Message::user("earlier"), Message::assistant("answer")});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "first\n\nsecond");
  ASSERT_EQ(r->messages.size(), 4u);
  EXPECT_EQ(r->messages[2], Message::user("go"));
  EXPECT_FALSE(r->messages[3].is_user());

  ASSERT_EQ(model_->requests().size(), 1u);
  const CompletionRequest& req = model_->requests()[0];
  EXPECT_EQ(req.preamble, "be brief");
  EXPECT_EQ(req.max_tokens, 300u);
  EXPECT_EQ(req.temperature, 0.5);
  EXPECT_EQ(req.additional_params, (Json{{"top_k", 3}}));
  ASSERT_EQ(req.tools.size(), 2u);
  EXPECT_EQ(req.tools[0].name, "alpha");
  EXPECT_EQ(req.tools[1].name, "beta");
  // The request held two history messages and the prompt. The fourth message of the result is the
  // reply, added only after the model answered.
  EXPECT_EQ(req.messages.size(), 3u);
  EXPECT_EQ(*log_, (Log{"request 1 history=2 prompt=user", "response parts=3"}));
}

// The schemas are built when the agent is, not again for each request of
// its prompts, and every request carries them.
TEST_F(LlmAgent, ToolDefinitionsAreAskedOnceForAllRequests) {
  struct CountingTool final : Tool {
    // definition() is const, so the counter has to be mutable to record the calls.
    mutable int asked = 0;
    std::string name() const override { return "count"; }
    ToolDefinition definition() const override {
      ++asked;
      return {"count", "counts", Json{{"type", "object"}}};
    }
    boost::asio::awaitable<std::expected<std::string, ToolError>> call(std::string) override { co_return "1"; }
  };
  auto tool = std::make_shared<CountingTool>();
  ToolSet tools;
  ASSERT_TRUE(tools.add(tool));
  AgentSettings settings;
  settings.max_turns = 5;
  // This agent has no hook, so the test also goes through the shared default hook. Asking for
  // definitions happens here, in the constructor, and the count must still be 1 after both
  // prompts.
  const Agent a(model_, std::move(settings), std::move(tools));
  // The first prompt uses two replies, the call and "counted"; the second uses "again". That makes
  // the 3 requests checked below.
  model_->push_parts({call("c1", "count", Json::object())});
  model_->push_text("counted");
  model_->push_text("again");
  ASSERT_TRUE(run(a));
  ASSERT_TRUE(run(a));
  EXPECT_EQ(tool->asked, 1);
  ASSERT_EQ(model_->requests().size(), 3u);
  for (const auto& request : model_->requests()) {
    ASSERT_EQ(request.tools.size(), 1u);
    EXPECT_EQ(request.tools[0], (ToolDefinition{"count", "counts", Json{{"type", "object"}}}));
  }
}

TEST_F(LlmAgent, ToolCallsRunInOrderAndTheirResultsGoBackInOrder) {
  // The calls name the tools in the opposite order to their registration (alpha, beta), so running
  // them in registration order would fail the log comparison. The text part beside them must not
  // end the prompt.
  model_->push_parts({Text{"let me look"}, call("c1", "beta", Json{{"x", 1}}), call("c2", "alpha", Json{{"y", "z"}})});
  model_->push_text("done");
  auto r = run(agent());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "done");

  // Each call goes through call, run and result before the next begins. In the second request the
  // results message is the prompt, so the history before it is 2: "go" and the assistant message
  // with the calls.
  EXPECT_EQ(*log_, (Log{
                       "request 1 history=0 prompt=user",
                       "response parts=3",
                       "call beta c1 {\"x\":1}",
                       "run beta {\"x\":1}",
                       "result beta c1 beta did {\"x\":1}",
                       "call alpha c2 {\"y\":\"z\"}",
                       "run alpha {\"y\":\"z\"}",
                       "result alpha c2 alpha did {\"y\":\"z\"}",
                       "request 2 history=2 prompt=user",
                       "response parts=1",
                   }));
  ASSERT_EQ(model_->requests().size(), 2u);
  EXPECT_EQ(results_of(model_->requests()[1]), (std::vector<std::pair<std::string, std::string>>{
                                                   {"c1", "beta did {\"x\":1}"}, {"c2", "alpha did {\"y\":\"z\"}"}}));
  // history: prompt, assistant with the calls, one user message of results, the reply
  ASSERT_EQ(r->messages.size(), 4u);
  EXPECT_EQ(r->messages[1].as_assistant()->content.size(), 3u);
}

TEST_F(LlmAgent, FailingToolGivesItsErrorTextAsResult) {
  // The second call is there to show that a failure does not stop the rest of the round. It is
  // given no arguments, and the tool receives an empty object, hence "did {}".
  model_->push_parts({call("c1", "alpha", Json{{"fail", true}}), call("c2", "beta")});
  model_->push_text("ok");
  auto r = run(agent());
  ASSERT_TRUE(r);
  EXPECT_EQ(results_of(model_->requests()[1]),
            (std::vector<std::pair<std::string, std::string>>{{"c1", "Error: it broke"}, {"c2", "beta did {}"}}));
}

TEST_F(LlmAgent, UnknownToolIsAnsweredAndTheLoopGoesOn) {
  struct Case {
    std::optional<std::optional<std::string>> hook_answer;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, "Error: unknown tool `gamma`. Available tools: alpha, beta. Pick one of those and retry."},
      {std::optional<std::string>("no such tool"), "no such tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    log_->clear();
    // A fresh model per case keeps requests()[1] pointing at this case's second request. It is
    // replaced before agent() is called, which copies the pointer.
    model_ = std::make_shared<ScriptedModel>();
    hook_->unknown_answer = c.hook_answer;
    model_->push_parts({call("c1", "gamma"), call("c2", "alpha")});
    model_->push_text("fine");
    // Registered as beta, alpha, while the expected text lists alpha, beta: the names offered to
    // the model are sorted.
    auto r = run(agent(10, {"beta", "alpha"}));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(results_of(model_->requests()[1]),
              (std::vector<std::pair<std::string, std::string>>{{"c1", c.want}, {"c2", "alpha did {}"}}));
    // the unknown call raises no tool-call or tool-result callback
    EXPECT_EQ((*log_)[2], "unknown gamma");
    EXPECT_EQ((*log_)[3], "call alpha c2 {}");
  }
}

TEST_F(LlmAgent, UnknownToolWithoutAnswerEndsThePrompt) {
  // Sets the outer optional and leaves the inner one empty, so the hook gives no answer. This
  // differs from leaving unknown_answer unset, which would give the default text and let the loop
  // go on.
  hook_->unknown_answer = std::optional<std::string>();
  model_->push_parts({call("c1", "gamma")});
  auto r = run(agent());
  ASSERT_FALSE(r);
  const auto* unknown = std::get_if<PromptError::UnknownTool>(&r.error().cause);
  ASSERT_NE(unknown, nullptr) << r.error().to_string();
  EXPECT_EQ(unknown->tool_name, "gamma");
  // The prompt and the assistant message with the unknown call; no results message is added on
  // this way out.
  EXPECT_EQ(unknown->history.size(), 2u);
}

TEST_F(LlmAgent, AgentWithoutHookAnswersUnknownToolsWithNoToolsText) {
  model_->push_parts({call("c1", "gamma")});
  model_->push_text("fine");
  AgentSettings settings;
  settings.max_turns = 5;
  // Neither a hook nor tools: the answer comes from the default hook, and the empty list of names
  // is written as "(no tools available)".
  Agent bare(model_, settings, ToolSet{});
  auto r = run(bare);
  ASSERT_TRUE(r);
  EXPECT_EQ(
      results_of(model_->requests()[1]),
      (std::vector<std::pair<std::string, std::string>>{
          {"c1", "Error: unknown tool `gamma`. Available tools: (no tools available). Pick one of those and retry."}}));
}

TEST_F(LlmAgent, SkippedToolDoesNotRunAndGivesTheSkipText) {
  hook_->skip = [](std::string_view tool) { return tool == "alpha"; };
  model_->push_parts({call("c1", "alpha"), call("c2", "beta")});
  model_->push_text("ok");
  auto r = run(agent());
  ASSERT_TRUE(r);
  // The skipped call still gets a result under its own id, in its own place, so each call of the
  // assistant message has an answer.
  EXPECT_EQ(results_of(model_->requests()[1]),
            (std::vector<std::pair<std::string, std::string>>{{"c1", "Skipped: stopped by user before this tool ran."},
                                                              {"c2", "beta did {}"}}));
  EXPECT_EQ(std::count(log_->begin(), log_->end(), "run alpha {}"), 0);
  EXPECT_EQ(
      std::count_if(log_->begin(), log_->end(), [](const std::string& l) { return l.starts_with("result alpha"); }), 0);
}

TEST_F(LlmAgent, CancelBeforeARequestReturnsTheHistorySoFar) {
  // Stops at the second request, after one full tool round, so the history has to include that
  // round. The second scripted reply stays unused, as the hook runs before the model is asked.
  hook_->cancel_request = [](std::size_t n) { return n == 2 ? std::optional<std::string>("stop") : std::nullopt; };
  model_->push_parts({call("c1", "alpha")});
  model_->push_text("never sent");
  auto r = run(agent(), {Message::user("old")});
  ASSERT_FALSE(r);
  const auto* cancelled = std::get_if<PromptError::Cancelled>(&r.error().cause);
  ASSERT_NE(cancelled, nullptr) << r.error().to_string();
  EXPECT_EQ(cancelled->reason, "stop");
  EXPECT_EQ(r.error().to_string(), "prompt cancelled: stop");
  EXPECT_EQ(model_->requests().size(), 1u);
  // old, the prompt, the assistant's call and its result
  const auto& h = cancelled->history;
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0], Message::user("old"));
  EXPECT_EQ(h[1], Message::user("go"));
  EXPECT_EQ(h[2].as_assistant()->content.size(), 1u);
  ASSERT_NE(h[3].as_user(), nullptr);
  EXPECT_EQ(std::get<ToolResult>(h[3].as_user()->content[0]).id, "c1");
}

TEST_F(LlmAgent, CancelOnTheFirstRequestSendsNothing) {
  hook_->cancel_request = [](std::size_t) { return std::optional<std::string>("compact"); };
  auto r = run(agent());
  ASSERT_FALSE(r);
  // Compares the whole error, so the history must hold exactly the new prompt, with no assistant
  // message.
  EXPECT_EQ(r.error(), PromptError::cancelled("compact", {Message::user("go")}));
  EXPECT_TRUE(model_->requests().empty());
}

TEST_F(LlmAgent, CancelAfterAResponseLeavesItOut) {
  hook_->cancel_response = "subagent-context";
  model_->push_parts({call("c1", "alpha")});
  auto r = run(agent());
  ASSERT_FALSE(r);
  // The model was asked and its reply arrived, yet the history holds only the prompt. The call in
  // the reply must not run either.
  EXPECT_EQ(r.error(), PromptError::cancelled("subagent-context", {Message::user("go")}));
  EXPECT_EQ(std::count(log_->begin(), log_->end(), "run alpha {}"), 0);
}

TEST_F(LlmAgent, TurnLimitEndsAPromptThatKeepsCallingTools) {
  // Three scripted replies against a limit of 2: the first two are run, the third is received and
  // then refused. So there are 3 requests but only 2 tool runs.
  for (int i = 0; i < 3; ++i) model_->push_parts({call("c" + std::to_string(i), "alpha")});
  auto r = run(agent(2));
  ASSERT_FALSE(r);
  const auto* limit = std::get_if<PromptError::MaxTurns>(&r.error().cause);
  ASSERT_NE(limit, nullptr) << r.error().to_string();
  EXPECT_EQ(limit->max_turns, 2u);
  EXPECT_EQ(r.error().to_string(), "reached the turn limit (2)");
  EXPECT_EQ(model_->requests().size(), 3u);
  EXPECT_EQ(std::count(log_->begin(), log_->end(), "run alpha {}"), 2);
  // prompt, then call/result twice, then the unanswered third call
  EXPECT_EQ(limit->history.size(), 6u);
}

TEST_F(LlmAgent, TurnLimitStillAllowsTheFinalReply) {
  model_->push_parts({call("c1", "alpha")});
  model_->push_text("done");
  // The limit counts rounds of tool calls, not requests. One round uses up the limit of 1, and the
  // text reply after it is still accepted.
  auto r = run(agent(1));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "done");
}

TEST_F(LlmAgent, ModelFailureEndsThePromptWithTheCompletionError) {
  model_->push(std::unexpected(CompletionError::from_http(HttpError::status_with_message(529, "overloaded"))));
  auto r = run(agent());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), PromptError::from_completion(
                           CompletionError::from_http(HttpError::status_with_message(529, "overloaded"))));
  EXPECT_EQ(r.error().to_string(), "HTTP status 529: overloaded");
  // no response callback for a failed request
  EXPECT_EQ(*log_, (Log{"request 1 history=0 prompt=user"}));
}

TEST_F(LlmAgent, UsageIsSummedOverTheRequests) {
  CompletionResponse first;
  first.choice = {call("c1", "alpha")};
  first.usage = {10, 2, 12, 1, 0};
  CompletionResponse second;
  second.choice = {Text{"ok"}};
  second.usage = {20, 3, 23, 0, 4};
  model_->push(first);
  model_->push(second);
  auto r = run(agent());
  ASSERT_TRUE(r);
  // Each counter is added on its own, for example 10 + 20 = 30 and 12 + 23 = 35. The last two have
  // a zero on one side, so keeping just the first or the last response would fail.
  EXPECT_EQ(r->usage, (Usage{30, 5, 35, 1, 4}));
}

TEST(LlmToolSet, RefusesADuplicateNameAndSortsNames) {
  auto log = std::make_shared<Log>();
  ToolSet tools;
  EXPECT_TRUE(tools.add(std::make_shared<LogTool>("b", log)));
  EXPECT_TRUE(tools.add(std::make_shared<LogTool>("B", log)));
  EXPECT_TRUE(tools.add(std::make_shared<LogTool>("a", log)));
  // Names are compared by exact case: "B" was accepted next to "b", while a second "b" is refused
  // and leaves the size at 3.
  EXPECT_FALSE(tools.add(std::make_shared<LogTool>("b", log)));
  EXPECT_EQ(tools.size(), 3u);
  // Plain byte order puts capital letters before small ones, so "B" comes before "a". The
  // definitions keep the order in which the tools were added, so "b" is still first there.
  EXPECT_EQ(tools.sorted_names(), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(tools.definitions()[0].name, "b");
}

}  // namespace
}  // namespace corvane::llm
