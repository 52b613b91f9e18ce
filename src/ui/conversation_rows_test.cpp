/*
 * Checks how a stored conversation turns into chat rows, with the time zone fixed so that the
 * expected text does not depend on the machine. The first test parses a JSON fixture, converts it
 * and compares each row's compact JSON as text, then looks at thinking data that this JSON leaves
 * out. The second builds messages directly and repeats one conversion under several zones. In
 * both, the zone must be set before the conversion, because a row takes its UTC offset at that
 * moment and keeps it.
 */
#include "ui/conversation_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/test_zone.h"
#include "util/json/field_table.h"

namespace corvane::ui {
namespace {

// A stored conversation file holding one message of every role.
constexpr std::string_view kFixture = R"({
  "id": "6f1c9a52-3b7e-4d21-8f0a-2c4b6d8e0f13",
  "history_epoch": 77,
  "name": "fixture",
  "created_at": "2024-05-01T11:59:00Z",
  "updated_at": "2024-05-01T12:05:00Z",
  "messages": [
    {"role": "User", "content": "list it", "timestamp": "2024-05-01T12:00:00Z",
     "attachments": [{"id": "0b7c2a56-4d1e-4f7a-9c3b-1a2b3c4d5e6f", "convo": "6f1c9a52-3b7e-4d21-8f0a-2c4b6d8e0f13",
                      "name": "notes.txt", "mime": "text/plain", "size": 12, "kind": "file"}]},
    {"role": "ToolCall", "tool_name": "think", "arguments": "{\"thought\":\"plan\"}", "call_id": "c0",
     "thinking": [{"kind": "thinking", "text": "why", "signature": "sig"}], "response_id": 1,
     "timestamp": "2024-05-01T12:00:01.250Z"},
    {"role": "ToolCall", "tool_name": "list_directory", "arguments": "{\"path\":\".\"}", "call_id": "c1",
     "response_id": 1, "timestamp": "2024-05-01T12:00:02Z"},
    {"role": "ToolResult", "tool_name": "list_directory", "arguments": "{\"path\":\".\"}",
     "result": "a\nb\nc\nd\ne", "call_id": "c1", "timestamp": "2024-05-01T12:00:03Z"},
    {"role": "ToolResult", "tool_name": "view_image", "arguments": "{}", "compacted": true,
     "result": "{\"image_ref\":{\"id\":\"ab.png\",\"display_name\":\"cat.png\"}}", "timestamp": "2024-05-01T12:00:04Z"},
    {"role": "User", "content": "[bg output]", "source": {"kind": "background", "proc_ids": [9, 2]},
     "timestamp": "2024-05-01T12:00:05Z"},
    {"role": "Assistant", "content": "done", "source": {"kind": "sub_agent", "role": "scout"},
     "thinking": [{"kind": "redacted", "data": "x"}], "response_id": 2, "compacted": true,
     "timestamp": "2024-05-01T12:00:06Z"},
    {"role": "Summary", "content": "earlier work", "timestamp": "2024-05-01T12:00:07Z"}
  ],
  "model": "m",
  "metadata": {}
})";

// One string per row, so a failed comparison shows which row differs. Exact text also pins the key
// order and which keys are left out, such as source on the first row.
std::vector<std::string> rows_json(const std::vector<ChatMessage>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(util::json::to_text(row, util::json::Layout::Compact));
  return out;
}

