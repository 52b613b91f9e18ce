/*
 * Checks that reasoning survives the round trip through OpenRouter: how it is written into
 * requests, how it is read from replies, and that details from a reply return byte for byte.
 * Further tests cover errors reported inside a body and the URL and key a model posts with.
 * Parsing and body building are called directly; only the last test needs the scripted transport
 * and the loop.
 */
#include "llm/openrouter.h"

#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "llm/testing/scripted_model.h"
#include "runtime/test_loop.h"
#include "util/json/pull_reader.h"

namespace corvane::llm {
namespace {

using test::call;

// `r`, whose one item came from the detail `original`.
Reasoning from_detail(Reasoning r, std::string_view original) {
  // Needs at least one item in `r` and valid JSON in `original`; neither is checked here. Only
  // `original` is replaced, so the item's kind, text and signature stay as the caller gave them.
  r.items.front().original = *util::json::parse_value(original);
  return r;
}

OpenRouterConfig config() { return {"https://router.example.test/api/v1", "sk-or", "anthropic/claude-x"}; }

TEST(LlmOpenRouterRequest, ReasoningGoesBackAsDetailsOfItsAssistantEntry) {
  CompletionRequest req;
  // The first Reasoning part has no id and the second has `r-2`, which covers details with and
  // without an `id` member. The item `bare` has an empty signature, which must be treated like
  // none.
  req.messages = {
      Message::user("go"),
      // only reasoning: chat completions send no entry for it
      Message::assistant({Reasoning{std::nullopt, {ReasoningItem::readable("lost")}}}),
      Message::assistant(
          {Reasoning{std::nullopt, {ReasoningItem::readable("signed", "sig"), ReasoningItem::readable("bare", "")}},
           Reasoning{"r-2",
                     {ReasoningItem::redacted("RED"),
                      {ReasoningItem::Kind::Summary, "sum", std::nullopt},
                      {ReasoningItem::Kind::Encrypted, "ENC", std::nullopt}}},
           Text{"calling"}, call("c1", "read")}),
      Message::user({ToolResult{"c1", {Text{"one"}}}}),
      Message::assistant("plain"),
  };
  const Json body = Json::parse(openrouter_request_body(config(), req));
  EXPECT_EQ(body["model"], "anthropic/claude-x");
  // The whole list is compared, so `lost` must be absent and must not slip into the next assistant
  // entry. Five items from two Reasoning parts end up in one `reasoning_details` array, and the
  // three from the second part each carry `r-2`. The redacted and the encrypted item come out with
  // the same type.
  EXPECT_EQ(body["messages"], Json::parse(R"([
    {"role": "user", "content": "go"},
    {"role": "assistant", "content": "calling",
     "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "read", "arguments": "{}"}}],
     "reasoning_details": [
       {"type": "reasoning.text", "text": "signed", "signature": "sig"},
       {"type": "reasoning.text", "text": "bare"},
       {"type": "reasoning.encrypted", "data": "RED", "id": "r-2"},
       {"type": "reasoning.summary", "summary": "sum", "id": "r-2"},
       {"type": "reasoning.encrypted", "data": "ENC", "id": "r-2"}]},
    {"role": "tool", "tool_call_id": "c1", "content": "one"},
    {"role": "assistant", "content": "plain"}])"));
}

TEST(LlmOpenRouterResponse, ReadsReasoningFirst) {
  struct Case {
    const char* message;
    std::vector<AssistantContent> want;
  };
  // The first reply has only the `reasoning` text, which is then used. The second has both forms:
  // the details win and `joined text` is dropped, as is the entry of the unknown type
  // `reasoning.future`, without failing the reply. In the third, null content and null reasoning
  // yield no parts, leaving just the call.
  const Case cases[] = {
      {R"({"role":"assistant","content":"Hi.","reasoning":"Short thought."})",
       {Reasoning{std::nullopt, {ReasoningItem::readable("Short thought.")}}, Text{"Hi."}}},
      {R"({"role":"assistant","content":"Hi.","reasoning":"joined text","reasoning_details":[
          {"type":"reasoning.text","text":"part one","signature":"s1","id":"d1","format":"anthropic-claude-v1","index":0},
          {"type":"reasoning.encrypted","data":"opaque","format":"anthropic-claude-v1","index":1},
          {"type":"reasoning.summary","summary":"in short","index":2},
          {"type":"reasoning.future","index":3}]})",
       {from_detail(
            Reasoning{"d1", {ReasoningItem::readable("part one", "s1")}},
            R"({"type":"reasoning.text","text":"part one","signature":"s1","id":"d1","format":"anthropic-claude-v1","index":0})"),
        from_detail(Reasoning{std::nullopt, {{ReasoningItem::Kind::Encrypted, "opaque", std::nullopt}}},
                    R"({"type":"reasoning.encrypted","data":"opaque","format":"anthropic-claude-v1","index":1})"),
        from_detail(Reasoning{std::nullopt, {{ReasoningItem::Kind::Summary, "in short", std::nullopt}}},
                    R"({"type":"reasoning.summary","summary":"in short","index":2})"),
        Text{"Hi."}}},
      {R"({"role":"assistant","content":null,"reasoning":null,"tool_calls":[
          {"id":"call_1","type":"function","function":{"name":"read","arguments":"{\"path\":\"a\"}"}}]})",
       {call("call_1", "read", Json{{"path", "a"}})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case gives only the message; the envelope around it is the same for all of them.
    Json body{{"id", "gen-1"},
              {"choices", Json::array({Json{{"index", 0}, {"message", Json::parse(c.message)}}})},
              {"usage", Json{{"prompt_tokens", 20}, {"completion_tokens", 5}, {"total_tokens", 25}, {"cost", 0.001}}}};
    auto r = parse_openrouter_response(body.dump());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->choice, c.want);
    // Input 20, output 5, total 25. The additional `cost` member is ignored.
    EXPECT_EQ(r->usage, (Usage{20, 5, 25, 0, 0}));
  }
}

