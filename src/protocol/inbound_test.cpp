/*
 * Pins down what InboundMessage::parse accepts, what it ignores and the exact words of its errors.
 * Most cases go through outcome, which parses a text and writes the result back, so one string
 * comparison covers both reading and writing. The remaining tests compare parsed messages with
 * each other or look into the variant directly.
 */
#include "protocol/inbound.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::protocol {
namespace {

// A read message in its canonical text (every field written), or the
// error's display text.
std::string outcome(std::string_view text) {
  // Errors get the prefix "error: ", so an expected text shows at once whether the case should
  // parse.
  auto m = InboundMessage::parse(text);
  return m ? to_json_text(*m) : "error: " + m.error().to_string();
}

// The views point at string literals, which outlive every run.
struct Case {
  std::string_view text, want;
};

void run(std::span<const Case> cases) {
  for (const auto& c : cases) {
    // Names the input in a failure report, since all cases of a table fail at the same line below.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text), c.want);
  }
}

// Written in lower case because that is how Uuid::to_string writes it; an upper-case id would read
// but not compare equal.
constexpr std::string_view kUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(InboundParse, AcceptsEveryKind) {
  // Each pair is an input and its canonical text. The inputs leave out optional members, reorder
  // them or add unknown ones, and the output shows the defaults filled in: nulls, false, [] and
  // {}. Upper-case ids come back in lower case, cursor members come back as epoch, n, timestamp,
  // and the repeated key "b" keeps "z", with the map written in key order.
  const Case cases[] = {
      {R"({"type":"attach"})", R"({"type":"attach","convo":null,"profile":null,"agent":null,"relayed":false})"},
      {R"({"type":"attach","convo":null,"profile":"p","agent":"a","relayed":true})",
       R"({"type":"attach","convo":null,"profile":"p","agent":"a","relayed":true})"},
      {R"({"type":"attach","convo":"c1","since":{"n":3,"timestamp":"t","epoch":1,"x":[]}})",
       R"({"type":"attach","convo":"c1","profile":null,"agent":null,"relayed":false,"since":{"epoch":1,"n":3,"timestamp":"t"}})"},
      {R"({"type":"send_message","text":""})", R"({"type":"send_message","text":"","attachments":[]})"},
      {R"({"text":"hi","type":"send_message","attachments":["67E55044-10B1-426F-9247-BB680E5FE0C8"]})",
       R"({"type":"send_message","text":"hi","attachments":["67e55044-10b1-426f-9247-bb680e5fe0c8"]})"},
      {R"({"type":"stop"})", R"({"type":"stop"})"},
      {R"({"type":"pause"})", R"({"type":"pause"})"},
      {R"({"type":"resume"})", R"({"type":"resume"})"},
      {R"({"type":"switch_model","alias":"fast"})", R"({"type":"switch_model","alias":"fast"})"},
      {R"({"type":"switch_cwd","path":"~/x"})", R"({"type":"switch_cwd","path":"~/x"})"},
      {R"({"type":"list_dir","path":"/"})", R"({"type":"list_dir","path":"/"})"},
      {R"({"type":"request_conversations"})", R"({"type":"request_conversations"})"},
      {R"({"type":"request_recent_dirs"})", R"({"type":"request_recent_dirs"})"},
      {R"({"type":"select","profile":"p","agent":"a"})",
       R"({"type":"select","profile":"p","agent":"a","model":null,"subagent_models":{}})"},
      {R"({"type":"select","profile":"p","agent":"a","model":null,"subagent_models":{"b":"x","a":"y","b":"z"}})",
       R"({"type":"select","profile":"p","agent":"a","model":null,"subagent_models":{"a":"y","b":"z"}})"},
      {R"({"type":"kill_session","convo":"c"})", R"({"type":"kill_session","convo":"c","profile":null})"},
      {R"({"type":"kill_session","convo":"c","profile":"p@m"})",
       R"({"type":"kill_session","convo":"c","profile":"p@m"})"},
      {R"({"type":"shutdown"})", R"({"type":"shutdown"})"},
      {R"({"type":"sync_anchor"})", R"({"type":"sync_anchor"})"},
      {R"({"type":"rebase"})", R"({"type":"sync_anchor"})"},
      {R"({"type":"rebase","since":{"n":2,"timestamp":"t","epoch":0}})",
       R"({"type":"sync_anchor","since":{"epoch":0,"n":2,"timestamp":"t"}})"},
  };
  run(cases);
}

TEST(InboundParse, LenientAndIgnoredMembers) {
  // The cursor cases each break one thing: the value is no object, n is 0, epoch is
  // 9007199254740992 (2 to the 53rd), n is written as 1.0, or timestamp is a number. In each the
  // message still parses and `since` is dropped from the output. The array case works without
  // member names, so there the order of the field table decides which value is which.
  const Case cases[] = {
      // Kinds without fields never look at the other members.
      {R"({"type":"stop","x":1,"x":[1,{"y":null}],"type2":"?"})", R"({"type":"stop"})"},
      // Unknown members of kinds with fields are skipped, whatever they hold.
      {R"({"type":"list_dir","path":"/","extra":{"deep":[1,2]}})", R"({"type":"list_dir","path":"/"})"},
      // `since` never fails a message; only a well-formed cursor counts.
      {R"({"type":"attach","since":"x"})",
       R"({"type":"attach","convo":null,"profile":null,"agent":null,"relayed":false})"},
      {R"({"type":"attach","since":[1]})",
       R"({"type":"attach","convo":null,"profile":null,"agent":null,"relayed":false})"},
      {R"({"type":"attach","since":null})",
       R"({"type":"attach","convo":null,"profile":null,"agent":null,"relayed":false})"},
      {R"({"type":"attach","since":{"n":0,"timestamp":"t","epoch":1}})",
       R"({"type":"attach","convo":null,"profile":null,"agent":null,"relayed":false})"},
      {R"({"type":"attach","since":{"n":1,"timestamp":"t","epoch":9007199254740992}})",
       R"({"type":"attach","convo":null,"profile":null,"agent":null,"relayed":false})"},
      {R"({"type":"attach","since":{"n":1.0,"timestamp":"t","epoch":1}})",
       R"({"type":"attach","convo":null,"profile":null,"agent":null,"relayed":false})"},
      {R"({"type":"sync_anchor","since":{"n":1,"timestamp":5,"epoch":1}})", R"({"type":"sync_anchor"})"},
      // Blanks around one message are fine.
      {" \t\r\n{\"type\":\"pause\"}\r\n ", R"({"type":"pause"})"},
      // The array form: the kind, then the fields in order.
      {R"(["switch_model","fast"])", R"({"type":"switch_model","alias":"fast"})"},
  };
  run(cases);
}

TEST(InboundParse, Refuses) {
  // Two groups of errors appear here. Faults in the JSON text or in the type name end in a
  // position, while faults in a kind's fields do not, since those are read from members already
  // kept. Columns count from 1 and mark where reading stopped: in the two-object case the first
  // object takes 15 columns and a blank the 16th, so the second starts at 17. A missing field is
  // reported only after the present ones are read, so a select with agent 5 and no profile fails
  // on the agent.
  const Case cases[] = {
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"   ", "error: EOF while parsing a value at line 1 column 3"},
      {"hello", "error: expected value at line 1 column 1"},
      {R"({"type":"stop"} {"type":"stop"})", "error: trailing characters at line 1 column 17"},
      {"5", "error: invalid type: integer `5`, expected internally tagged enum InboundMessage at line 1 column 1"},
      {R"({"text":"x"})", "error: missing field `type` at line 1 column 12"},
      {R"({"type":"stop","type":"stop"})", "error: duplicate field `type` at line 1 column 21"},
      {R"({"type":5})", "error: invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":"Stop"})",
       "error: unknown variant `Stop`, expected one of `attach`, `send_message`, `stop`, `pause`, `resume`, "
       "`switch_model`, `switch_cwd`, `list_dir`, `request_conversations`, `request_recent_dirs`, `select`, "
       "`kill_session`, `shutdown`, `rebase`, `sync_anchor` at line 1 column 14"},
      // No kind beyond those fifteen, whatever it carries.
      {R"({"type":"bash_input","text":"y"})",
       "error: unknown variant `bash_input`, expected one of `attach`, `send_message`, `stop`, `pause`, `resume`, "
       "`switch_model`, `switch_cwd`, `list_dir`, `request_conversations`, `request_recent_dirs`, `select`, "
       "`kill_session`, `shutdown`, `rebase`, `sync_anchor` at line 1 column 20"},
      {R"({"type":"send_message"})", "error: missing field `text`"},
      {R"({"type":"send_message","text":"a","text":"b"})", "error: duplicate field `text`"},
      {R"({"type":"send_message","text":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"type":"send_message","text":null})", "error: invalid type: null, expected a string"},
      {R"({"type":"send_message","text":"a","attachments":null})", "error: invalid type: null, expected a sequence"},
      {R"({"type":"send_message","text":"a","attachments":["nope"]})",
       "error: UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `n` at 1"},
      {R"({"type":"send_message","text":"a","attachments":[5]})",
       "error: invalid type: integer `5`, expected a UUID string"},
      {R"({"type":"attach","relayed":null})", "error: invalid type: null, expected a boolean"},
      {R"({"type":"attach","convo":7})", "error: invalid type: integer `7`, expected a string"},
      {R"({"type":"switch_model"})", "error: missing field `alias`"},
      {R"({"type":"switch_cwd","path":1})", "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"list_dir"})", "error: missing field `path`"},
      {R"({"type":"select"})", "error: missing field `profile`"},
      {R"({"type":"select","profile":"p"})", "error: missing field `agent`"},
      {R"({"type":"select","agent":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"type":"select","profile":"p","agent":"a","subagent_models":null})",
       "error: invalid type: null, expected a map"},
      {R"({"type":"select","profile":"p","agent":"a","subagent_models":{"s":1}})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"kill_session"})", "error: missing field `convo`"},
      // The first bad member decides, in text order.
      {R"({"type":"send_message","attachments":3,"text":4})", "error: invalid type: integer `3`, expected a sequence"},
  };
  run(cases);
}

