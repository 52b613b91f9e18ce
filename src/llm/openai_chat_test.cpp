/*
 * Checks the chat completions client from both ends. Request bodies are parsed back and compared
 * as JSON trees, so spacing does not matter, while argument texts inside them are plain strings
 * and must match to the character. Response bodies go into the parser as strings, and the result
 * is compared with the expected parts or the exact error. One test carries parsed calls back into
 * a request to see that made-up ids still pair, and the last runs the model on a scripted
 * transport in place of a network.
 */
#include "llm/openai_chat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "llm/testing/scripted_model.h"
#include "llm/tool_definition.h"
#include "runtime/test_loop.h"

namespace corvane::llm {
namespace {

using test::call;

// The base URL ends in a slash on purpose: the model test below expects a joined URL with a single
// slash before "chat".
OpenAiChatConfig config() { return {"http://127.0.0.1:8080/", "sk-o", "local-model"}; }

TEST(LlmOpenAiChatRequest, MapsEveryContentKind) {
  CompletionRequest req;
  req.preamble = "sys";
  req.tools = {{"read", "reads", Json{{"type", "object"}}}};
  req.max_tokens = 512;
  // The temperature is set here and not in req.temperature, so its place in the expected body
  // shows that the extra parameters land at the top level beside max_tokens.
  req.additional_params = Json{{"top_k", 40}, {"temperature", 0.1}};
  // Six messages and the preamble become eight on the wire. The user message with two results and
  // a text splits into three, the preamble adds one, and the assistant message holding nothing but
  // reasoning disappears.
  req.messages = {
      Message::user("plain"),
      Message::user({Image{"QUJD", "image/png"}, Text{"look"}}),
      Message::assistant({Reasoning{std::nullopt, {ReasoningItem::readable("hmm", "s")}}, Text{"calling"},
                          call("c1", "read", Json{{"path", "a"}, {"n", 1}}), call("c2", "read")}),
      Message::user(
          {ToolResult{"c1", {Text{"one"}, Image{"X", "image/png"}}}, ToolResult{"c2", {Text{"two"}}}, Text{"next"}}),
      Message::assistant({Reasoning{std::nullopt, {ReasoningItem::readable("only thinking")}}}),  // nothing to send
      Message::assistant({call("c3", "read")}),
  };
  // "arguments" is a string that holds JSON, so path must come before n as the call gave them. A
  // call built without arguments still sends "{}".
  const Json want = Json::parse(R"({
    "model": "local-model",
    "messages": [
      {"role": "system", "content": "sys"},
      {"role": "user", "content": "plain"},
      {"role": "user", "content": [
        {"type": "image_url", "image_url": {"url": "data:image/png;base64,QUJD"}},
        {"type": "text", "text": "look"}]},
      {"role": "assistant", "content": "calling", "tool_calls": [
        {"id": "c1", "type": "function", "function": {"name": "read", "arguments": "{\"path\":\"a\",\"n\":1}"}},
        {"id": "c2", "type": "function", "function": {"name": "read", "arguments": "{}"}}]},
      {"role": "tool", "tool_call_id": "c1", "content": "one"},
      {"role": "tool", "tool_call_id": "c2", "content": "two"},
      {"role": "user", "content": "next"},
      {"role": "assistant", "content": null, "tool_calls": [
        {"id": "c3", "type": "function", "function": {"name": "read", "arguments": "{}"}}]}
    ],
    "tools": [{"type": "function", "function": {"name": "read", "description": "reads", "parameters": {"type": "object"}}}],
    "max_tokens": 512,
    "top_k": 40,
    "temperature": 0.1
  })");
  EXPECT_EQ(Json::parse(openai_chat_request_body(config(), req)), want);
}

TEST(LlmOpenAiChatResponse, ReadsTextToolCallsAndUsage) {
  auto r = parse_openai_chat_response(std::string(R"({
    "id": "chatcmpl-1", "object": "chat.completion",
    "choices": [{"index": 0, "finish_reason": "tool_calls", "message": {
      "role": "assistant", "content": "Checking.",
      "tool_calls": [
        {"id": "call_a", "type": "function", "function": {"name": "read", "arguments": "{\"z\":1,\"a\":[true]}"}},
        {"id": "call_b", "type": "function", "function": {"name": "list", "arguments": ""}},
        {"id": "call_c", "type": "function", "function": {"name": "list", "arguments": "{broken"}}]}}],
    "usage": {"prompt_tokens": 11, "completion_tokens": 4, "total_tokens": 15, "prompt_tokens_details": {"cached_tokens": 8}}
  })"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "chatcmpl-1");
  // The argument texts are compared unparsed: z stays ahead of a, the empty text does not turn
  // into "{}", and the broken one is no error.
  const std::vector<AssistantContent> want{
      Text{"Checking."},
      test::call_text("call_a", "read", R"({"z":1,"a":[true]})"),
      test::call_text("call_b", "list", ""),
      test::call_text("call_c", "list", "{broken"),
  };
  EXPECT_EQ(r->choice, want);
  // The 8 cached tokens are reported beside the 11 prompt tokens and not taken off them.
  EXPECT_EQ(r->usage, (Usage{11, 4, 15, 8, 0}));
}

// Null and empty content both give a successful reply with no parts, not an empty Text. Several
// text parts become one Text joined by a newline, so "a" and "b" read as "a\nb".
TEST(LlmOpenAiChatResponse, ContentForms) {
  struct Case {
    const char* message;
    std::vector<AssistantContent> want;
  };
  const Case cases[] = {
      {R"({"role":"assistant","content":null})", {}},
      {R"({"role":"assistant","content":""})", {}},
      {R"({"role":"assistant","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})", {Text{"a\nb"}}},
      {R"({"role":"assistant","content":null,"refusal":"I can't help with that."})", {Text{"I can't help with that."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The body has no id, usage or finish_reason, so these cases also show that the parser does
    // without them.
    Json body{{"choices", Json::array({Json{{"index", 0}, {"message", Json::parse(c.message)}}})}};
    auto r = parse_openai_chat_response(body.dump());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->choice, c.want);
  }
}

