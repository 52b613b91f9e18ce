#include "ui/chat_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json/field_table.h"

namespace corvane::ui {
namespace {

namespace json = util::json;

std::vector<ChatMessage> sample_rows() {
  ChatMessage user;
  user.role = MessageRole::User;
  user.content = "look at \"this\"\n\xff";  // escapes and a byte that is not UTF-8
  ChatMessage agent;
  agent.role = MessageRole::Agent;
  agent.content = "done";
  agent.thinking = {storage::ThinkingBlock::thinking("plan", "sig"), storage::ThinkingBlock::redacted("r")};
  agent.response_id = 3;
  ChatMessage call = ChatMessage::tool_call("file_read", R"({"path":"a.txt"})", "c1");
  call.timestamp = agent.timestamp;
  return {user, agent, call};
}

// The rows' text as a plain list of messages writes it.
std::string plain(std::vector<ChatMessage> rows, bool thinking, json::Layout layout) {
  if (!thinking) {
    for (auto& row : rows) row.thinking.clear();
  }
  return json::to_text(rows, layout);
}

TEST(ChatRows, WriteTheSameTextAsTheirMessagesFromTheCacheToo) {
  for (const bool thinking : {true, false}) {
    for (const auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
      SCOPED_TRACE(testing::Message() << "thinking " << thinking << ", pretty " << (layout == json::Layout::Pretty));
      ChatRows rows(sample_rows());
      rows.show_thinking(thinking);
      const std::string want = plain(sample_rows(), thinking, layout);
      EXPECT_EQ(json::to_text(rows, layout), want);
      EXPECT_EQ(json::to_text(rows, layout), want);  // the second time from the kept texts
      const ChatRows copy = rows;
      EXPECT_EQ(json::to_text(copy, layout), want);
    }
  }
  // Both forms of one row, asked for in either order, stay apart.
  const ChatRows rows(sample_rows());
  const auto& agent = *rows.row(1);
  EXPECT_EQ(agent.json(false).find("thinking"), std::string_view::npos);
  EXPECT_NE(agent.json(true).find(R"("thinking":[{"text":"plan"}])"), std::string_view::npos);
}

TEST(ChatRows, CopiesShareRowsAndAnEditChangesOnlyItsOwnList) {
  ChatRows rows(sample_rows());
  const ChatRows before = rows;
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows.row(i), before.row(i));

  rows.edit(1, [](ChatMessage& row) { row.content = "changed"; });
  rows.push_back(ChatMessage::error("new"));
  rows.insert(0, ChatMessage::error("first"));
  EXPECT_EQ(before.size(), 3u);
  EXPECT_EQ(before[1].content, "done");
  EXPECT_EQ(rows[2].content, "changed");
  EXPECT_EQ(rows.row(1), before.row(0));  // untouched rows are still shared
  EXPECT_NE(json::to_text(rows, json::Layout::Compact).find("changed"), std::string::npos);

  const ChatRows tail = rows.from(3);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail.row(0), rows.row(3));
  EXPECT_TRUE(rows.from(9).empty());
  rows.resize(1);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().content, "first");
}

TEST(ChatRows, FromTakesTheRowsFromAnIndexOn) {
  ChatRows chat;
  for (int i = 0; i < 5; ++i) chat.push_back(ChatMessage::error(std::to_string(i)));
  const auto contents = [](const ChatRows& slice) {
    std::vector<std::string> out;
    for (const auto& row : slice) out.push_back(row.content);
    return out;
  };
  EXPECT_EQ(contents(chat.from(2)), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(chat.from(0), chat);
  EXPECT_TRUE(chat.from(5).empty());
  EXPECT_TRUE(chat.from(7).empty());
  EXPECT_TRUE(ChatRows().from(0).empty());
}

TEST(ChatRows, AProjectionIsMadeOncePerRowAndUnchangedRowsAreThemselves) {
  const ChatRows rows(sample_rows());
  int calls = 0;
  const ChatRows::Projection project =
      [&](const ChatMessage& row) -> std::optional<ChatMessage> {
    ++calls;
    if (row.role != MessageRole::ToolCall) return std::nullopt;
    ChatMessage out = row;
    out.tool_args.reset();
    return out;
  };
  for (int round = 0; round < 2; ++round) {
    ChatRows projected;  // the user row and the call
    projected.push_back(rows.row(0));
    projected.push_back(rows.row(2));
    projected.project(project);
    EXPECT_EQ(projected.row(0), rows.row(0));
    const auto call = projected.row(1);
    EXPECT_NE(call, rows.row(2));
    EXPECT_FALSE(call->message().tool_args.has_value());
    EXPECT_TRUE(rows[2].tool_args.has_value());
  }
  EXPECT_EQ(calls, 2);
}

TEST(ChatRows, ReadBackFromTheirText) {
  const ChatRows rows(sample_rows());
  const std::string text = json::to_text(rows, json::Layout::Compact);
  json::TextReader reader(text);
  auto back = json::read<ChatRows>(reader);
  ASSERT_TRUE(back) << back.error().to_string();
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ((*back)[0].content, "look at \"this\"\n\xef\xbf\xbd");
  EXPECT_EQ((*back)[2].tool_args, R"({"path":"a.txt"})");
  json::TextReader wrong(R"({"role":"user"})");
  EXPECT_FALSE(json::read<ChatRows>(wrong));
}

}  // namespace
}  // namespace corvane::ui
