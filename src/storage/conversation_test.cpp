/*
 * Pins the stored form of a conversation byte for byte, and what the reader accepts, fills in and
 * refuses. One fully filled record is compared with a literal JSON text and read back, while a
 * minimal text serves as the base for the default and refusal cases. The refusals compare whole
 * messages with their columns, so an edit to the minimal text shifts the expected numbers. The
 * remaining tests cover new records, costs JSON cannot express, the array form and the list
 * summary.
 */
#include "storage/conversation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "util/json/field_table.h"

namespace corvane::storage {
namespace {

// Dereferences the parse result without a check, so pass well-formed literals only.
util::Uuid uuid(std::string_view text) { return *util::Uuid::parse(text); }

// One of everything the record can hold.
Conversation full_conversation() {
  // Seconds since the epoch, then nanoseconds. The four times cover the fraction widths seen in
  // kFullJson: none, three digits (.500), six (.000001) and nine (.123456789).
  const util::Timestamp t0(1'714'557'600, 0);  // 2024-05-01T10:00:00Z
  const util::Timestamp t1(1'714'557'601, 500'000'000);
  const util::Timestamp t2(1'714'557'602, 1'000);
  const util::Timestamp t3(1'714'557'603, 123'456'789);
  Conversation c;
  c.id = uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
  // This is 2^52 - 1, inside the allowed range below 2^53.
  c.history_epoch = 4'503'599'627'370'495;
  c.name = "refactor";
  c.title = "Refactor the parser";
  c.title_provisional = true;
  c.created_at = t0;
  c.updated_at = t3;
  // Plain and filled variants stand side by side to show which keys are left out: the first User
  // message has no attachments, compacted or source key, the second has all three. The Assistant's
  // response id 0 is written because it is present, while the nullopt that ends the ToolCall
  // leaves no key.
  c.messages = {
      Message{Message::User{"hello", {}, false, {}, t0}},
      Message{Message::User{"see file",
                            {Attachment{uuid("00000000-0000-4000-8000-000000000001"), c.id, "a.png", "image/png", 42,
                                        AttachmentKind::Image}},
                            true,
                            MessageSource::background({12, 40}),
                            t1}},
      Message{Message::Assistant{"thinking done",
                                 false,
                                 MessageSource::sub_agent("reviewer"),
                                 {ThinkingBlock::thinking("hmm", "sig"), ThinkingBlock::redacted("opaque")},
                                 t1,
                                 0}},
      Message{Message::ToolCall{"bash", R"({"command":"ls"})", "", false, {}, {}, t2, std::nullopt}},
      Message{Message::ToolResult{"bash", R"({"command":"ls"})", "a\nb", "call_1", true, {}, t2}},
      Message{Message::Summary{"summary text", t3}},
  };
  c.provider_name = "anthropic";
  c.model = "claude";
  c.cwd = "/home/u/src";
  // The lane cost of 0.0 shows that a whole number keeps its decimal point in the text; 0.25 is
  // exact in binary, so it comes back equal.
  c.metadata = ConversationMetadata{
      6, 100, 200, 3, 0.25, {LaneMetadata{"orchestrator", 100, 200, 3, 0.0}}, 77,
  };
  c.todos.tasks = {TodoItem{0, "plan", TodoStatus::InProgress, t0, t1}};
  c.todos.next_id = 1;
  c.agent = "coder";
  c.profile = "work";
  // Given out of order on purpose: the map sorts by key, so the file has "alpha" before "zeta".
  c.subagent_models = {{"zeta", "m2"}, {"alpha", "m1"}};
  return c;
}

// The exact bytes expected for full_conversation(), with two-space indentation and no line feed at
// the end. A change to that record, to a field's place or to a key name has to be made here too.
constexpr std::string_view kFullJson = R"({
  "id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
  "history_epoch": 4503599627370495,
  "name": "refactor",
  "title": "Refactor the parser",
  "title_provisional": true,
  "created_at": "2024-05-01T10:00:00Z",
  "updated_at": "2024-05-01T10:00:03.123456789Z",
  "messages": [
    {
      "role": "User",
      "content": "hello",
      "timestamp": "2024-05-01T10:00:00Z"
    },
    {
      "role": "User",
      "content": "see file",
      "attachments": [
        {
          "id": "00000000-0000-4000-8000-000000000001",
          "convo": "67e55044-10b1-426f-9247-bb680e5fe0c8",
          "name": "a.png",
          "mime": "image/png",
          "size": 42,
          "kind": "image"
        }
      ],
      "compacted": true,
      "source": {
        "kind": "background",
        "proc_ids": [
          12,
          40
        ]
      },
      "timestamp": "2024-05-01T10:00:01.500Z"
    },
    {
      "role": "Assistant",
      "content": "thinking done",
      "source": {
        "kind": "sub_agent",
        "role": "reviewer"
      },
      "thinking": [
        {
          "kind": "thinking",
          "text": "hmm",
          "signature": "sig"
        },
        {
          "kind": "redacted",
          "data": "opaque"
        }
      ],
      "timestamp": "2024-05-01T10:00:01.500Z",
      "response_id": 0
    },
    {
      "role": "ToolCall",
      "tool_name": "bash",
      "arguments": "{\"command\":\"ls\"}",
      "call_id": "",
      "timestamp": "2024-05-01T10:00:02.000001Z"
    },
    {
      "role": "ToolResult",
      "tool_name": "bash",
      "arguments": "{\"command\":\"ls\"}",
      "result": "a\nb",
      "call_id": "call_1",
      "compacted": true,
      "timestamp": "2024-05-01T10:00:02.000001Z"
    },
    {
      "role": "Summary",
      "content": "summary text",
      "timestamp": "2024-05-01T10:00:03.123456789Z"
    }
  ],
  "provider_name": "anthropic",
  "model": "claude",
  "cwd": "/home/u/src",
  "metadata": {
    "message_count": 6,
    "total_input_tokens": 100,
    "total_output_tokens": 200,
    "total_api_calls": 3,
    "total_cost": 0.25,
    "lanes": [
      {
        "lane": "orchestrator",
        "input_tokens": 100,
        "output_tokens": 200,
        "api_calls": 3,
        "cost": 0.0
      }
    ],
    "last_orchestrator_input_tokens": 77
  },
  "todos": {
    "tasks": [
      {
        "id": 0,
        "task": "plan",
        "status": "in_progress",
        "created_at": "2024-05-01T10:00:00Z",
        "updated_at": "2024-05-01T10:00:01.500Z"
      }
    ],
    "next_id": 1
  },
  "agent": "coder",
  "profile": "work",
  "subagent_models": {
    "alpha": "m1",
    "zeta": "m2"
  }
})";

// The two checks catch different mistakes: the byte comparison finds a changed layout, and the
// round trip finds a field that is written but not read back. The ASSERT stops the test before a
// failed result is dereferenced.
TEST(StorageConversation, FullRecordPrettyJsonAndRoundTrip) {
  const Conversation c = full_conversation();
  const std::string text = to_pretty_json(c);
  EXPECT_EQ(text, kFullJson);
  auto back = parse_conversation(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
}

TEST(StorageConversation, NewConversationAndItsFile) {
  const Conversation c = Conversation::create("chat", "openai", "gpt", "/tmp");
  EXPECT_EQ(c.created_at, c.updated_at);
  EXPECT_GT(c.history_epoch, 0u);
  EXPECT_LT(c.history_epoch, std::uint64_t{1} << 53);
  EXPECT_FALSE(c.title);
  EXPECT_EQ(c.todos, TodoList::new_list());
  EXPECT_NE(c.id, Conversation::create("chat", "openai", "gpt", "/tmp").id);

  // ordered_json keeps the keys as they stand in the text, so the dumps below check key order as
  // well; the plain json type would sort them.
  const auto doc = nlohmann::ordered_json::parse(to_pretty_json(c));
  // Absent optionals are not all treated alike: title is written as null, but agent and profile
  // get no key, nor does an empty subagent_models.
  EXPECT_TRUE(doc.at("title").is_null());
  for (const char* key : {"agent", "profile", "subagent_models"}) EXPECT_FALSE(doc.contains(key)) << key;
  EXPECT_EQ(doc.at("todos").dump(), R"({"tasks":[],"next_id":1})");
  // Empty lanes and an absent last_orchestrator_input_tokens leave no key either.
  EXPECT_EQ(
      doc.at("metadata").dump(),
      R"({"message_count":0,"total_input_tokens":0,"total_output_tokens":0,"total_api_calls":0,"total_cost":0.0})");
}

TEST(StorageConversation, NonFiniteCostsAreStoredAsZero) {
  Conversation c = Conversation::create("n", "p", "m", "/");
  // The record with NaN would not equal itself, so this test compares the costs one by one after
  // reading instead of the whole value.
  c.metadata.total_cost = std::numeric_limits<double>::quiet_NaN();
  c.metadata.lanes = {LaneMetadata{"orchestrator", 1, 1, 1, std::numeric_limits<double>::infinity()}};
  const std::string text = to_pretty_json(c);
  EXPECT_NE(text.find("\"total_cost\": 0.0"), std::string::npos);
  // The opening quote matters: in "total_cost" an underscore stands before cost, so this finds the
  // lane's cost and not the total.
  EXPECT_NE(text.find("\"cost\": 0.0"), std::string::npos);
  auto back = parse_conversation(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->metadata.total_cost, 0.0);
  EXPECT_EQ(back->metadata.lanes.at(0).cost, 0.0);
}

// The id in upper case and the +02:00 offset are there to be normalised by the reader. The text is
// 173 characters long, and the columns expected in ReaderRefusals are counted from that.
constexpr std::string_view kMinimal =
    R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","name":"n","created_at":"2024-05-01T12:00:00+02:00",)"
    R"("updated_at":"2024-05-01T10:00:00Z","messages":[],"model":"m","metadata":{}})";

TEST(StorageConversation, ReaderDefaults) {
  auto c = parse_conversation(kMinimal);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(c->history_epoch, 0u);
  EXPECT_EQ(c->created_at, util::Timestamp(1'714'557'600, 0));  // converted to UTC
  EXPECT_EQ(c->todos, TodoList{});                              // next id 0
  EXPECT_EQ(c->provider_name, "");
  EXPECT_EQ(c->cwd, "");
  EXPECT_EQ(c->metadata, ConversationMetadata{});
  EXPECT_FALSE(c->agent);

  std::string piped(kMinimal);
  // Inserted before the closing brace. "pipeline" is accepted as another name for agent, and a
  // null title reads as absent; the rewritten file then carries "agent" alone.
  piped.insert(piped.size() - 1, R"(,"pipeline":"old","title":null)");
  auto p = parse_conversation(piped);
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->agent, "old");
  EXPECT_FALSE(p->title);
  const auto doc = nlohmann::ordered_json::parse(to_pretty_json(*p));
  EXPECT_EQ(doc.at("agent"), "old");
  EXPECT_FALSE(doc.contains("pipeline"));
}

TEST(StorageConversation, ReaderRefusals) {
  // The minimal text without its closing brace, 172 characters, so that a case can append members
  // and close the object itself.
  const std::string base(kMinimal.substr(0, kMinimal.size() - 1));
  struct Case {
    std::string text;
    std::string want;
  };
  // Columns count from 1 and mark where the reader noticed the fault. For the duplicate, 172
  // characters of base plus ,"agent":"a","pipeline" end at 195, the key's closing quote; a missing
  // field is reported at the object's closing brace. In the three-element array, title and
  // title_provisional take defaults, so "invalid length 5" counts the five fields settled before
  // created_at. The last case has 17 elements for 16 fields, and column 138 is the extra 1.
  const Case cases[] = {
      {base + R"(,"agent":"a","pipeline":"b"})", "duplicate field `agent` at line 1 column 195"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","created_at":"2024-05-01T10:00:00Z",)"
       R"("updated_at":"2024-05-01T10:00:00Z","messages":[],"model":"m"})",
       "missing field `metadata` at line 1 column 154"},
      {base.substr(0, base.size() - 13) + R"("metadata":{"lanes":[{"cost":1}]}})",
       "missing field `lane` at line 1 column 190"},
      {std::string(kMinimal) + " x", "trailing characters at line 1 column 175"},
      {base + R"(,"title_provisional":1})", "invalid type: integer `1`, expected a boolean at line 1 column 194"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",0,"n"])",
       "invalid length 5, expected struct Conversation with 16 elements at line 1 column 46"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",0,"n",null,false,"2024-05-01T10:00:00Z",)"
       R"("2024-05-01T10:00:00Z",[],"p","m","c",{},[],null,null,{},1])",
       "trailing characters at line 1 column 138"},
  };
  for (const auto& c : cases) {
    // Names the input in a failure, since all cases share the lines below.
    SCOPED_TRACE(c.text);
    auto r = parse_conversation(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.want);
  }
}

TEST(StorageConversation, ArrayFormTakesTrailingDefaults) {
  auto c = parse_conversation(R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",7,"n",null,false,"2024-05-01T10:00:00Z",)"
                              R"("2024-05-01T10:00:00Z",[],"p","m","c",{}])");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->history_epoch, 7u);
  EXPECT_EQ(c->model, "m");
  EXPECT_EQ(c->todos.next_id, 0u);
}

TEST(StorageConversationSummary, DerivedAndWrittenCompact) {
  Conversation c = full_conversation();
  // The record holds six messages, so 99 can reach the summary from metadata alone.
  c.metadata.message_count = 99;  // not the length of messages
  ConversationSummary s = ConversationSummary::of(c);
  EXPECT_EQ(s.name, "Refactor the parser");
  EXPECT_EQ(s.message_count, 99u);
  // Without a title the summary's name falls back to the conversation's own. The text below then
  // shows the two absent optionals written differently: no title key, but a null profile.
  c.title.reset();
  c.profile.reset();
  s = ConversationSummary::of(c);
  EXPECT_EQ(s.name, "refactor");
  EXPECT_EQ(util::json::to_text(s, util::json::Layout::Compact),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"refactor",)"
            R"("created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-01T10:00:03.123456789Z",)"
            R"("message_count":99,"provider_name":"anthropic","model":"claude","cwd":"/home/u/src","profile":null})");
}

}  // namespace
}  // namespace corvane::storage
