#include "state/chat_records.h"

#include <gtest/gtest.h>

#include "storage/file_storage.h"
#include "storage/large_fixture.h"
#include "testing/temp_dir.h"
#include "ui/conversation_rows.h"
#include "util/file.h"

namespace corvane::state {
namespace {

using ui::ChatMessage;
using ui::MessageRole;

// The rows of a large stored conversation (texts that need escapes and
// repairs), with rows that are not stored between them, and tool rows
// whose optional texts come and go from one row to the next, so that
// nothing of one row's stored form can stay behind in the next. With
// longer texts (`pieces`) the list is long enough to be laid out in runs
// on several threads.
std::vector<ChatMessage> mixed_rows(std::size_t pieces = 8) {
  std::vector<ChatMessage> rows =
      ui::chat_messages_from_conversation(test::conversation(3000, test::Texts::Hard, pieces));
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
  for (const std::size_t pieces : {8, 64}) {
    SCOPED_TRACE(pieces);
    const std::vector<ChatMessage> rows = mixed_rows(pieces);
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
}

// On disk: the large chat saved in steps, each save taking the messages
// of the rows before from the file of the save before, holds the bytes of
// the whole list written at once after every step.
TEST(StateChatRecords, SavesInStepsLeaveTheWholeChatsBytesOnDisk) {
  for (const std::size_t pieces : {8, 64}) {
    SCOPED_TRACE(pieces);
    const std::vector<ChatMessage> rows = mixed_rows(pieces);
    storage::Conversation record = test::conversation(1);
    record.messages.clear();
    test::TempDir dir;
    auto storage = storage::FileStorage::open(dir / "conversations");
    ASSERT_TRUE(storage) << storage.error().full();
    const auto file = (*storage)->dir() / (record.id.to_string() + ".json");
    // Steps of one row, of none, of many, and every row at the end.
    const std::size_t steps[] = {rows.size() / 2, rows.size() / 2 + 1, rows.size() / 2 + 1, rows.size() - 7,
                                 rows.size()};
    SavedLayout layout;
    for (const std::size_t count : steps) {
      SCOPED_TRACE(count);
      const ui::ChatRows shown(
          std::vector<ChatMessage>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count)));
      ChatText text = conversation_text(record, shown, layout.file ? &layout : nullptr);
      EXPECT_EQ(text.text.reused.has_value(), layout.file != nullptr);
      auto saved = (*storage)->save_text(record, text.text);
      ASSERT_TRUE(saved) << saved.error().full();
      layout = std::move(text.layout);
      layout.file = std::move(*saved);
      storage::Conversation listed = record;
      listed.messages = stored_messages(shown);
      ASSERT_EQ(util::read_file(file, std::size_t{1} << 26).value_or("unreadable"), storage::to_pretty_json(listed));
    }
  }
}

}  // namespace
}  // namespace corvane::state