// OpenRouter needs the details of a reply back exactly as it sent them to
// carry the reasoning on: format, index, members unknown here, order.
TEST(LlmOpenRouterRequest, DetailsFromAReplyGoBackUnchanged) {
  // The adjacent literals join into one string. In `extra`, `z` stands before `a`, so a tree that
  // sorted its members on the way through would be caught.
  const std::string details =
      R"([{"type":"reasoning.text","text":"t","signature":"s","format":"anthropic-claude-v1","index":0,"extra":{"z":1,"a":[2]}},)"
      R"({"type":"reasoning.encrypted","data":"E","id":"x","format":"google-gemini-v1","index":1}])";
  auto r = parse_openrouter_response(
      R"({"choices":[{"message":{"role":"assistant","content":null,"reasoning_details":)" + details +
      R"(,"tool_calls":[{"id":"c1","function":{"name":"read","arguments":"{}"}}]}}]})");
  ASSERT_TRUE(r) << r.error().to_string();
  CompletionRequest req;
  // The parsed content is used as the assistant message without changes, the way a caller
  // continues a conversation after a tool call.
  req.messages = {Message::user("go"), Message::assistant(r->choice)};
  const std::string body = openrouter_request_body(config(), req);
  // The search runs on the raw body, because comparing parsed values could hide a change in
  // spacing or member order. The closing brace appended to the details also requires them to be
  // the last member of the assistant entry.
  EXPECT_NE(body.find(R"("reasoning_details":)" + details + "}"), std::string::npos) << body;
}

TEST(LlmOpenRouterResponse, ErrorsInTheBodyAreProviderErrors) {
  // The error may stand at the top level or inside the first choice. The second body also has a
  // well-formed message with empty content, which must not be taken for a successful empty reply.
  // The code 502 does not appear in the error text.
  const char* bodies[] = {
      R"({"error":{"code":502,"message":"Upstream overloaded"}})",
      R"({"choices":[{"index":0,"finish_reason":"error","error":{"code":502,"message":"Upstream overloaded"},
                      "message":{"role":"assistant","content":""}}]})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    auto r = parse_openrouter_response(body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CompletionError::provider_error("Upstream overloaded")) << r.error().to_string();
    EXPECT_EQ(r.error().to_string(), "provider error: Upstream overloaded");
  }
}

// Here the configured base URL has no trailing slash, and the path is joined with a single one.
TEST(LlmOpenRouterModel, PostsToChatCompletionsWithBearerKey) {
  auto transport = std::make_shared<test::ScriptedTransport>();
  transport->push_json(200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"hi"}}]})");
  test::TestLoop loop;
  CompletionRequest req;
  req.messages = {Message::user("hello")};
  OpenRouterModel model(config(), transport);
  auto r = loop.run(model.complete(req));
  ASSERT_TRUE(r && *r);
  const HttpRequest& sent = transport->requests().at(0);
  EXPECT_EQ(sent.url, "https://router.example.test/api/v1/chat/completions");
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-or");
  // Empty braces leave the default member initializers in force, so this pins the default
  // endpoint.
  EXPECT_EQ(OpenRouterConfig{}.base_url, "https://openrouter.ai/api/v1");
}

}  // namespace
}  // namespace corvane::llm
