/*
 * Checks how provider-neutral requests become Anthropic JSON, how response bodies become a
 * CompletionResponse or a CompletionError, and what AnthropicModel puts on the wire. The request
 * and response tests call the two free functions directly and need neither transport nor loop. The
 * model tests script replies into a transport, run complete() on a test loop, then look at the
 * requests the transport recorded. They share the settings from config(), and a test that needs
 * others changes its own copy.
 */
#include "llm/anthropic.h"

#include <gtest/gtest.h>

#include <memory>

#include "llm/testing/scripted_model.h"
#include "llm/tool_definition.h"
#include "runtime/test_loop.h"

namespace corvane::llm {
namespace {

using test::call;

AnthropicConfig config() {
  AnthropicConfig c;
  c.base_url = "https://example.test/";
  c.api_key = "sk-ant";
  c.model = "claude-x";
  return c;
}

// One request holds each content kind next to the variants that must be dropped, and the whole
// body is compared, so a block too many fails as surely as one missing.
TEST(LlmAnthropicRequest, MapsEveryContentKind) {
  CompletionRequest req;
  req.preamble = "sys";
  req.tools = {{"read", "reads", Json{{"type", "object"}}}};
  req.temperature = 0.25;
  // max_tokens is given here and not in req.max_tokens, so the client first falls back to its
  // default of 4096; the 99 expected below shows that additional parameters replace members
  // already set.
  req.additional_params = Json{{"thinking", Json{{"type", "enabled"}, {"budget_tokens", 1024}}}, {"max_tokens", 99}};
  // Five messages go in and three come out. The assistant turn loses the unsigned reasoning, the
  // summary and the empty text. The three user messages after it join into one, where t2's result
  // moves ahead of "and" although it was written after it. The arguments of t2 are a JSON string
  // and not an object, so its input becomes {}.
  req.messages = {
      Message::user({Image{"QUJD", "image/png"}, Text{"look"}}),
      Message::assistant(
          {Reasoning{std::nullopt, {ReasoningItem::readable("hmm", "sig1"), ReasoningItem::readable("unsigned")}},
           Reasoning{std::nullopt, {ReasoningItem::redacted("opaque"), {ReasoningItem::Kind::Summary, "sum", {}}}},
           Text{"calling"}, Text{""}, call("t1", "read", Json{{"path", "a"}}), call("t2", "read", Json("bad"))}),
      // results split over two messages, as a rebuilt history has them, then text
      Message::user({ToolResult{"t1", {Text{"one"}}}}),
      Message::user({Text{"and"}, ToolResult{"t2", {Text{"two"}, Text{""}, Image{"REVG", "image/jpeg"}}}}),
      Message::user({Text{""}}),  // empty: left out
  };
  // The two results show both forms of tool_result content: t1 has a single text and is written as
  // a plain string, while t2 holds an image as well and becomes a list of blocks, without its
  // empty text.
  const Json want = Json::parse(R"({
    "model": "claude-x",
    "max_tokens": 99,
    "system": "sys",
    "messages": [
      {"role": "user", "content": [
        {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "QUJD"}},
        {"type": "text", "text": "look"}]},
      {"role": "assistant", "content": [
        {"type": "thinking", "thinking": "hmm", "signature": "sig1"},
        {"type": "redacted_thinking", "data": "opaque"},
        {"type": "text", "text": "calling"},
        {"type": "tool_use", "id": "t1", "name": "read", "input": {"path": "a"}},
        {"type": "tool_use", "id": "t2", "name": "read", "input": {}}]},
      {"role": "user", "content": [
        {"type": "tool_result", "tool_use_id": "t1", "content": "one"},
        {"type": "tool_result", "tool_use_id": "t2", "content": [
          {"type": "text", "text": "two"},
          {"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": "REVG"}}]},
        {"type": "text", "text": "and"}]}
    ],
    "tools": [{"name": "read", "description": "reads", "input_schema": {"type": "object"}}],
    "temperature": 0.25,
    "thinking": {"type": "enabled", "budget_tokens": 1024}
  })");
  // Both sides are parsed first, so the layout of the literal above plays no part in the
  // comparison.
  EXPECT_EQ(Json::parse(anthropic_request_body(config(), req)), want);
}

TEST(LlmAnthropicRequest, DefaultsMaxTokensAndLeavesOutEmptyParts) {
  CompletionRequest req;
  req.messages = {Message::user("hi")};
  const Json body = Json::parse(anthropic_request_body(config(), req));
  // Equality over the whole body also proves absence: with no preamble, tools or temperature set,
  // "system", "tools" and "temperature" must not appear even as empty values.
  EXPECT_EQ(body, Json::parse(R"({"model":"claude-x","max_tokens":4096,
                                 "messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}]})"));
}