TEST(LlmOpenAiChatResponse, RefusesBodiesWithoutAMessage) {
  struct Case {
    const char* body;
    CompletionError want;
  };
  // A missing list is Unreadable but an empty one Unusable, and an error object without a message
  // is reported as its own JSON text. Columns count from 1 and point at the last character of the
  // offending value: in the content case 34 characters precede the 5, hence column 35, and "x"
  // spans columns 13 to 15, hence 15.
  const Case cases[] = {
      {R"({"object":"chat.completion"})", CompletionError::unreadable("the response has no `choices` list")},
      {R"({"choices":[]})", CompletionError::unusable("the response holds no message")},
      {R"({"error":{"message":"model not loaded","type":"server_error"}})",
       CompletionError::provider_error("model not loaded")},
      {R"({"error":{"code":7}})", CompletionError::provider_error(R"({"code":7})")},
      // a wrong type is an error, never an empty reply
      {R"({"choices":[{"message":{"content":5}}]})",
       CompletionError::unreadable("choices[0].message.content: invalid type: integer `5`, expected a string or a "
                                   "list of content parts at line 1 column 35")},
      {R"({"choices":["x"]})",
       CompletionError::unreadable(
           "choices[0]: invalid type: string \"x\", expected struct Choice at line 1 column 15")},
      {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":1}}]}}]})",
       CompletionError::unreadable(
           "choices[0].message.tool_calls[0].function.name: invalid type: integer `1`, expected a string at line 1 "
           "column 59")},
      {R"({"choices":[{"finish_reason":"length","message":{"content":null}}]})",
       CompletionError::unusable("the response reached its max_tokens limit before any content")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parse_openai_chat_response(c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want) << r.error().to_string();
  }
}

// A call without an id gets one for pairing with its result; the model's
// own id never is "" on the way back.
// A made-up id never equals the id another call came with, before or after
// it: the result would pair with both calls (the first case was shown by
// the provider reply fuzz target).
TEST(LlmOpenAiChatResponse, MadeUpIdsPassOverTheIdsOfOtherCalls) {
  struct Case {
    std::string calls;  // the tool_calls list
    std::vector<std::string> ids;
  };
  // Hides test::call inside this test. An empty id leaves the member out altogether, and nothing
  // is escaped, so ids and names must be plain text.
  const auto call = [](const std::string& id, const std::string& name) {
    return (id.empty() ? std::string("{") : R"({"id":")" + id + R"(",)") + R"("function":{"name":")" + name +
           R"(","arguments":"{}"}})";
  };
  // The function name is tried first, then the name with _2, _3 and so on, passing over ids in
  // use. In the third case "read_2" came with a call, so the two calls without an id get "read"
  // and "read_3". A call with no name starts from "call".
  const Case cases[] = {
      {call("read", "x") + "," + call("", "read"), {"read", "read_2"}},
      {call("", "read") + "," + call("read", "y"), {"read_2", "read"}},
      {call("read_2", "a") + "," + call("", "read") + "," + call("", "read"), {"read_2", "read", "read_3"}},
      {call("", "") + "," + call("call", "b"), {"call_2", "call"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls);
    auto r = parse_openai_chat_response(R"({"choices":[{"message":{"tool_calls":[)" + c.calls + "]}}]}");
    ASSERT_TRUE(r) << r.error().to_string();
    std::vector<std::string> ids;
    // With no content in the body the choice holds just calls; std::get would throw on another
    // kind of part.
    for (const auto& part : r->choice) ids.push_back(std::get<ToolCall>(part).id);
    EXPECT_EQ(ids, c.ids);
  }
}

