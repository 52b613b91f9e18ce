/*
 * Pins down when a chat is due for compaction, what applying a summary does to rows, token
 * statistics, history epoch and stored file, and which tool calls before the split must stay
 * because their results do. The fixture tests drive a state manager through its chat, stats,
 * session and conversation parts: rows go in first, then token usage, then the question or the
 * summary. A compaction is given as a summary text and a split, the count of leading rows it
 * covers. The last two tests call the search for needed tool calls directly on plain row vectors,
 * without a manager.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/compaction.h"
#include "state/state_manager.h"
#include "state/state_test_fixture.h"

namespace corvane::state {
namespace {

using storage::MessageSource;
using ui::ChatMessage;
using ui::MessageRole;

ChatMessage row(MessageRole role, std::string content = "x") {
  ChatMessage r;
  r.role = role;
  r.content = std::move(content);
  return r;
}

ChatMessage call(std::string id) { return ChatMessage::tool_call("bash", "{}", std::move(id)); }
ChatMessage result(std::string id) { return ChatMessage::tool_result_row("bash", "{}", "ok", std::move(id)); }

// With the defaults the token limit is 200000 × 0.8 = 160000.
ContextManager context(std::uint64_t keep_recent, std::uint64_t window = 200000, double threshold = 0.8,
                       bool enabled = true) {
  ContextManager c;
  c.settings.keep_recent = keep_recent;
  c.settings.threshold = threshold;
  c.settings.enabled = enabled;
  c.window_size = window;
  return c;
}

class StateCompactionTest : public test::StateTest {
 protected:
  // Goes through `manager_`, so a test that wants these rows in another manager has to swap it in
  // first.
  void rows(std::size_t n, MessageSource source = {}) {
    for (std::size_t i = 0; i < n; ++i) {
      ChatMessage r = row(MessageRole::User);
      r.source = source;
      manager_->chat().update_chat(std::move(r));
    }
  }
  // The request is booked under the generation current at the call, because applying a compaction
  // raises that number by one.
  void main_agent_used(std::uint64_t tokens) {
    manager_->stats().add_request({}, tokens, 10, manager_->stats().get_stats().generation, 0.0);
  }
};

// Without a token count the row count decides, and its limit is not a fixed multiple of
// `keep_recent`: 15 rows for 5, but 10 rows for 2. With a count, the tokens must exceed the limit
// and there must be more rows than `keep_recent`: 6 rows can be due, 5 cannot even at 190000
// tokens.
TEST_F(StateCompactionTest, WhenCompactionIsDue) {
  struct Case {
    const char* name;
    std::optional<ContextManager> context;
    std::size_t rows;
    std::uint64_t tokens;  // 0: no request recorded
    bool due;
  };
  const Case cases[] = {
      {"no context settings", std::nullopt, 100, 0, false},
      {"disabled", context(5, 200000, 0.8, false), 100, 199999, false},
      {"keep_recent 5, no token count, 16 rows", context(5), 16, 0, true},
      {"keep_recent 5, no token count, 15 rows", context(5), 15, 0, false},
      {"keep_recent 2, no token count, 11 rows", context(2), 11, 0, true},
      {"keep_recent 2, no token count, 10 rows", context(2), 10, 0, false},
      {"tokens exactly at window × threshold", context(5), 6, 160000, false},
      {"one token more", context(5), 6, 160001, true},
      {"over the limit but no more rows than keep_recent", context(5), 5, 190000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = make_manager(nullptr);
    // Each case needs a manager without earlier rows, requests or settings, and the helpers write
    // to `manager_`. The swap at the end of the loop puts the fixture's own manager back, and the
    // case's one is destroyed with the iteration.
    std::swap(manager, manager_);
    if (c.context) manager_->facts().init_context_manager(*c.context);
    rows(c.rows);
    if (c.tokens > 0) main_agent_used(c.tokens);
    EXPECT_EQ(manager_->chat().needs_compaction(), c.due);
    // The threshold is reported only while compaction is enabled, whether or not it is due.
    EXPECT_EQ(manager_->chat().compaction_threshold(),
              c.context && c.context->settings.enabled ? std::optional(c.context->settings.threshold) : std::nullopt);
    std::swap(manager, manager_);
  }
}

TEST_F(StateCompactionTest, SubAgentAndCompactedRowsDoNotCount) {
  manager_->facts().init_context_manager(context(5));
  // 15 is the most rows that are not yet due with `keep_recent` 5, so counting even one of the 30
  // sub-agent rows would turn the answer.
  rows(15);
  rows(30, MessageSource::sub_agent("researcher"));
  EXPECT_EQ(manager_->chat().uncompacted_message_count(), 15u);
  EXPECT_FALSE(manager_->chat().needs_compaction());
  manager_->chat().apply_compaction({"summary", 15});
  EXPECT_EQ(manager_->chat().uncompacted_message_count(), 1u);  // the summary row
}

TEST_F(StateCompactionTest, ApplyingASummaryKeepsTheCallsWhoseResultsStayAndIsSaved) {
  manager_->conversations().create_conversation("c", "p", "m", "/");
  for (auto r : {row(MessageRole::User, "u0"), row(MessageRole::Agent, "a1"), call("c"), row(MessageRole::User, "u3"),
                 result("c"), row(MessageRole::Agent, "a5")}) {
    manager_->chat().update_chat(std::move(r));
  }
  // Gives the counters something to lose, so that the zeros checked after the compaction mean a
  // reset.
  main_agent_used(5000);
  const SessionStats before = manager_->stats().get_stats();
  const std::uint64_t epoch = manager_->session().get_state().history_epoch;
  // Subscribed before the compaction, so that what it publishes can be drained below.
  auto rx = manager_->session().subscribe();

  manager_->chat().apply_compaction({"What happened so far.", 4});

  const auto chat = manager_->chat().get_chat_messages();
  ASSERT_EQ(chat.size(), 7u);
  std::vector<std::string> shown;
  // A star marks a row as compacted: it stays in the chat but is covered by the summary.
  for (const auto& r : chat) shown.push_back(std::string(ui::to_string(r.role)) + (r.compacted ? "*" : ""));
  // Rows 0, 1 and 3 are summarised; the call at 2 stays ahead of its result,
  // and the summary goes in before it.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"user*", "agent*", "summary", "toolcall", "user*", "toolresult", "agent"}));
  EXPECT_EQ(chat[2].content, "What happened so far.");
  EXPECT_EQ(chat[2].source, MessageSource::human());

  const SessionStats after = manager_->stats().get_stats();
  EXPECT_EQ(after.total_input_tokens, 0u);
  // The totals restart at zero, yet the list of requests is kept and gains one entry.
  EXPECT_EQ(after.requests.size(), before.requests.size() + 1);
  EXPECT_EQ(after.generation, before.generation + 1);
  EXPECT_EQ(after.last_orchestrator_input_tokens, std::nullopt);
  EXPECT_EQ(manager_->stats().current_input_tokens(), 0u);
  const auto state = manager_->session().get_state();
  EXPECT_NE(state.history_epoch, epoch);
  EXPECT_NE(state.history_epoch, 0u);
  EXPECT_EQ(manager_->conversations().get_current_conversation()->history_epoch, state.history_epoch);
  EXPECT_EQ(state.context.current_usage, 0u);
  EXPECT_FALSE(test::drain(rx).empty());

  // The summary, the marks and the epoch are on disk at once.
  auto file = stored();
  ASSERT_TRUE(file);
  ASSERT_EQ(file->messages.size(), 7u);
  EXPECT_TRUE(std::holds_alternative<storage::Message::Summary>(file->messages[2].value));
  EXPECT_TRUE(std::get<storage::Message::User>(file->messages[0].value).compacted);
  EXPECT_FALSE(std::get<storage::Message::ToolCall>(file->messages[3].value).compacted);
  EXPECT_EQ(file->history_epoch, state.history_epoch);
}

// All five rows fall under the split, the call together with its result, so no call is held back
// and the summary lands at index 5, the end.
TEST_F(StateCompactionTest, TheSummaryFollowsTheLastCompactedRowWithoutKeptCalls) {
  for (auto r : {row(MessageRole::User), row(MessageRole::Agent), call("a"), result("a"), row(MessageRole::User)}) {
    manager_->chat().update_chat(std::move(r));
  }
  // A split past the chat (rows removed meanwhile) is cut to its length.
  manager_->chat().apply_compaction({"s", 99});
  const auto chat = manager_->chat().get_chat_messages();
  ASSERT_EQ(chat.size(), 6u);
  EXPECT_EQ(chat[5].role, MessageRole::Summary);
  // Without a current conversation the epoch stays.
  EXPECT_EQ(manager_->session().get_state().history_epoch, 0u);
}

TEST(FindNeededToolCalls, EachCallOnceInTheOrderOfItsKeptResult) {
  const std::vector<ChatMessage> rows = {call("a"),   call("b"),  row(MessageRole::User), result("b"), result("a"),
                                         result("b"), result("z")};
  // The kept results are b, a, b, z: b gives index 1, a gives 0, the second b adds nothing, and z
  // has no call to find.
  EXPECT_EQ(find_needed_tool_calls_chat(rows, 3), (std::vector<std::size_t>{1, 0}));
  EXPECT_TRUE(find_needed_tool_calls_chat(rows, 0).empty());
  // A split at the end leaves no result behind it, so no call is needed; a split at 0 leaves no
  // call before it.
  EXPECT_TRUE(find_needed_tool_calls_chat(rows, rows.size()).empty());
}

TEST(FindNeededToolCalls, ARepeatedIdBelongsToTheNearestCallBeforeItsResult) {
  // Two turns of a provider that numbers its calls afresh in each response.
  const std::vector<ChatMessage> rows = {row(MessageRole::User), call("c1"), result("c1"), row(MessageRole::Agent),
                                         row(MessageRole::User), call("c1"), result("c1"), row(MessageRole::Agent)};
  // The second turn's pair lies whole after the split: nothing is needed.
  EXPECT_TRUE(find_needed_tool_calls_chat(rows, 5).empty());
  // Split between the second call and its result: that call, not the first.
  EXPECT_EQ(find_needed_tool_calls_chat(rows, 6), (std::vector<std::size_t>{5}));
  // A sub-agent's call of the same id answers none of the main agent's.
  std::vector<ChatMessage> mixed = {call("c1"), call("c1"), result("c1")};
  // The nearest call before the result now has another source, so the search must pass over it to
  // index 0.
  mixed[1].source = storage::MessageSource::sub_agent("r");
  EXPECT_EQ(find_needed_tool_calls_chat(mixed, 2), (std::vector<std::size_t>{0}));
}

}  // namespace
}  // namespace corvane::state
