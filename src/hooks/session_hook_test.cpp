/*
 * Drives the hook through a real agent with a scripted model and stub tools, then checks what came
 * out on each side: chat rows, statistics, events, kept history and the reason a prompt ended. The
 * fixture wires a main agent's hook to a fresh StateManager and a channel; sub-agent tests build
 * their own hook and pass it to the same prompt helper. Responses must be pushed before the prompt
 * that uses them, and events are drained once the loop has finished. The last three tests call the
 * hook's functions directly, without an agent.
 */
#include "hooks/session_hook.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "llm/agent.h"
#include "llm/testing/scripted_model.h"
#include "llm/tool_definition.h"
#include "runtime/test_loop.h"

namespace corvane::hooks {
namespace {

using storage::ThinkingBlock;
using test::call;
using ui::MessageRole;

// A tool that answers "done {arguments}" and runs `during` first.
class StubTool final : public llm::Tool {
 public:
  explicit StubTool(std::string name, std::function<void()> during = {})
      : name_(std::move(name)), during_(std::move(during)) {}
  [[nodiscard]] std::string name() const override { return name_; }
  [[nodiscard]] llm::ToolDefinition definition() const override { return {name_, "stub", llm::Json::object()}; }
  boost::asio::awaitable<std::expected<std::string, llm::ToolError>> call(std::string arguments) override {
    // Runs after on_tool_call let the call through and before on_tool_result sees its answer, so a
    // test can change or inspect state in the middle of a round.
    if (during_) during_();
    co_return "done " + arguments;
  }

 private:
  std::string name_;
  std::function<void()> during_;
};

// The usage lists in these tests start with input, output and total tokens; leaving usage out
// books zeros.
llm::CompletionResponse response(std::vector<llm::AssistantContent> parts, llm::Usage usage = {}) {
  llm::CompletionResponse r;
  r.choice = std::move(parts);
  r.usage = usage;
  r.raw = "{}";
  return r;
}

// Takes only what is already queued and never waits, so it belongs after the prompt has ended.
std::vector<SourcedEvent> drain(EventReceiver& rx) {
  std::vector<SourcedEvent> out;
  while (auto e = rx.try_receive()) out.push_back(std::move(*e));
  return out;
}

class HooksSessionHook : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = runtime::unbounded_channel<SourcedEvent>();
    rx_.emplace(std::move(rx));
    // The hook records into the session's own statistics, so its counts can be read back through
    // state_. The hook holds the StateManager weakly; the fixture's state_ keeps it alive.
    hook_ = std::make_shared<SessionHook>(std::move(tx), state_->stats().shared());
    hook_->set_state_manager(state_);
    hook_->set_keep_thinking(true);
  }

  // Builds a new agent on each call but keeps the same model_, so scripted responses and the list
  // of requests carry over between prompts of one test. Without a `hook` the fixture's own is
  // used.
  std::expected<llm::PromptResponse, llm::PromptError> prompt(std::vector<std::shared_ptr<llm::Tool>> tools = {},
                                                              std::shared_ptr<SessionHook> hook = nullptr) {
    llm::ToolSet set;
    for (auto& t : tools) EXPECT_TRUE(set.add(t));
    llm::AgentSettings settings;
    settings.max_turns = 10;
    const llm::Agent agent(model_, settings, std::move(set), hook ? hook : hook_);
    auto r = loop_.run(agent.prompt(llm::Message::user("go"), {}));
    // The loop gave no result, so the prompt is still suspended. Turning that into an error lets
    // the test fail with a readable reason instead of reading an empty result.
    if (!r) return std::unexpected(llm::PromptError::cancelled("test: still waiting", {}));
    return std::move(*r);
  }

  // Reduces each outcome to one string: a cancelled prompt gives the bare reason, which callers
  // compare with the hook's constants, and another error its full text.
  static std::string reason_of(const std::expected<llm::PromptResponse, llm::PromptError>& r) {
    if (r) return "(no error)";
    const auto* c = std::get_if<llm::PromptError::Cancelled>(&r.error().cause);
    return c ? c->reason : r.error().to_string();
  }

  test::TestLoop loop_;
  std::shared_ptr<state::StateManager> state_ = state::StateManager::create({});
  std::shared_ptr<test::ScriptedModel> model_ = std::make_shared<test::ScriptedModel>();
  std::optional<EventReceiver> rx_;
  std::shared_ptr<SessionHook> hook_;
};