// An absent id and an empty one are treated alike, and both calls have the same name, so the
// second has to move on to "read_2".
TEST(LlmOpenAiChatResponse, CallsWithoutAnIdGetOneForPairing) {
  auto r = parse_openai_chat_response(R"({"choices":[{"message":{"tool_calls":[
      {"type":"function","function":{"name":"read","arguments":"{}"}},
      {"id":"","type":"function","function":{"name":"read","arguments":"{}"}},
      {"id":"given","type":"function","function":{"name":"read","arguments":"{}"}}]}}]})");
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->choice.size(), 3u);
  const auto& first = std::get<ToolCall>(r->choice[0]);
  const auto& second = std::get<ToolCall>(r->choice[1]);
  const auto& third = std::get<ToolCall>(r->choice[2]);
  EXPECT_EQ(first.id, "read");
  EXPECT_EQ(second.id, "read_2");
  EXPECT_TRUE(first.local_id && second.local_id);
  // id is filled for pairing, while model_id() still tells that the model gave none.
  EXPECT_EQ(first.model_id(), std::nullopt);
  EXPECT_EQ(third.model_id(), "given");

  // The made-up ids must come out the same on the call and on its result. The one user message
  // splits into two tool messages, which is why the results sit at indexes 2 and 3.
  CompletionRequest req;
  req.messages = {Message::user("go"), Message::assistant(r->choice),
                  Message::user({ToolResult{first.id, {Text{"a"}}}, ToolResult{second.id, {Text{"b"}}}})};
  const Json body = Json::parse(openai_chat_request_body(config(), req));
  EXPECT_EQ(body["messages"][1]["tool_calls"][0]["id"], "read");
  EXPECT_EQ(body["messages"][1]["tool_calls"][1]["id"], "read_2");
  EXPECT_EQ(body["messages"][2]["tool_call_id"], "read");
  EXPECT_EQ(body["messages"][3]["tool_call_id"], "read_2");
}

// Argument text that is no JSON goes back to the model as it came.
TEST(LlmOpenAiChatRequest, ArgumentTextGoesBackAsItCame) {
  // Without a preamble there is no system message, so the assistant message is at index 0.
  CompletionRequest req;
  req.messages = {Message::assistant({test::call_text("c1", "read", "{broken")})};
  const Json body = Json::parse(openai_chat_request_body(config(), req));
  EXPECT_EQ(body["messages"][0]["tool_calls"][0]["function"]["arguments"], "{broken");
}

TEST(LlmOpenAiChatModel, PostsToChatCompletionsWithBearerKey) {
  // Both models share this transport: it needs one queued reply for each request, and its request
  // list numbers them 0 and 1 across the two.
  auto transport = std::make_shared<test::ScriptedTransport>();
  transport->push_json(200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"hi"}}]})");
  transport->push_json(200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"hi"}}]})");
  test::TestLoop loop;
  CompletionRequest req;
  req.messages = {Message::user("hello")};

  OpenAiChatModel model(config(), transport);
  auto r = loop.run(model.complete(req));
  ASSERT_TRUE(r && *r);
  const HttpRequest& sent = transport->requests().at(0);
  EXPECT_EQ(sent.url, "http://127.0.0.1:8080/chat/completions");
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-o");
  // Just the authorization header may be marked sensitive; a mark on another header fails as well.
  for (const auto& h : sent.headers) EXPECT_EQ(h.sensitive, h.name == "authorization") << h.name;

  // A llama.cpp server without a key still gets the bearer header.
  OpenAiChatModel keyless({"http://127.0.0.1:8080", "", "m"}, transport);
  ASSERT_TRUE(loop.run(keyless.complete(req)));
  EXPECT_EQ(transport->requests().at(1).header("authorization"), "Bearer ");
}

}  // namespace
}  // namespace corvane::llm
