/*
 * Checks the stored form of messages from the outside: JSON text goes in, and either the compact
 * text written back or the exact error comes out. One table of cases covers accepted input in
 * object and array form, another covers refusals with their wording and column, and a last test
 * reads a whole list. Because errors are compared as full text, rewording one or changing where it
 * is located fails these tests.
 */
#include "storage/stored_message.h"

#include <gtest/gtest.h>

#include <string>

#include "util/json/field_table.h"

namespace corvane::storage {
namespace {

// Goes through the same generic read that the list test instantiates for a vector, so the Codec
// declared in the header is what is tested.
util::json::Result<Message> parse(std::string_view text) {
  return util::json::read_text(text, &util::json::read<Message>);
}

// Reads, then writes back compact: what survives a round trip.
std::string reread(std::string_view text) {
  auto m = parse(text);
  // A refusal becomes text too, so a case that unexpectedly fails shows its reason in the
  // comparison instead of stopping the test.
  return m ? util::json::to_text(*m, util::json::Layout::Compact) : "error: " + m.error().to_string();
}

// One whole member without braces or commas, for splicing into the cases. Its 34 characters count
// towards the columns expected in Refusals, so another length would shift them.
constexpr std::string_view kTs = R"("timestamp":"2025-03-01T10:15:00Z")";

TEST(StorageMessage, ReadAndWriteBack) {
  struct Case {
    std::string in, want;
  };
  // A std::string, because a string literal cannot be joined to a string_view with +.
  const std::string ts(kTs);
  const Case cases[] = {
      // Defaults are never written; "role" may stand last.
      {R"({"content":"hi","compacted":false,)" + ts + R"(,"role":"User"})",
       R"({"role":"User","content":"hi",)" + ts + "}"},
      // Unknown keys and keys of other variants are dropped.
      {R"({"role":"User","content":"hi","thinking":[1],"extra":{"a":[]},)" + ts + "}",
       R"({"role":"User","content":"hi",)" + ts + "}"},
      {R"({"role":"ToolCall","tool_name":"t","arguments":"{}","call_id":null,)" + ts + "}",
       R"({"role":"ToolCall","tool_name":"t","arguments":"{}",)" + ts + "}"},
      {R"({"role":"ToolCall","tool_name":"t","arguments":"{}","call_id":"",)" + ts + R"(,"response_id":0})",
       R"({"role":"ToolCall","tool_name":"t","arguments":"{}","call_id":"",)" + ts + R"(,"response_id":0})"},
      // Any offset reads as the same instant and is written in UTC.
      {R"({"role":"Summary","content":"s","timestamp":"2025-03-01T12:15:00.5+02:00"})",
       R"({"role":"Summary","content":"s","timestamp":"2025-03-01T10:15:00.500Z"})"},
      {R"({"role":"Assistant","content":"a","source":"subagent",)" + ts + "}",
       R"({"role":"Assistant","content":"a","source":{"kind":"sub_agent","role":""},)" + ts + "}"},
      // The array form.
      {R"(["Summary","s","2025-03-01T10:15:00Z"])", R"({"role":"Summary","content":"s",)" + ts + "}"},
      {R"(["ToolCall","t","{}",null,false,{"kind":"human"},[],"2025-03-01T10:15:00Z"])",
       R"({"role":"ToolCall","tool_name":"t","arguments":"{}",)" + ts + "}"},
  };
  // All cases share one expectation, so the trace names the input that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(reread(c.in), c.want);
  }
}

// Columns show when an error is found. A repeated role is reported at once, at column 21 where the
// second key ends. Errors in other fields are reported at the end of the object: the content 5
// stands at column 26, yet the error names column 62, the closing brace. Array lengths leave out
// the role, so ["Summary","s"] has length 1.
TEST(StorageMessage, Refusals) {
  struct Case {
    std::string in, want;
  };
  const std::string ts(kTs);
  const Case cases[] = {
      {R"({"content":"hi"})", "missing field `role` at line 1 column 16"},
      {"[]", "missing field `role` at line 1 column 2"},
      {R"({"role":"User","role":"User"})", "duplicate field `role` at line 1 column 21"},
      {R"({"role":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"role":"user"})",
       "unknown variant `user`, expected one of `User`, `Assistant`, `ToolCall`, `ToolResult`, `Summary` at line 1 "
       "column 14"},
      {R"({"role":"User","content":"hi"})", "missing field `timestamp` at line 1 column 30"},
      {R"({"role":"ToolResult","tool_name":"t","arguments":"a",)" + ts + "}",
       "missing field `result` at line 1 column 88"},
      {R"({"role":"User","content":"hi","content":"x",)" + ts + "}", "duplicate field `content` at line 1 column 79"},
      {R"({"role":"User","content":"hi","compacted":null,)" + ts + "}",
       "invalid type: null, expected a boolean at line 1 column 82"},
      {R"({"role":"User","content":"hi","attachments":null,)" + ts + "}",
       "invalid type: null, expected a sequence at line 1 column 84"},
      {R"({"role":"User","content":5,)" + ts + "}", "invalid type: integer `5`, expected a string at line 1 column 62"},
      {R"({"role":"User","content":"hi","timestamp":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 44"},
      {R"({"role":"User","content":"hi","timestamp":"yesterday"})",
       "input contains invalid characters at line 1 column 54"},
      {R"("User")", "invalid type: string \"User\", expected internally tagged enum Message at line 1 column 6"},
      {R"(["Summary","s"])",
       "invalid length 1, expected struct variant Message::Summary with 2 elements at line 1 column 15"},
      {R"(["Summary","s","2025-03-01T10:15:00Z",1])",
       "invalid length 3, expected 2 elements in sequence at line 1 column 40"},
      {R"(["ToolCall","t","{}"])",
       "invalid length 2, expected struct variant Message::ToolCall with 8 elements at line 1 column 21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto m = parse(c.in);
    // Leaves the test here if the text was accepted, since there would be no error to ask for
    // below.
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().to_string(), c.want);
  }
}

// A list is read whole or not at all: 99 good messages do not make up for one without a timestamp.
TEST(StorageMessage, OneBadMessageFailsTheList) {
  std::string list = "[";
  for (int i = 0; i < 100; ++i) {
    if (i) list += ",";
    // The + operators bind tighter than ?:, so the timestamp is added only to the summaries;
    // message 57 stays without one.
    list +=
        i == 57 ? R"({"role":"User","content":"x"})" : R"({"role":"Summary","content":"s",)" + std::string(kTs) + "}";
  }
  list += "]";
  auto r = util::json::read_text(list, &util::json::read<std::vector<Message>>);
  ASSERT_FALSE(r);
  // Compares the message alone; the position is printed on failure but not checked.
  EXPECT_TRUE(r.error().message == "missing field `timestamp`") << r.error().to_string();
}

}  // namespace
}  // namespace corvane::storage
