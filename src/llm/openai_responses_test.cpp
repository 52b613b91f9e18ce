/*
 * Checks the Responses client at three levels: the request body built from a conversation, replies
 * parsed from literal JSON, and a model run against a scripted transport. The body and parsing
 * tests call the free functions directly, so they need neither transport nor loop; the last test
 * drives complete() on a test loop with replies queued beforehand. The request and model tests
 * share one config. Expected content is written out whole, so an extra, missing or reordered part
 * fails the comparison.
 */
#include "llm/openai_responses.h"

#include <gtest/gtest.h>

#include <memory>

#include "llm/testing/scripted_model.h"
#include "llm/tool_definition.h"
#include "runtime/test_loop.h"

namespace corvane::llm {
namespace {

using test::call;

// The base URL ends in a slash, and the model test expects a single slash before `responses`, so
// joining the two must not double it.
OpenAiResponsesConfig config() { return {"https://api.example.test/v1/", "sk-r", "gpt-r"}; }

TEST(LlmOpenAiResponsesRequest, MapsEveryContentKind) {
  CompletionRequest req;
  req.preamble = "sys";
  req.tools = {{"read", "reads", Json{{"type", "object"}}}};
  req.max_tokens = 700;
  req.temperature = 0.5;
  // Additional parameters win over the request's own fields: temperature is 0.5 above and 0.2
  // here, and the expected body holds 0.2. `reasoning` is simply added at the top level.
  req.additional_params = Json{{"reasoning", Json{{"effort", "low"}}}, {"temperature", 0.2}};
  // Only this call carries an item id, so its function_call item has both `id` and `call_id`;
  // call_2 goes out with `call_id` alone.
  ToolCall with_item = call("call_1", "read", Json{{"path", "a"}});
  with_item.item_id = "fc_1";
  // The empty texts must leave no trace: one stands between an assistant text and a call, the
  // other inside a tool result. The result of call_1 is a single text and becomes a plain string,
  // while that of call_2 holds an image and becomes a list. rs_2 has no reasoning items and must
  // still go out.
  req.messages = {
      Message::user({Image{"QUJD", "image/png"}, Text{"look"}}),
      Message::assistant(
          {Reasoning{"rs_1",
                     {{ReasoningItem::Kind::Summary, "plan", std::nullopt},
                      ReasoningItem::readable("step"),
                      {ReasoningItem::Kind::Encrypted, "ENC", std::nullopt}}},
           // another provider's reasoning has no item id: not sent
           Reasoning{std::nullopt, {ReasoningItem::readable("hmm", "sig"), ReasoningItem::redacted("x")}},
           Text{"calling"}, Text{""}, with_item, call("call_2", "read")}),
      Message::user({ToolResult{"call_1", {Text{"one"}}},
                     ToolResult{"call_2", {Text{"two"}, Text{""}, Image{"REVG", "image/jpeg"}}}, Text{"next"}}),
      Message::assistant({Reasoning{"rs_2", {}}, Text{"done"}}),
  };
  // The one user message holding two tool results and a text turns into three input items. The
  // contents of rs_1 are split by kind over `summary`, `content` and `encrypted_content`; rs_2
  // shows that the latter two are left out when there is nothing for them, while `summary` stays
  // as an empty list.
  const Json want = Json::parse(R"({
    "model": "gpt-r",
    "instructions": "sys",
    "input": [
      {"type": "message", "role": "user", "content": [
        {"type": "input_image", "image_url": "data:image/png;base64,QUJD", "detail": "auto"},
        {"type": "input_text", "text": "look"}]},
      {"type": "reasoning", "id": "rs_1", "summary": [{"type": "summary_text", "text": "plan"}],
       "content": [{"type": "reasoning_text", "text": "step"}], "encrypted_content": "ENC"},
      {"type": "message", "role": "assistant", "content": "calling"},
      {"type": "function_call", "id": "fc_1", "call_id": "call_1", "name": "read", "arguments": "{\"path\":\"a\"}"},
      {"type": "function_call", "call_id": "call_2", "name": "read", "arguments": "{}"},
      {"type": "function_call_output", "call_id": "call_1", "output": "one"},
      {"type": "function_call_output", "call_id": "call_2", "output": [
        {"type": "input_text", "text": "two"},
        {"type": "input_image", "image_url": "data:image/jpeg;base64,REVG", "detail": "auto"}]},
      {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "next"}]},
      {"type": "reasoning", "id": "rs_2", "summary": []},
      {"type": "message", "role": "assistant", "content": "done"}
    ],
    "tools": [{"type": "function", "name": "read", "description": "reads", "parameters": {"type": "object"},
               "strict": false}],
    "max_output_tokens": 700,
    "temperature": 0.2,
    "reasoning": {"effort": "low"}
  })");
  // Both sides are parsed values, so spacing in the body does not matter, but the order of the
  // input items does.
  EXPECT_EQ(Json::parse(openai_responses_request_body(config(), req)), want);
}