// Everything the main agent's hook records reaches the state manager in
// the order it happened: the blocks of a response go to its first row.
TEST_F(HooksSessionHook, TheMainAgentsRowsComeInOrderWithTheirBlocks) {
  model_->push(response({llm::Reasoning{std::nullopt, {llm::ReasoningItem::readable("plan", "s1")}},
                         llm::Text{"Let me look."}, call("c1", "read", llm::Json{{"p", 1}})},
                        {100, 20, 150, 0, 0}));
  // The text is only white space, so it gets no row and the redacted block must go to the call.
  // The total of 0 is below the output of 10, so the reported input of 200 is what gets booked.
  model_->push(response(
      {llm::Reasoning{std::nullopt, {llm::ReasoningItem::redacted("opaque")}}, llm::Text{"  \n"}, call("c2", "read")},
      {200, 10, 0, 0, 0}));
  // Here 305 less 5 equals the reported 300, so both ways of counting agree.
  model_->push(response({llm::Text{"Done."}}, {300, 5, 305, 0, 0}));
  auto r = prompt({std::make_shared<StubTool>("read")});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "Done.");

  const auto rows = state_->chat().get_chat_messages();
  // Text, call and result from the first response, then call and result from the second.
  ASSERT_EQ(rows.size(), 5u);  // the final reply is the runner's to record
  EXPECT_EQ(rows[0].role, MessageRole::Agent);
  EXPECT_EQ(rows[0].content, "Let me look.");
  EXPECT_EQ(rows[0].thinking, std::vector<ThinkingBlock>{ThinkingBlock::thinking("plan", "s1")});
  EXPECT_EQ(rows[0].response_id, 1u);
  EXPECT_EQ(rows[1].role, MessageRole::ToolCall);
  EXPECT_EQ(rows[1].tool_args, R"({"p":1})");
  EXPECT_EQ(rows[1].call_id, "c1");
  EXPECT_EQ(rows[1].response_id, 1u);
  // The text row came first and claimed the blocks, so the call of the same response has none.
  EXPECT_TRUE(rows[1].thinking.empty());
  EXPECT_EQ(rows[2].role, MessageRole::ToolResult);
  EXPECT_EQ(rows[2].tool_result, R"(done {"p":1})");
  // A blank text with a call: nothing pushed, the call takes the blocks.
  EXPECT_EQ(rows[3].role, MessageRole::ToolCall);
  EXPECT_EQ(rows[3].response_id, 2u);
  EXPECT_EQ(rows[3].thinking, std::vector<ThinkingBlock>{ThinkingBlock::redacted("opaque")});
  EXPECT_EQ(rows[4].role, MessageRole::ToolResult);

  const auto stats = state_->stats().get_stats();
  EXPECT_EQ(stats.total_api_calls, 3u);
  EXPECT_EQ(stats.last_orchestrator_input_tokens, 300u);
  ASSERT_EQ(stats.requests.size(), 3u);
  EXPECT_EQ(stats.requests[0].input_tokens, 130u);  // total 150 less 20 out
  EXPECT_EQ(stats.requests[1].input_tokens, 200u);  // no total given

  const auto events = drain(*rx_);
  // The indexes follow the order of the variant's alternatives: request 0, completion 1, call 2,
  // result 3.
  std::vector<std::size_t> kinds;
  for (const auto& e : events) {
    EXPECT_TRUE(e.recorded);
    EXPECT_TRUE(e.source.is_human());
    kinds.push_back(e.event.value.index());
  }
  // request, completion, call, result; twice; then request and completion.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1}));
  const auto& first = std::get<AgentEvent::Completion>(events[1].event.value);
  EXPECT_EQ(first.text, "Let me look.");
  EXPECT_EQ(first.input_tokens, 130u);
  EXPECT_EQ(first.output_tokens, 20u);
  // The second request has two messages of history, the prompt and the first response, and the
  // tool result as its prompt: 2 + 1 = 3.
  EXPECT_EQ(std::get<AgentEvent::RequestStarted>(events[4].event.value).request, 3u);
  EXPECT_EQ(std::get<AgentEvent::ToolCall>(events[2].event.value).response_id, 1u);
  EXPECT_TRUE(std::get<AgentEvent::ToolResult>(events[3].event.value).success);
}

