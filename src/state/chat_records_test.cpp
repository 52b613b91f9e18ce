#include "state/chat_records.h"

#include <gtest/gtest.h>

#include "storage/large_fixture.h"
#include "ui/conversation_rows.h"

namespace corvane::state {
namespace {

using ui::ChatMessage;
using ui::MessageRole;

// The rows of a large stored conversation (texts that need escapes and
// repairs), with rows that are not stored between them, and tool rows
// whose optional texts come and go from one row to the next, so that
// nothing of one row's stored form can stay behind in the next.
std::vector<ChatMessage> mixed_rows() {
  std::vector<ChatMessage> rows =
      ui::chat_messages_from_conversation(test::conversation(3000, test::Texts::Hard));
  std::vector<ChatMessage> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ChatMessage& row = rows[i];
    if (row.role == MessageRole::ToolCall || row.role == MessageRole::ToolResult) {
      if (i % 7 == 0) row.tool_args.reset();
      if (i % 11 == 0) row.tool_result.reset();
      if (i % 13 == 0) row.call_id.reset();
    }
    out.push_back(std::move(row));
    if (i % 50 == 0) out.push_back(ChatMessage::error("shown only"));
    if (i % 61 == 0) {
      ChatMessage nameless = out.back();
      nameless.role = MessageRole::ToolCall;
      nameless.tool_name.reset();
      out.push_back(std::move(nameless));
    }
  }
  return out;
}

TEST(StateChatRecords, TheFileIsWrittenFromTheRowsAsFromTheirStoredList) {
  const std::vector<ChatMessage> rows = mixed_rows();
  storage::Conversation record = test::conversation(1);
  record.messages.clear();
  // Each row on its own: nothing carried over from the row before.
  storage::Conversation listed = record;
  for (const ChatMessage& row : rows) {
    if (auto message = stored_message(row)) listed.messages.push_back(std::move(*message));
  }
  ASSERT_GT(listed.messages.size(), 3000u - 1);
  ASSERT_LT(listed.messages.size(), rows.size());
  EXPECT_EQ(stored_messages(rows), listed.messages);
  EXPECT_EQ(stored_count(rows), listed.messages.size());
  const ChatText text = conversation_text(record, rows);
  EXPECT_FALSE(text.text.reused);
  EXPECT_EQ(text.text.text.joined(), storage::to_pretty_json(listed));
}

}  // namespace
}  // namespace corvane::state