// The web_search_call item has no counterpart in the expected content: it is skipped without an
// error, and the items around it keep their order. The refusal becomes a text of its own and is
// not joined to the output text before it.
TEST(LlmOpenAiResponsesResponse, ReadsOutputItemsInOrderAndUsage) {
  auto r = parse_openai_responses_response(std::string(R"({
    "id": "resp_1", "object": "response", "status": "completed", "error": null,
    "output": [
      {"type": "reasoning", "id": "rs_1", "summary": [{"type": "summary_text", "text": "Thinking about a."}],
       "encrypted_content": "gAAA"},
      {"type": "message", "id": "msg_1", "role": "assistant", "status": "completed", "content": [
        {"type": "output_text", "text": "Reading.", "annotations": []},
        {"type": "refusal", "refusal": "Not that part."}]},
      {"type": "web_search_call", "id": "ws_1", "status": "completed"},
      {"type": "function_call", "id": "fc_1", "call_id": "call_a", "name": "read", "arguments": "{\"path\":\"a\"}"},
      {"type": "function_call", "id": "fc_2", "call_id": "call_b", "name": "list", "arguments": "{oops"},
      {"type": "reasoning", "id": "rs_2", "summary": []}
    ],
    "usage": {"input_tokens": 30, "input_tokens_details": {"cached_tokens": 12}, "output_tokens": 9,
              "output_tokens_details": {"reasoning_tokens": 4}, "total_tokens": 39}
  })"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "resp_1");
  ToolCall a = call("call_a", "read", Json{{"path", "a"}});
  a.item_id = "fc_1";
  // `{oops` is not valid JSON, yet the reply as a whole still parses. Broken arguments stay with
  // their call as raw text, so the expected call is built from text and not from a Json value.
  ToolCall b = test::call_text("call_b", "list", "{oops");
  b.item_id = "fc_2";
  const std::vector<AssistantContent> want{
      Reasoning{"rs_1",
                {{ReasoningItem::Kind::Summary, "Thinking about a.", std::nullopt},
                 {ReasoningItem::Kind::Encrypted, "gAAA", std::nullopt}}},
      Text{"Reading."},
      Text{"Not that part."},
      a,
      b,
      Reasoning{"rs_2", {}},
  };
  EXPECT_EQ(r->choice, want);
  // Input 30, output 9, total 39, cached input 12. The cached tokens are part of the 30 and are
  // not added to the total; the 4 reasoning tokens of the reply appear nowhere.
  EXPECT_EQ(r->usage, (Usage{30, 9, 39, 12, 0}));
}

TEST(LlmOpenAiResponsesResponse, RefusesFailedAndUnreadableResponses) {
  struct Case {
    const char* body;
    CompletionError want;
    const char* text;
  };
  // Column 30 is the colon just before the offending `{`, while column 41 is the digit 7 itself.
  // The last three bodies have a readable `output` list, so status and error must be looked at
  // even when the list is fine. A failed status with a null error falls back to a fixed text.
  const Case cases[] = {
      {R"({"object":"response"})", CompletionError::unreadable("the response has no `output` list"),
       "unreadable response: the response has no `output` list"},
      {R"({"object":"response","output":{}})",
       CompletionError::unreadable("output: invalid type: map, expected a sequence at line 1 column 30"),
       "unreadable response: output: invalid type: map, expected a sequence at line 1 column 30"},
      {R"({"output":[{"type":"message","content":[7]}]})",
       CompletionError::unreadable(
           "output[0].content[0]: invalid type: integer `7`, expected struct ContentPart at line 1 column 41"),
       "unreadable response: output[0].content[0]: invalid type: integer `7`, expected struct ContentPart at line 1 "
       "column 41"},
      {R"({"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"output":[]})",
       CompletionError::unusable("the response is incomplete (max_output_tokens)"),
       "unusable response: the response is incomplete (max_output_tokens)"},
      {R"({"status":"failed","error":{"code":"server_error","message":"The model crashed"},"output":[]})",
       CompletionError::provider_error("The model crashed"), "provider error: The model crashed"},
      {R"({"status":"failed","error":null,"output":[]})", CompletionError::provider_error("the response failed"),
       "provider error: the response failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parse_openai_responses_response(c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want) << r.error().to_string();
    // The text is checked apart from the value because to_string() adds the prefix, such as
    // `provider error: `.
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

TEST(LlmOpenAiResponsesModel, PostsToResponsesWithBearerKey) {
  auto transport = std::make_shared<test::ScriptedTransport>();
  // Replies are handed out in the order they are pushed, so the first complete() gets the 200 and
  // the second the 400.
  transport->push_json(200,
                       R"({"id":"r","output":[{"type":"message","content":[{"type":"output_text","text":"hi"}]}]})");
  transport->push_json(400, R"({"error":{"message":"bad","type":"invalid_request_error"}})");
  test::TestLoop loop;
  CompletionRequest req;
  req.messages = {Message::user("hello")};
  OpenAiResponsesModel model(config(), transport);

  auto ok = loop.run(model.complete(req));
  // There are two layers: the outer value comes from running the loop, the inner one is the
  // completion's own result. The second call below expects the outer one to hold and the inner one
  // to be an error.
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->choice, std::vector<AssistantContent>{Text{"hi"}});
  const HttpRequest& sent = transport->requests().at(0);
  EXPECT_EQ(sent.url, "https://api.example.test/v1/responses");
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-r");
  // This checks both directions: the authorization header must be marked sensitive, and no other
  // header may be.
  for (const auto& h : sent.headers) EXPECT_EQ(h.sensitive, h.name == "authorization") << h.name;

  auto bad = loop.run(model.complete(req));
  ASSERT_TRUE(bad && !*bad);
  const auto* http = std::get_if<HttpError>(&bad->error().cause);
  ASSERT_NE(http, nullptr) << bad->error().to_string();
  // The cause of an HttpError is a variant too, and a 400 must land in the alternative that keeps
  // the status. get_if yields null for any other alternative, so the ASSERT has to come before the
  // dereference.
  const auto* status = std::get_if<HttpError::StatusWithMessage>(&http->cause);
  ASSERT_NE(status, nullptr) << bad->error().to_string();
  EXPECT_EQ(status->status, 400);
}

}  // namespace
}  // namespace corvane::llm