// Five blocks give four entries, since server_tool_use is a type the parser skips. Each thinking
// block stays a Reasoning part of its own, so its place relative to the text and the call is kept.
TEST(LlmAnthropicResponse, ReadsBlocksInOrderAndUsage) {
  auto r = parse_anthropic_response(std::string(R"({
    "id": "msg_1", "type": "message", "role": "assistant", "model": "claude-x",
    "content": [
      {"type": "thinking", "thinking": "let me see", "signature": "s"},
      {"type": "redacted_thinking", "data": "xx"},
      {"type": "text", "text": "Sure."},
      {"type": "server_tool_use", "id": "srv", "name": "web", "input": {}},
      {"type": "tool_use", "id": "toolu_1", "name": "read", "input": {"b": 1, "a": 2}}
    ],
    "stop_reason": "tool_use",
    "usage": {"input_tokens": 10, "output_tokens": 5, "cache_read_input_tokens": 100, "cache_creation_input_tokens": 7}
  })"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "msg_1");
  // The expected arguments keep "b" before "a", as in the body: a tool call carries its input as
  // text in the provider's key order, not sorted.
  const std::vector<AssistantContent> want{
      Reasoning{std::nullopt, {ReasoningItem::readable("let me see", "s")}},
      Reasoning{std::nullopt, {ReasoningItem::redacted("xx")}},
      Text{"Sure."},
      test::call_text("toolu_1", "read", R"({"b":1,"a":2})"),
  };
  EXPECT_EQ(r->choice, want);
  // The fields are input, output, total, cache read and cache creation. The total is worked out
  // from the other four, 10 + 5 + 100 + 7 = 122, because input_tokens does not include cached
  // tokens.
  EXPECT_EQ(r->usage, (Usage{10, 5, 122, 100, 7}));
  // CompletionResponse has no field for the stop reason, so a caller who wants it depends on raw
  // holding the body.
  EXPECT_EQ(Json::parse(r->raw)["stop_reason"], "tool_use");
}