TEST_F(HooksSessionHook, WithoutKeepingThinkingNoBlocksGoAnywhere) {
  // The hook drops the blocks before either the row or the event is built, so the signed reasoning
  // below must be missing from both.
  hook_->set_keep_thinking(false);
  model_->push(response({llm::Reasoning{std::nullopt, {llm::ReasoningItem::readable("plan", "s1")}},
                         llm::Text{"Looking."}, call("c1", "read")}));
  model_->push(response({llm::Text{"Done."}}));
  ASSERT_TRUE(prompt({std::make_shared<StubTool>("read")}));
  for (const auto& row : state_->chat().get_chat_messages()) EXPECT_TRUE(row.thinking.empty());
  for (const auto& e : drain(*rx_)) {
    if (const auto* c = std::get_if<AgentEvent::Completion>(&e.event.value)) {
      EXPECT_TRUE(c->thinking.empty());
    }
  }
}

TEST_F(HooksSessionHook, AStopBeforeARequestEndsThePrompt) {
  state_->turns().set_running(true);
  // With a turn running the stop is deferred, which leaves it pending for the hook to find.
  ASSERT_EQ(state_->turns().request_stop().kind, state::StopOutcome::Kind::Deferred);
  auto r = prompt();
  EXPECT_EQ(reason_of(r), "stop");
  // Nothing was scripted, and nothing is needed: the hook ends the prompt before the model is
  // asked.
  EXPECT_TRUE(model_->requests().empty());
}

// The first stage of a stop lets the running tool finish, skips the rest of
// the response's calls and ends the prompt before the next request.
TEST_F(HooksSessionHook, AStopDuringAToolSkipsTheLaterCalls) {
  state_->turns().set_running(true);
  // The stop arrives when c1 has already passed the hook's check, so c1 finishes; c2 and c3 then
  // find it pending and never run, so this callback fires once.
  auto read = std::make_shared<StubTool>("read", [this] { (void)state_->turns().request_stop(); });
  model_->push(response({call("c1", "read"), call("c2", "read"), call("c3", "read")}));
  auto r = prompt({read});
  EXPECT_EQ(reason_of(r), "stop");
  // The skipped results do not go back to the model, because the check before the second request
  // ends the prompt.
  EXPECT_EQ(model_->requests().size(), 1u);
  std::vector<std::string> results;
  for (const auto& row : state_->chat().get_chat_messages()) {
    if (row.role == MessageRole::ToolResult) results.push_back(*row.tool_result);
  }
  EXPECT_EQ(results, (std::vector<std::string>{"done {}", std::string(kSkippedByStop), std::string(kSkippedByStop)}));
  std::vector<bool> success;
  for (const auto& e : drain(*rx_)) {
    if (const auto* t = std::get_if<AgentEvent::ToolResult>(&e.event.value)) success.push_back(t->success);
  }
  // The skipped calls count as failures although their text does not start with "Error:".
  EXPECT_EQ(success, (std::vector<bool>{true, false, false}));
}

TEST_F(HooksSessionHook, ACrossedCompactionThresholdEndsThePrompt) {
  state::ContextManager context;
  context.settings.keep_recent = 2;
  context.window_size = 1000;
  state_->facts().init_context_manager(context);
  for (int i = 0; i < 3; ++i) state_->chat().add_user_message("m");
  EXPECT_FALSE(state_->chat().needs_compaction());  // no count yet, only 3 rows
  {
    // Books a request by hand, under the mutex the hook itself takes for these statistics.
    std::lock_guard lock(state_->stats().shared()->mu);
    state_->stats().shared()->stats.add_request("orchestrator", 800, 1, 0, 0);  // exactly 0.8 × 1000: not past it
  }
  EXPECT_FALSE(state_->chat().needs_compaction());
  // One token over the limit of 800. The count before this request is exactly 800, so the request
  // is let through and only its response crosses the threshold.
  model_->push(response({llm::Text{"a"}}, {801, 1, 0, 0, 0}));
  ASSERT_TRUE(prompt());
  EXPECT_TRUE(state_->chat().needs_compaction());
  // The second prompt is ended before its request, so it needs no scripted response and the
  // model's count stays at 1.
  EXPECT_EQ(reason_of(prompt()), "compact");
  EXPECT_EQ(model_->requests().size(), 1u);

  // The count is still 801; switching compaction off is enough to clear the condition.
  context.settings.enabled = false;
  state_->facts().init_context_manager(context);
  EXPECT_FALSE(state_->chat().needs_compaction());
}