TEST(UiConversationRows, StoredFixtureBecomesRowsInLocalTime) {
  auto conversation = storage::parse_conversation(kFixture);
  // Stops the test on a parse error, since the result is dereferenced below.
  ASSERT_TRUE(conversation) << conversation.error().to_string();
  // POSIX zone strings count hours west of UTC, so "XYZ-1" lies one hour east: the stored
  // 12:00:00Z comes out as 13:00:00+01:00.
  test::ScopedZone zone("XYZ-1");
  const auto rows = chat_messages_from_conversation(*conversation);
  // One entry per stored message, in stored order. Messages stored without a compacted key come
  // out as false. The directory result has five lines, so its summary shows three and "[2 more]",
  // while tool_result keeps the full text.
  const std::vector<std::string> want = {
      R"({"role":"user","content":"list it","attachments":[{"id":"0b7c2a56-4d1e-4f7a-9c3b-1a2b3c4d5e6f",)"
      R"("convo":"6f1c9a52-3b7e-4d21-8f0a-2c4b6d8e0f13","name":"notes.txt","mime":"text/plain","size":12,)"
      R"("kind":"file"}],"timestamp":"2024-05-01T13:00:00+01:00","compacted":false})",
      R"({"role":"toolcall","content":"🤔 Thinking...","timestamp":"2024-05-01T13:00:01.250+01:00",)"
      R"("tool_name":"think","tool_args":"{\"thought\":\"plan\"}","call_id":"c0","compacted":false,)"
      R"("thinking":[{"text":"why"}],"response_id":1})",
      R"js({"role":"toolcall","content":"🔧 list_directory(path=.)","timestamp":"2024-05-01T13:00:02+01:00",)js"
      R"("tool_name":"list_directory","tool_args":"{\"path\":\".\"}","call_id":"c1","compacted":false,)"
      R"("response_id":1})",
      R"({"role":"toolresult","content":"📁 5 entries\na, b, c\n... [2 more]",)"
      R"("timestamp":"2024-05-01T13:00:03+01:00","tool_name":"list_directory","tool_args":"{\"path\":\".\"}",)"
      R"("tool_result":"a\nb\nc\nd\ne","call_id":"c1","compacted":false})",
      R"({"role":"toolresult","content":"🖼 cat.png","images":[{"id":"ab.png","display_name":"cat.png"}],)"
      R"("timestamp":"2024-05-01T13:00:04+01:00","tool_name":"view_image","tool_args":"{}",)"
      R"("tool_result":"{\"image_ref\":{\"id\":\"ab.png\",\"display_name\":\"cat.png\"}}","compacted":true})",
      R"({"role":"user","content":"[bg output]","timestamp":"2024-05-01T13:00:05+01:00","compacted":false,)"
      R"("source":{"kind":"background","proc_ids":[9,2]}})",
      R"({"role":"agent","content":"done","timestamp":"2024-05-01T13:00:06+01:00","compacted":true,)"
      R"("source":{"kind":"sub_agent","role":"scout"},"thinking":[],"response_id":2})",
      R"({"role":"summary","content":"earlier work","timestamp":"2024-05-01T13:00:07+01:00","compacted":false})",
  };
  EXPECT_EQ(rows_json(rows), want);
  // The stored blocks themselves are kept on the row, signatures included.
  EXPECT_EQ(rows[1].thinking, (std::vector<storage::ThinkingBlock>{storage::ThinkingBlock::thinking("why", "sig")}));
  // The redacted block is written as an empty thinking array in the JSON above, so only this check
  // shows that its data reaches the row.
  EXPECT_EQ(rows[6].thinking, (std::vector<storage::ThinkingBlock>{storage::ThinkingBlock::redacted("x")}));
}

TEST(UiConversationRows, LocalTimeFollowsTheMachinesZone) {
  storage::Conversation conversation;
  // May comes before January on purpose of the checks below: rows keep the stored order and are
  // not sorted by time. The two dates fall on either side of a summer time change.
  conversation.messages.push_back(
      storage::Message{storage::Message::Summary{"s", util::Timestamp(1714564800, 0)}});  // 2024-05-01T12:00:00Z
  conversation.messages.push_back(
      storage::Message{storage::Message::Summary{"s", util::Timestamp(1704110400, 0)}});  // 2024-01-01T12:00:00Z
  struct Case {
    const char* tz;
    std::string_view may, january;
  };
  // A zero offset is written as Z. The CET rule runs summer time from the last Sunday of March to
  // the last Sunday of October, so May gets +02:00 and January +01:00. "XYZ+5:30" lies west of
  // UTC: 12:00 less 5:30 gives 06:30.
  const Case cases[] = {
      {"UTC0", "2024-05-01T12:00:00Z", "2024-01-01T12:00:00Z"},
      {"XYZ-1", "2024-05-01T13:00:00+01:00", "2024-01-01T13:00:00+01:00"},
      // The offset in force at each instant, summer time included.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-05-01T14:00:00+02:00", "2024-01-01T13:00:00+01:00"},
      {"XYZ+5:30", "2024-05-01T06:30:00-05:30", "2024-01-01T06:30:00-05:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    // The stored timestamps are plain instants, so the same conversation serves every zone; only
    // the rows have to be made again.
    test::ScopedZone zone(c.tz);
    const auto rows = chat_messages_from_conversation(conversation);
    // Fatal on a wrong count, because both rows are indexed next.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].timestamp.to_string(), c.may);
    EXPECT_EQ(rows[1].timestamp.to_string(), c.january);
  }
}

TEST(UiConversationRows, EmptyConversationGivesNoRows) {
  EXPECT_TRUE(chat_messages_from_conversation(storage::Conversation{}).empty());
}

}  // namespace
}  // namespace corvane::ui