TEST(InboundParse, NestingAndSizeLimits) {
  // The object is one level and the arrays add 126, which makes 127 levels, the deepest that is
  // accepted. The member is ignored by "stop", yet its nesting still counts.
  const std::string ok = R"({"type":"stop","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(outcome(ok), R"({"type":"stop"})");
  // One more array makes 128 levels. The text before the brackets takes 19 columns, so the 127th
  // bracket stands at column 146, where the error points.
  const std::string deep = R"({"type":"stop","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(outcome(deep), "error: recursion limit exceeded at line 1 column 146");

  // The text value alone is as long as the limit, and the JSON around it pushes the message over:
  // 31 bytes before it and 2 after it give 4194304 + 33 = 4194337.
  std::string big = R"({"type":"send_message","text":")";
  big += std::string(kMaxInboundBytes, 'a') + "\"}";
  EXPECT_EQ(outcome(big), "error: message of 4194337 bytes is over the limit of 4194304 bytes");
}

TEST(InboundParse, RebaseAndSyncAnchorAreOneMessage) {
  auto a = InboundMessage::parse(R"({"type":"rebase"})");
  auto b = InboundMessage::parse(R"({"type":"sync_anchor"})");
  // Both results are dereferenced below, so the test must stop here if either failed to parse.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // Equality alone would also hold if both names led to the same wrong kind, so the alternative is
  // checked too.
  EXPECT_TRUE(std::holds_alternative<InboundMessage::SyncAnchor>(a->value));
}