TEST(LlmAnthropicResponse, RefusesBodiesThatAreNotMessages) {
  struct Case {
    const char* body;
    CompletionError want;
    const char* text;
  };
  // Columns count from 1 and point at the last character read: in the second case the string "x"
  // ends at column 31, in the third the 1 stands at column 13, and the cut body is 66 characters
  // long. Editing a body therefore means counting its column again.
  const Case cases[] = {
      {R"({"type":"message"})", CompletionError::unreadable("the response has no `content` list of blocks"),
       "unreadable response: the response has no `content` list of blocks"},
      {R"({"type":"message","content":"x"})",
       CompletionError::unreadable("content: invalid type: string \"x\", expected a sequence at line 1 column 31"),
       "unreadable response: content: invalid type: string \"x\", expected a sequence at line 1 column 31"},
      {R"({"content":[1]})",
       CompletionError::unreadable(
           "content[0]: invalid type: integer `1`, expected struct ContentBlock at line 1 column 13"),
       "unreadable response: content[0]: invalid type: integer `1`, expected struct ContentBlock at line 1 column 13"},
      {R"({"content":[{"type":"tool_use","id":"t","input":{}}]})",
       CompletionError::unreadable("content[0]: a tool_use block needs `name`"),
       "unreadable response: content[0]: a tool_use block needs `name`"},
      // A usage that does not read is no reason (hostile_input_test), a body
      // that is no JSON is.
      {R"({"content":[{"type":"text","text":"a"}],"usage":{"output_tokens":5)",
       CompletionError::unreadable("usage: EOF while parsing an object at line 1 column 66"),
       "unreadable response: usage: EOF while parsing an object at line 1 column 66"},
      {R"({"content":[],"stop_reason":"max_tokens"})",
       CompletionError::unusable("the response reached its max_tokens limit before any content"),
       "unusable response: the response reached its max_tokens limit before any content"},
      {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       CompletionError::provider_error("Overloaded"), "provider error: Overloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parse_anthropic_response(c.body);
    ASSERT_FALSE(r);
    // Comparing the error checks which cause was chosen, and comparing its text checks the prefix
    // that to_string() adds. The same message under another cause would fail here.
    EXPECT_EQ(r.error(), c.want) << r.error().to_string();
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

// The scripted replies are used up in the order they were pushed, one per complete() call, so the
// three calls below must stay in step with them: a good answer, an error status, then a body that
// is not JSON.
TEST(LlmAnthropicModel, PostsToMessagesWithKeyAndVersion) {
  auto transport = std::make_shared<test::ScriptedTransport>();
  transport->push_json(
      200, R"({"id":"m","content":[{"type":"text","text":"hello"}],"usage":{"input_tokens":3,"output_tokens":1}})");
  transport->push_json(429, R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})");
  transport->push_json(200, "not json");
  AnthropicModel model(config(), transport);
  test::TestLoop loop;
  CompletionRequest req;
  req.messages = {Message::user("hi")};

  auto ok = loop.run(model.complete(req));
  // There are two layers to check: the outer value says that the loop finished the task, the inner
  // one whether the completion succeeded. The failure cases below want the first true and the
  // second false.
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->choice, std::vector<AssistantContent>{Text{"hello"}});
  const HttpRequest& sent = transport->requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://example.test/v1/messages");
  EXPECT_EQ(sent.header("X-API-Key"), "sk-ant");
  // (a keyless model sends the header empty, see SendsAnEmptyKey)
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  // Exactly the key's header must carry the sensitive flag; a flag missing there or set on another
  // header fails and prints that header's name.
  for (const auto& h : sent.headers) EXPECT_EQ(h.sensitive, h.name == "x-api-key") << h.name;
  EXPECT_EQ(Json::parse(sent.body)["model"], "claude-x");

  auto limited = loop.run(model.complete(req));
  ASSERT_TRUE(limited && !*limited);
  // With an unsuccessful status the whole body becomes the message. It is not reduced to "slow
  // down", unlike the "error" member of a successful response, which gives a ProviderError.
  EXPECT_EQ(limited->error(),
            CompletionError::from_http(HttpError::status_with_message(
                429, R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})")))
      << limited->error().to_string();

  auto garbled = loop.run(model.complete(req));
  ASSERT_TRUE(garbled && !*garbled);
  // Only the kind of cause is checked, so the JSON reader's wording may change without breaking
  // this test.
  EXPECT_TRUE(std::holds_alternative<CompletionError::Unreadable>(garbled->error().cause))
      << garbled->error().to_string();
}

TEST(LlmAnthropicModel, SendsAnEmptyKey) {
  auto transport = std::make_shared<test::ScriptedTransport>();
  transport->push_json(200, R"({"content":[{"type":"text","text":"hello"}]})");
  AnthropicConfig c = config();
  c.api_key.clear();
  AnthropicModel model(c, transport);
  test::TestLoop loop;
  ASSERT_TRUE(loop.run(model.complete(CompletionRequest{})));
  EXPECT_EQ(transport->requests().at(0).header("x-api-key"), "");
}

// The roles alternate so that the three messages are not joined and index 2 is really the last
// one. Two tools are needed to show that just the last is marked.
TEST(LlmAnthropicRequest, CacheMarkers) {
  CompletionRequest req;
  req.preamble = "sys";
  req.tools = {{"a", "", Json::object()}, {"b", "", Json::object()}};
  req.messages = {Message::user("one"), Message::assistant("two"), Message::user("three")};
  // Builds the body anew for each mode from the same request, so differences between the results
  // come from the cache setting alone.
  const auto body_for = [&](AnthropicCache cache) {
    AnthropicConfig c = config();
    c.cache = cache;
    return Json::parse(anthropic_request_body(c, req));
  };
  const Json ephemeral{{"type", "ephemeral"}};
  const Json hour{{"type", "ephemeral"}, {"ttl", "1h"}};

  const Json off = body_for(AnthropicCache::Off);
  EXPECT_EQ(off["system"], "sys");
  // Searching the serialized text covers every depth of the body, not just the places where
  // markers are expected.
  EXPECT_EQ(off.dump().find("cache_control"), std::string::npos);

  const Json manual = body_for(AnthropicCache::Manual);
  // Marking turns "system" from a plain string into a list with one text block, since a string has
  // no place for cache_control.
  EXPECT_EQ(manual["system"], Json::parse(R"([{"type":"text","text":"sys","cache_control":{"type":"ephemeral"}}])"));
  EXPECT_FALSE(manual["tools"][0].contains("cache_control"));
  EXPECT_EQ(manual["tools"][1]["cache_control"], ephemeral);
  EXPECT_FALSE(manual["messages"][2]["content"][0].contains("cache_control"));

  const Json automatic = body_for(AnthropicCache::Auto);
  EXPECT_EQ(automatic["tools"][1]["cache_control"], ephemeral);
  EXPECT_FALSE(automatic["messages"][1]["content"][0].contains("cache_control"));
  EXPECT_EQ(automatic["messages"][2]["content"][0]["cache_control"], ephemeral);

  const Json hourly = body_for(AnthropicCache::Auto1h);
  EXPECT_EQ(hourly["system"][0]["cache_control"], hour);
  EXPECT_EQ(hourly["tools"][1]["cache_control"], hour);
  EXPECT_EQ(hourly["messages"][2]["content"][0]["cache_control"], hour);
}

// Construction accepts any address; the scheme is judged when complete() runs. No reply is
// scripted because the call must fail before it reaches the transport, which the empty request
// list confirms.
TEST(LlmAnthropicModel, RefusesAnAddressThatIsNotHttp) {
  auto transport = std::make_shared<test::ScriptedTransport>();
  AnthropicConfig c = config();
  c.base_url = "ftp://example.test";
  AnthropicModel model(c, transport);
  test::TestLoop loop;
  auto r = loop.run(model.complete(CompletionRequest{}));
  ASSERT_TRUE(r && !*r);
  EXPECT_TRUE(std::holds_alternative<CompletionError::BadUrl>(r->error().cause)) << r->error().to_string();
  EXPECT_TRUE(transport->requests().empty());
}

}  // namespace
}  // namespace corvane::llm
