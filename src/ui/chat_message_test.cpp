/*
 * Pins the JSON form of a single chat row in both directions, along with the builders that make
 * rows. Rows are set up field by field on a fixed instant, written in the compact layout and
 * mostly compared as whole strings, so key order and left-out keys are checked along with the
 * values. Reading goes through one helper whose result holds a row or an error. Tests that expect
 * a certain local offset open a ScopedZone first.
 */
#include "ui/chat_message.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/test_zone.h"
#include "util/json/field_table.h"

namespace corvane::ui {
namespace {

namespace json = util::json;

// 2025-03-01T10:15:00+02:00
constexpr std::int64_t kMarch1 = 1740816900;

std::string write(const ChatMessage& row) { return json::to_text(row, json::Layout::Compact); }

json::Result<ChatMessage> read(std::string_view text) {
  return json::read_text(text, [](json::Reader& r) { return json::read<ChatMessage>(r); });
}

std::string error_text(const json::Result<ChatMessage>& r) { return r ? "ok" : r.error().message; }

// The offset of 7200 seconds is two hours east of UTC, so the instant 08:15Z prints as
// 10:15+02:00. Fields not set here keep their defaults, which the tests on left-out keys build on.
ChatMessage at_march1(MessageRole role, std::string content) {
  ChatMessage row;
  row.role = role;
  row.content = std::move(content);
  row.timestamp = LocalTime{util::Timestamp(kMarch1, 0), 7200};
  return row;
}

TEST(UiLocalTime, Rfc3339WithTheRowsOffset) {
  struct Case {
    std::uint32_t nanos;
    int offset;
    std::string_view want;
  };
  // The fraction is printed in groups of three digits, as few as hold the value, and not at all
  // for zero: 1'000 ns gives .000001, while 1'500 ns needs nine digits. An offset of 0 is written
  // as Z. In the last case 08:15 less 5:30 is 02:45.
  const Case cases[] = {
      {0, 7200, "2025-03-01T10:15:00+02:00"},
      {500'000'000, 7200, "2025-03-01T10:15:00.500+02:00"},
      {1'500, 7200, "2025-03-01T10:15:00.000001500+02:00"},
      {1'000, 7200, "2025-03-01T10:15:00.000001+02:00"},
      {1, 7200, "2025-03-01T10:15:00.000000001+02:00"},
      {0, 0, "2025-03-01T08:15:00Z"},
      {0, -(5 * 3600 + 30 * 60), "2025-03-01T02:45:00-05:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ((LocalTime{util::Timestamp(kMarch1, c.nanos), c.offset}.to_string()), c.want);
  }
}

// Empty lists, unset optional fields and the default source leave no key, while compacted is
// written even when false.
TEST(UiChatMessage, WritesOnlyTheKeysItHolds) {
  ChatMessage notice = at_march1(MessageRole::System, "❌ failed");
  EXPECT_EQ(write(notice),
            R"({"role":"system","content":"❌ failed","timestamp":"2025-03-01T10:15:00+02:00","compacted":false})");

  ChatMessage user = at_march1(MessageRole::User, "see files");
  const auto id = util::Uuid::parse("0b7c2a56-4d1e-4f7a-9c3b-1a2b3c4d5e6f").value();
  user.attachments = {{id, id, "a.txt", "text/plain", 5, storage::AttachmentKind::File},
                      {id, id, "b.png", "image/png", 7, storage::AttachmentKind::Image}};
  const std::string written = write(user);
  // The two positions agree when the array's first object begins with its id, directly after the
  // opening bracket. The key list checked below shows that attachments was written, so the match
  // is not that of two failed searches.
  EXPECT_EQ(written.find(R"("attachments":[{"id":"0b7c2a56-4d1e-4f7a-9c3b-1a2b3c4d5e6f","convo")"),
            written.find(R"("attachments")"));
  auto keys = json::parse_document(written).value();
  std::vector<std::string> names;
  for (const auto& [key, value] : keys.items()) names.push_back(key);
  EXPECT_EQ(names, (std::vector<std::string>{"role", "content", "attachments", "timestamp", "compacted"}));

  ChatMessage bg = at_march1(MessageRole::User, "[bg output]");
  bg.source = storage::MessageSource::background({12, 40});
  EXPECT_EQ(write(bg), R"({"role":"user","content":"[bg output]","timestamp":"2025-03-01T10:15:00+02:00",)"
                       R"("compacted":false,"source":{"kind":"background","proc_ids":[12,40]}})");
}

TEST(UiChatMessage, EveryKeyInOrder) {
  ChatMessage row = at_march1(MessageRole::ToolResult, "🖼 cat.png");
  row.images = {{"ab.png", "cat.png"}};
  row.tool_name = "view_image";
  // The arguments are held as a string of JSON text, so they are written as an escaped string and
  // not as a nested object.
  row.tool_args = R"({"path":"cat.png"})";
  row.tool_result = "{}";
  row.call_id = "call_1";
  row.compacted = true;
  row.source = storage::MessageSource::sub_agent("reviewer");
  row.thinking = {storage::ThinkingBlock::thinking("a", "s1"), storage::ThinkingBlock::redacted("opaque"),
                  storage::ThinkingBlock::thinking("b", "s2")};
  // The largest 64-bit unsigned value, which neither a signed 64-bit integer nor a double could
  // carry exactly.
  row.response_id = 18446744073709551615u;
  const std::string want =
      R"({"role":"toolresult","content":"🖼 cat.png","images":[{"id":"ab.png","display_name":"cat.png"}],)"
      R"("timestamp":"2025-03-01T10:15:00+02:00","tool_name":"view_image","tool_args":"{\"path\":\"cat.png\"}",)"
      R"("tool_result":"{}","call_id":"call_1","compacted":true,"source":{"kind":"sub_agent","role":"reviewer"},)"
      R"("thinking":[{"text":"a"},{"text":"b"}],"response_id":18446744073709551615})";
  EXPECT_EQ(write(row), want);

  // Signatures and redacted blocks do not travel; the texts come back in order.
  test::ScopedZone zone("XYZ-2");
  // In a POSIX zone name the sign counts west of UTC, so XYZ-2 is two hours east. Timestamps are
  // read into the local zone, and this zone gives back the 7200 seconds the row was built with.
  auto back = read(want);
  ASSERT_TRUE(back) << back.error().to_string();
  ChatMessage expected = row;
  expected.thinking = {storage::ThinkingBlock::thinking("a", ""), storage::ThinkingBlock::thinking("b", "")};
  EXPECT_EQ(*back, expected);
}

// The key is written because the row has blocks at all; redacted ones are then skipped, which
// leaves an empty array.
TEST(UiChatMessage, OnlyRedactedThinkingWritesAnEmptyArray) {
  ChatMessage row = at_march1(MessageRole::Agent, "hi");
  row.thinking = {storage::ThinkingBlock::redacted("x")};
  EXPECT_NE(write(row).find(R"("compacted":false,"thinking":[]})"), std::string::npos);
}

// Keys may come in another order than they are written in, and an unknown one is passed over.
// 08:15Z read one hour east of UTC becomes 09:15+01:00: the same instant, with the local 3600
// seconds as its offset.
TEST(UiChatMessage, ReadsWithDefaultsIntoLocalTime) {
  test::ScopedZone zone("XYZ-1");
  auto row = read(R"({"timestamp":"2025-03-01T08:15:00Z","content":"hello","role":"agent","extra":[1]})");
  ASSERT_TRUE(row) << row.error().to_string();
  ChatMessage want;
  want.role = MessageRole::Agent;
  want.content = "hello";
  want.timestamp = LocalTime{util::Timestamp(kMarch1, 0), 3600};
  EXPECT_EQ(*row, want);
  EXPECT_EQ(row->timestamp.to_string(), "2025-03-01T09:15:00+01:00");
}

TEST(UiChatMessage, ReadErrors) {
  struct Case {
    std::string_view text;
    std::string_view want;  // "ok" or the message
  };
  // Null stands for absent with optional fields such as tool_name; for compacted, source and
  // thinking it is an error. A row may also be an array, read by position. There the two lists may
  // be missing but timestamp may not, so a two-element array fails at the fifth element, with 4
  // counted before it. The tool fields and call_id must be present, if only as null: eight
  // elements fail, nine are enough, and the last four fields take their defaults.
  const Case cases[] = {
      {R"({"role":"agent","content":"x"})", "missing field `timestamp`"},
      {R"({"role":"agent","timestamp":"2025-03-01T08:15:00Z"})", "missing field `content`"},
      {R"({"role":"agent","role":"user","content":"x","timestamp":"2025-03-01T08:15:00Z"})", "duplicate field `role`"},
      {R"({"role":"assistant","content":"x","timestamp":"2025-03-01T08:15:00Z"})",
       "unknown variant `assistant`, expected one of `user`, `agent`, `system`, `toolcall`, `toolresult`, `summary`"},
      {R"({"role":"User","content":"x","timestamp":"2025-03-01T08:15:00Z"})",
       "unknown variant `User`, expected one of `user`, `agent`, `system`, `toolcall`, `toolresult`, `summary`"},
      {R"({"role":"user","content":"x","timestamp":"2025-03-01T08:15:00Z","source":"subagent"})", "ok"},
      {R"({"role":"user","content":"x","timestamp":"2025-03-01T08:15:00Z","source":"robot"})",
       "unknown legacy MessageSource variant: robot"},
      {R"({"role":"user","content":"x","timestamp":"2025-03-01T08:15:00Z","source":null})",
       "data did not match any variant of untagged enum Shape"},
      {R"({"role":"user","content":"x","timestamp":"2025-03-01T08:15:00Z","thinking":null})",
       "invalid type: null, expected a sequence"},
      {R"({"role":"user","content":"x","timestamp":"2025-03-01T08:15:00Z","thinking":[{}]})", "missing field `text`"},
      {R"({"role":"user","content":"x","timestamp":"2025-03-01T08:15:00Z","compacted":null})",
       "invalid type: null, expected a boolean"},
      {R"({"role":"user","content":"x","timestamp":"2025-03-01T08:15:00Z","tool_name":null,"response_id":null})", "ok"},
      {R"({"role":"user","content":"x","timestamp":"yesterday"})", "input contains invalid characters"},
      {R"(["agent","x"])", "invalid length 4, expected struct ChatMessage with 13 elements"},
      {R"(["agent","x",[],[],"2025-03-01T08:15:00Z",null,null,null,null])", "ok"},
      {R"(["agent","x",[],[],"2025-03-01T08:15:00Z",null,null,null])",
       "invalid length 8, expected struct ChatMessage with 13 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_text(read(c.text)), c.want);
  }
}

// A block may be given by position too: an array with one string is its text. Signatures are not
// part of this form, so each block comes back with an empty one.
TEST(UiChatMessage, ThinkingWireFormAcceptsExtraKeysAndArrays) {
  auto row = read(R"({"role":"agent","content":"","timestamp":"2025-03-01T08:15:00Z",)"
                  R"("thinking":[{"text":"a","extra":1},{"text":"b"},["c"]]})");
  ASSERT_TRUE(row) << row.error().to_string();
  EXPECT_EQ(row->thinking, (std::vector<storage::ThinkingBlock>{storage::ThinkingBlock::thinking("a", ""),
                                                                storage::ThinkingBlock::thinking("b", ""),
                                                                storage::ThinkingBlock::thinking("c", "")}));
}

TEST(UiChatMessage, Builders) {
  test::ScopedZone zone("XYZ-3");
  // The builders read the clock themselves, so their instants can only be bounded by readings
  // taken before and after.
  const util::Timestamp before = util::Timestamp::now();

  ChatMessage error = ChatMessage::error("❌ LLM request failed: boom");
  ChatMessage want;
  want.role = MessageRole::System;
  want.content = "❌ LLM request failed: boom";
  want.timestamp = error.timestamp;
  EXPECT_EQ(error, want);

  ChatMessage call = ChatMessage::tool_call("file_read", R"({"path":"a"})", "c1");
  EXPECT_EQ(call.role, MessageRole::ToolCall);
  EXPECT_EQ(call.content, "🔧 file_read(path=a)");
  EXPECT_EQ(call.tool_name, "file_read");
  EXPECT_EQ(call.tool_args, R"({"path":"a"})");
  EXPECT_EQ(call.tool_result, std::nullopt);
  EXPECT_EQ(call.call_id, "c1");

  // The shown line is drawn from the raw output, exit code first, while tool_result keeps that
  // output unchanged.
  ChatMessage result = ChatMessage::tool_result_row("bash", "{}", "STDOUT:\nok\nExit code: 0", std::nullopt);
  EXPECT_EQ(result.role, MessageRole::ToolResult);
  EXPECT_EQ(result.content, "✅ Exit 0 | ok");
  EXPECT_EQ(result.tool_result, "STDOUT:\nok\nExit code: 0");
  EXPECT_EQ(result.call_id, std::nullopt);
  EXPECT_TRUE(result.images.empty());

  ChatMessage image = ChatMessage::tool_result_row("view_image", "{}",
                                                   R"({"image_ref":{"id":"ab.png","display_name":"cat.png"}})", "c2");
  EXPECT_EQ(image.content, "🖼 cat.png");
  EXPECT_EQ(image.images, (std::vector<storage::ImageRef>{{"ab.png", "cat.png"}}));

  ChatMessage bg = ChatMessage::user_from_background("[bg output]", {3, 1});
  EXPECT_EQ(bg.role, MessageRole::User);
  EXPECT_EQ(bg.source, storage::MessageSource::background({3, 1}));

  const util::Timestamp after = util::Timestamp::now();
  // What the builders have in common: the local offset, here three hours east, an instant between
  // the two readings, and no thinking or response id. Only the background row may have a source
  // that is not human.
  for (const ChatMessage* row : {&error, &call, &result, &image, &bg}) {
    EXPECT_EQ(row->timestamp.offset_seconds, 3 * 3600);
    EXPECT_LE(before, row->timestamp.instant);
    EXPECT_LE(row->timestamp.instant, after);
    EXPECT_TRUE(row->source.is_human() || row == &bg);
    EXPECT_FALSE(row->compacted);
    EXPECT_TRUE(row->thinking.empty());
    EXPECT_FALSE(row->response_id);
  }
}

}  // namespace
}  // namespace corvane::ui