// A sub-agent's hook ends its prompt once the last request's input passed
// the budget; it keeps the messages of each request and writes no rows.
TEST_F(HooksSessionHook, ASubAgentStopsPastItsBudget) {
  auto [tx, rx] = runtime::unbounded_channel<SourcedEvent>();
  // Given no statistics, the hook makes its own, so its requests must not show up in the session's
  // totals.
  auto sub = std::make_shared<SessionHook>(std::move(tx));
  sub->set_source(storage::MessageSource::sub_agent("reviewer"));
  sub->set_sub_agent_gate(100);
  sub->set_state_manager(state_);                                   // even so, a sub-agent's hook records no rows
  model_->push(response({call("c1", "read")}, {100, 1, 0, 0, 0}));  // equal to the budget: go on
  // The check before the second request sees 100 and goes on; the one before the third sees 101
  // and ends the prompt, so two requests reach the model.
  model_->push(response({call("c2", "read")}, {101, 1, 0, 0, 0}));
  auto r = prompt({std::make_shared<StubTool>("read")}, sub);
  EXPECT_EQ(reason_of(r), "subagent-context");
  EXPECT_EQ(model_->requests().size(), 2u);
  // The messages of the request that was not sent: the prompt and two
  // rounds of call and result.
  EXPECT_EQ(sub->history_snapshot().size(), 5u);
  EXPECT_TRUE(state_->chat().get_chat_messages().empty());
  // The fixture's hook has no gate, so it keeps no history.
  EXPECT_TRUE(hook_->history_snapshot().empty());
  // The lane is named after the sub-agent's role.
  EXPECT_EQ(sub->stats()->stats.lanes.at("reviewer").api_calls, 2u);
  EXPECT_EQ(state_->stats().get_stats().total_api_calls, 0u);
  for (const auto& e : drain(rx)) {
    // False although a live StateManager was set above: the source alone decides it.
    EXPECT_FALSE(e.recorded);
    EXPECT_EQ(e.source, storage::MessageSource::sub_agent("reviewer"));
  }
  // Without a budget it never stops on it, but keeps its history.
  auto open = std::make_shared<SessionHook>();
  open->set_source(storage::MessageSource::sub_agent("reviewer"));
  open->set_sub_agent_gate(std::nullopt);
  model_->push(response({llm::Text{"ok"}}, {1000000, 1, 0, 0, 0}));
  ASSERT_TRUE(prompt({}, open));
  // Only the prompt "go" is left, since a final reply without calls is not added.
  EXPECT_EQ(open->history_snapshot().size(), 1u);
}

// What a sub-agent cut short in the middle of a round hands on: the round's
// response and the results its calls gave so far.
TEST_F(HooksSessionHook, ASubAgentKeepsItsLatestResponseAndResultsWhileItsToolsRun) {
  auto sub = std::make_shared<SessionHook>();
  sub->set_source(storage::MessageSource::sub_agent("r"));
  sub->set_sub_agent_gate(std::nullopt);
  std::vector<std::vector<llm::Message>> seen;
  // Takes one snapshot per call, before that call's own result is added.
  auto tool = std::make_shared<StubTool>("read", [&] { seen.push_back(sub->history_snapshot()); });
  model_->push(response({llm::Text{"Reading both"}, call("c1", "read"), call("c2", "read")}));
  model_->push(response({llm::Text{"all read"}}));
  auto r = prompt({tool}, sub);
  ASSERT_TRUE(r);

  const llm::Message asked = llm::Message::user("go");
  const llm::Message answered =
      llm::Message::assistant({llm::Text{"Reading both"}, call("c1", "read"), call("c2", "read")});
  auto result = [](std::string id) {
    return llm::ToolResult{std::move(id), llm::tool_result_content_from_output("done {}")};
  };
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::vector<llm::Message>{asked, answered}));
  // When c2 runs, the result of c1 is already there in a user message of its own after the
  // response.
  EXPECT_EQ(seen[1], (std::vector<llm::Message>{asked, answered, llm::Message::user({result("c1")})}));
  // The final reply is the prompt's result, not kept: the snapshot is the
  // last request's messages.
  EXPECT_EQ(sub->history_snapshot(),
            (std::vector<llm::Message>{asked, answered, llm::Message::user({result("c1"), result("c2")})}));
}

TEST_F(HooksSessionHook, APausedSubAgentWaitsBeforeRequestsAndTools) {
  auto gate = std::make_shared<state::PauseGate>();
  auto sub = std::make_shared<SessionHook>();
  sub->set_source(storage::MessageSource::sub_agent("r"));
  sub->set_pause_gate(gate);
  // Set before the prompt starts, so the very first checkpoint has to hold it.
  gate->set_pause_requested(true);
  model_->push(response({llm::Text{"ok"}}));
  llm::ToolSet none;
  const llm::Agent agent(model_, llm::AgentSettings{}, none, sub);
  // Spawned and polled by hand, because the prompt stays suspended until the gate opens and could
  // not be run to its end here.
  auto task = loop_.spawn(agent.prompt(llm::Message::user("go"), {}));
  loop_.poll();
  EXPECT_TRUE(model_->requests().empty());
  EXPECT_TRUE(gate->is_parked());
  gate->set_pause_requested(false);
  // The released checkpoint resumes on this poll, and the request then reaches the model.
  loop_.poll();
  EXPECT_EQ(model_->requests().size(), 1u);
}