TEST(InboundParse, TypeLastReadsAsTypeFirst) {
  // The same three members in opposite orders. In the second text the attachments are met before
  // the kind is known, so they must be kept and read as ids only afterwards.
  auto first = InboundMessage::parse(std::string(R"({"type":"send_message","text":"x","attachments":[")") +
                                     std::string(kUuid) + "\"]}");
  auto last = InboundMessage::parse(std::string(R"({"attachments":[")") + std::string(kUuid) +
                                    R"("],"text":"x","type":"send_message"})");
  ASSERT_TRUE(first && last);
  EXPECT_EQ(*first, *last);
  // Equality does not show that the list was filled, as two empty lists are equal too, so the one
  // id is checked by itself.
  const auto& m = std::get<InboundMessage::SendMessage>(first->value);
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].to_string(), kUuid);
}

TEST(InboundWrite, ReadsBackForEveryKind) {
  // The inputs are already canonical, with members in table order, nulls written and no blanks, so
  // writing must give back the same bytes. A text that leaves out a defaulted member would not, as
  // the default is written: kill_session therefore spells out its null profile. The sync_anchor
  // case needs no `since`, which is left out when empty.
  for (
      std::string_view text :
      {R"({"type":"attach","convo":"c","profile":"p","agent":"a","relayed":true,"since":{"epoch":1,"n":2,"timestamp":"t"}})",
       R"({"type":"send_message","text":"a\nb","attachments":["67e55044-10b1-426f-9247-bb680e5fe0c8"]})",
       R"({"type":"select","profile":"p","agent":"a","model":"m","subagent_models":{"s":"x"}})",
       R"({"type":"kill_session","convo":"c","profile":null})", R"({"type":"sync_anchor"})"}) {
    SCOPED_TRACE(text);
    auto m = InboundMessage::parse(text);
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(to_json_text(*m), text);
  }
}

}  // namespace
}  // namespace corvane::protocol
