#include "ui/attach_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json/field_table.h"
#include "util/json/pull_reader.h"

namespace corvane::ui {
namespace {

std::optional<AttachCursor> parse(std::string_view since) {
  auto value = util::json::parse_value(since);
  EXPECT_TRUE(value) << since;
  return value ? parse_cursor_value(*value) : std::nullopt;
}

TEST(UiAttachCursor, ParsesOnlyTheExactShape) {
  struct Case {
    std::string_view since;
    std::optional<AttachCursor> want;
  };
  const Case cases[] = {
      {R"({"n":3,"timestamp":"2025-03-01T10:15:00+02:00","epoch":42})",
       AttachCursor{3, "2025-03-01T10:15:00+02:00", 42}},
      {R"({"convo":"x","epoch":42,"timestamp":"","n":3})", AttachCursor{3, "", 42}},
      {R"({"n":3,"timestamp":"t","epoch":9007199254740991})", AttachCursor{3, "t", 9007199254740991}},
      {R"({"n":3,"n":4,"timestamp":"t","epoch":1})", AttachCursor{4, "t", 1}},
      {R"({"n":0,"timestamp":"t","epoch":42})", std::nullopt},
      {R"({"n":-3,"timestamp":"t","epoch":42})", std::nullopt},
      {R"({"n":3.0,"timestamp":"t","epoch":42})", std::nullopt},
      {R"({"n":3e0,"timestamp":"t","epoch":42})", std::nullopt},
      {R"({"n":"3","timestamp":"t","epoch":42})", std::nullopt},
      {R"({"n":3,"timestamp":"t","epoch":9007199254740992})", std::nullopt},
      {R"({"n":3,"timestamp":"t","epoch":18446744073709551615})", std::nullopt},
      {R"({"n":3,"timestamp":"t","epoch":-1})", std::nullopt},
      {R"({"n":3,"timestamp":"t","epoch":4.5})", std::nullopt},
      {R"({"n":3,"timestamp":7,"epoch":42})", std::nullopt},
      {R"({"n":3,"epoch":42})", std::nullopt},
      {R"({"N":3,"timestamp":"t","epoch":42})", std::nullopt},
      {R"("since")", std::nullopt},
      {R"([3,"t",42])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since);
    EXPECT_EQ(parse(c.since), c.want);
  }
}

TEST(UiAttachCursor, WritesMembersInNameOrderAndReadsBack) {
  const AttachCursor cursor{5, "2025-03-01T10:15:00.500+02:00", 9007199254740991};
  const std::string text = util::json::to_text(cursor, util::json::Layout::Compact);
  EXPECT_EQ(text, R"({"epoch":9007199254740991,"n":5,"timestamp":"2025-03-01T10:15:00.500+02:00"})");
  EXPECT_EQ(parse(text), cursor);
}

std::vector<ChatMessage> rows(std::size_t count) {
  std::vector<ChatMessage> out;
  for (std::size_t i = 0; i < count; ++i) {
    ChatMessage row;
    row.content = std::to_string(i);
    row.timestamp = LocalTime{util::Timestamp(1740816900 + static_cast<std::int64_t>(i), 0), 7200};
    out.push_back(row);
  }
  return out;
}

TEST(UiAttachCursor, FitsOnlyTheSameChat) {
  const auto chat = rows(5);
  const std::string third = "2025-03-01T10:15:02+02:00";  // row 2's text
  struct Case {
    AttachCursor cursor;
    std::uint64_t epoch;
    bool want;
  };
  const Case cases[] = {
      {{3, third, 42}, 42, true},
      {{5, "2025-03-01T10:15:04+02:00", 42}, 42, true},
      {{3, third, 42}, 43, false},                   // the history was rewritten
      {{3, "2025-03-01T08:15:02Z", 42}, 42, false},  // same instant, other text
      {{4, third, 42}, 42, false},                   // a different last row
      {{6, third, 42}, 42, false},                   // longer than the chat
      {{0, third, 42}, 42, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cursor.n << " " << c.cursor.timestamp << " " << c.epoch);
    EXPECT_EQ(cursor_fits(c.cursor, chat, c.epoch), c.want);
  }
}

}  // namespace
}  // namespace corvane::ui