TEST_F(HooksSessionHook, AnUnknownToolGetsTheAnswerAndAWarningRow) {
  model_->push(response({call("c1", "nope")}));
  model_->push(response({llm::Text{"sorry"}}));
  ASSERT_TRUE(prompt({std::make_shared<StubTool>("read"), std::make_shared<StubTool>("list")}));
  // The second request ends with the synthetic answer, sent back as the result of the unknown
  // call. The tools were added as read, list, but the answer names them as list, read.
  const auto& sent = model_->requests().at(1).messages.back();
  const auto& result = std::get<llm::ToolResult>(sent.as_user()->content.at(0));
  EXPECT_EQ(llm::tool_result_text(result),
            "Error: unknown tool `nope`. Available tools: list, read. Pick one of those and retry.");
  const auto rows = state_->chat().get_chat_messages();
  // The warning is the only row: an unknown call leaves neither a call nor a result row, and the
  // final reply is not the hook's to record.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].role, MessageRole::System);
  EXPECT_EQ(rows[0].content,
            "⚠️  Model called unknown tool `nope` — sent a synthetic error and asked it to retry.");
}

TEST(HooksExtractContent, TextsCallsAndBlocks) {
  using llm::ReasoningItem;
  const ExtractedContent got = extract_content_from_response(std::vector<llm::AssistantContent>{
      llm::Text{"a"}, llm::Text{""},
      llm::Reasoning{
          "r",
          {ReasoningItem::readable("t1", "sig"), ReasoningItem::readable("t2"),
           ReasoningItem(ReasoningItem::Kind::Summary, "sum"), ReasoningItem(ReasoningItem::Kind::Encrypted, "enc")}},
      llm::Text{"b"}, llm::Reasoning{std::nullopt, {ReasoningItem::redacted("red")}}});
  // The empty part in the middle still adds its line feed, hence two between "a" and "b".
  EXPECT_EQ(got.text, "a\n\nb");
  EXPECT_FALSE(got.has_tool_calls);
  // Blocks from both reasoning parts keep their order, the summary is dropped, and the missing
  // signature of "t2" becomes an empty one.
  EXPECT_EQ(got.thinking,
            (std::vector<ThinkingBlock>{ThinkingBlock::thinking("t1", "sig"), ThinkingBlock::thinking("t2", ""),
                                        ThinkingBlock::redacted("enc"), ThinkingBlock::redacted("red")}));
  // An empty first part leaves the text empty, so no line feed is put before "b".
  const ExtractedContent leading =
      extract_content_from_response(std::vector<llm::AssistantContent>{llm::Text{""}, llm::Text{"b"}, call("c", "x")});
  EXPECT_EQ(leading.text, "b");
  EXPECT_TRUE(leading.has_tool_calls);
}

TEST(HooksToolSucceeded, OnlyAnErrorPrefix) {
  EXPECT_FALSE(tool_succeeded("Error: it broke"));
  EXPECT_FALSE(tool_succeeded("Error:"));
  // Without the colon the prefix does not match, so this counts as a success.
  EXPECT_TRUE(tool_succeeded("Error"));
  EXPECT_TRUE(tool_succeeded("error: lower case"));
  EXPECT_TRUE(tool_succeeded(""));
}

TEST(HooksEmit, WithoutASenderOrWithAClosedChannelNothingHappens) {
  SessionHook alone;
  alone.emit(AgentEvent{AgentEvent::RequestStarted{1, {}}});
  // No StateManager was ever set, so locking the weak pointer gives null and no stop is reported.
  EXPECT_FALSE(alone.stop_requested());
  auto [tx, rx] = runtime::unbounded_channel<SourcedEvent>();
  SessionHook closed(std::move(tx));
  // With the receiver closed, the send still happens but its outcome is ignored; the test passes
  // if the call simply returns.
  rx.close();
  closed.emit(AgentEvent{AgentEvent::RequestStarted{1, {}}});
}

}  // namespace
}  // namespace corvane::hooks
