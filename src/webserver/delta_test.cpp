/*
 * Covers how chat state is cut down for a web client: what project_state_for_client leaves of tool
 * rows, and when SocketDelta lets a socket get only the rows after those it holds. The socket
 * tests share one conversation of three user messages and build cursors from its live state. There
 * suffix_base gives the number of rows already held, or none when the whole state must go.
 */
#include "webserver/delta.h"

#include <gtest/gtest.h>

namespace corvane::webserver {
namespace {

ui::ChatMessage call(std::string tool, std::optional<std::string> args) {
  ui::ChatMessage row;
  row.role = ui::MessageRole::ToolCall;
  row.tool_name = std::move(tool);
  row.tool_args = std::move(args);
  return row;
}

TEST(ProjectStateForClient, KeepsOnlyTheArgumentsTheClientShows) {
  struct Case {
    std::string tool;
    std::optional<std::string> args, want;
  };
  const Case cases[] = {
      {"file_create", R"({"path":"a.txt","content":"big"})", R"({"path":"a.txt"})"},
      {"delegate", R"({"task":"t","role":"r","parent_task_id":3})", R"({"parent_task_id":3,"role":"r"})"},
      {"todo", R"({ "op" : "add" })", R"({ "op" : "add" })"},
      {"bash", R"({"command":"ls"})", std::nullopt},
      {"file_read", "not json", std::nullopt},
      {"file_read", "[1]", std::nullopt},
      {"file_read", R"({"offset":1})", "{}"},
      {"file_read", std::nullopt, std::nullopt},
      // Nested too deep to copy and write safely: dropped.
      {"file_read", R"({"path":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}", std::nullopt},
  };
  ui::AppState state;
  // Rows go in table order, so output row i belongs to case i; the result row follows at index
  // std::size(cases) and the agent row is last.
  for (const auto& c : cases) state.chat.messages.push_back(call(c.tool, c.args));
  ui::ChatMessage result;
  result.role = ui::MessageRole::ToolResult;
  result.content = "summary";
  result.tool_args = "{}";
  result.tool_result = "all of it";
  state.chat.messages.push_back(result);
  ui::ChatMessage agent;
  agent.role = ui::MessageRole::Agent;
  agent.tool_args = "kept";  // only tool rows are trimmed
  state.chat.messages.push_back(agent);

  const ui::AppState out = project_state_for_client(state);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Cut to 40 characters, or a failure in the nested case would print some 200,000 brackets.
    SCOPED_TRACE(cases[i].tool + " " + cases[i].args.value_or("(none)").substr(0, 40));
    EXPECT_EQ(out.chat.messages[i].tool_args, cases[i].want);
  }
  const auto& r = out.chat.messages[std::size(cases)];
  EXPECT_EQ(r.tool_args, std::nullopt);
  EXPECT_EQ(r.tool_result, std::nullopt);
  EXPECT_EQ(r.content, "summary");
  EXPECT_EQ(out.chat.messages.back().tool_args, "kept");
}

class SocketDeltaTest : public testing::Test {
 protected:
  void SetUp() override {
    state_->conversations().create_conversation("c", "or", "m", "/tmp");
    for (const char* text : {"one", "two", "three"}) state_->chat().add_user_message(text);
  }
  // n counts the rows held, so it must lie between 1 and the chat's length: n = 2 takes the
  // timestamp of row 1, "two".
  ui::AttachCursor cursor_at(std::uint64_t n) const {
    const ui::AppState now = state_->session().get_state();
    return ui::AttachCursor{n, now.chat.messages[n - 1].timestamp.to_string(), now.history_epoch};
  }
  std::shared_ptr<state::StateManager> state_ = state::StateManager::create({});
};

TEST_F(SocketDeltaTest, AFittingCursorGivesSuffixesUntilTheHistoryChanges) {
  auto delta = SocketDelta::at_attach(cursor_at(2), *state_);
  ui::AppState now = state_->session().get_state();
  EXPECT_EQ(delta->suffix_base(now), 2u);
  now.chat.messages.resize(1);  // shorter than the anchor: whole states for good
  EXPECT_EQ(delta->suffix_base(now), std::nullopt);
  // The live chat still has three rows, as only the copy was cut, yet the answer stays none: one
  // misfit ends suffixes for this socket, and a fitting rebase does not bring them back.
  EXPECT_EQ(delta->suffix_base(state_->session().get_state()), std::nullopt);
  delta->rebase(cursor_at(3), *state_);
  EXPECT_EQ(delta->suffix_base(state_->session().get_state()), std::nullopt);
}

TEST_F(SocketDeltaTest, CursorsThatDoNotFitGiveWholeStates) {
  // Each cursor differs from a fitting one in a single part, so no other mismatch can hide a
  // missing check.
  auto wrong_time = cursor_at(2);
  wrong_time.timestamp += "0";
  auto wrong_epoch = cursor_at(2);
  wrong_epoch.epoch += 1;
  auto too_far = cursor_at(3);
  too_far.n = 4;
  for (const auto& bad : {wrong_time, wrong_epoch, too_far}) {
    auto delta = SocketDelta::at_attach(bad, *state_);
    EXPECT_EQ(delta->suffix_base(state_->session().get_state()), std::nullopt);
    delta->rebase(cursor_at(2), *state_);  // too late: a new socket is needed
    EXPECT_EQ(delta->suffix_base(state_->session().get_state()), std::nullopt);
  }
  // The whole chat held: the next state carries no rows.
  auto all = SocketDelta::at_attach(cursor_at(3), *state_);
  EXPECT_EQ(all->suffix_base(state_->session().get_state()), 3u);
}

TEST_F(SocketDeltaTest, RebaseAnchorsAnUnanchoredSocket) {
  // Attaching with no cursor also gives whole states but, unlike a misfit, leaves the socket open
  // to a later rebase.
  auto delta = SocketDelta::at_attach(std::nullopt, *state_);
  EXPECT_EQ(delta->suffix_base(state_->session().get_state()), std::nullopt);
  delta->rebase(cursor_at(3), *state_);
  EXPECT_EQ(delta->suffix_base(state_->session().get_state()), 3u);
  delta->rebase(cursor_at(1), *state_);  // a smaller anchor is taken too
  EXPECT_EQ(delta->suffix_base(state_->session().get_state()), 1u);
  delta->rebase(std::nullopt, *state_);
  EXPECT_EQ(delta->suffix_base(state_->session().get_state()), std::nullopt);
}

}  // namespace
}  // namespace corvane::webserver
