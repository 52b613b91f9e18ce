#include "llm/ollama.h"

#include <gtest/gtest.h>

#include <memory>

#include "llm/testing/scripted_model.h"
#include "llm/tool_definition.h"
#include "runtime/test_loop.h"

namespace corvane::llm {
namespace {

using test::call;

OllamaConfig config() { return {"http://127.0.0.1:11434/", "llama3:8b"}; }

TEST(LlmOllamaRequest, MapsEveryContentKind) {
  CompletionRequest req;
  req.preamble = "sys";
  req.tools = {{"read", "reads", Json{{"type", "object"}}}};
  req.temperature = 0.5;
  req.additional_params = Json{{"keep_alive", "5m"}};
  req.messages = {
      Message::user({Image{"QUJD", "image/png"}, Image{"R0lG", "image/gif"}, Text{"look"}}),
      Message::assistant({Reasoning{std::nullopt, {ReasoningItem::readable("first"), ReasoningItem::redacted("x")}},
                          Reasoning{"id",
                                    {{ReasoningItem::Kind::Encrypted, "ENC", std::nullopt},
                                     {ReasoningItem::Kind::Summary, "second", std::nullopt}}},
                          Text{"calling"}, call("read", "read", Json{{"path", "a"}}),
                          call("read_2", "read", Json("bad"))}),
      Message::user({ToolResult{"read", {Text{"one"}}},
                     ToolResult{"read_2", {Text{"two"}, Image{"REVG", "image/jpeg"}}},
                     ToolResult{"unknown", {Text{"three"}}}, Text{"next"}, Text{"line"}}),
      Message::assistant({Reasoning{std::nullopt, {ReasoningItem::readable("only thinking")}}}),  // nothing to send
  };
  const Json want = Json::parse(R"({
    "model": "llama3:8b",
    "messages": [
      {"role": "system", "content": "sys"},
      {"role": "user", "content": "look", "images": ["QUJD", "R0lG"]},
      {"role": "assistant", "content": "calling", "thinking": "first\nsecond", "tool_calls": [
        {"function": {"name": "read", "arguments": {"path": "a"}}},
        {"function": {"name": "read", "arguments": {}}}]},
      {"role": "tool", "content": "one", "tool_name": "read"},
      {"role": "tool", "content": "two", "tool_name": "read", "images": ["REVG"]},
      {"role": "tool", "content": "three"},
      {"role": "user", "content": "next\nline"}
    ],
    "stream": false,
    "tools": [{"type": "function", "function": {"name": "read", "description": "reads", "parameters": {"type": "object"}}}],
    "options": {"temperature": 0.5},
    "keep_alive": "5m"
  })");
  EXPECT_EQ(Json::parse(ollama_request_body(config(), req)), want);

  CompletionRequest bare;
  bare.max_tokens = 64;
  bare.messages = {Message::user({Image{"QUJD", "image/png"}})};
  EXPECT_EQ(Json::parse(ollama_request_body(config(), bare)), Json::parse(R"({"model": "llama3:8b",
      "messages": [{"role": "user", "content": "", "images": ["QUJD"]}], "stream": false,
      "options": {"num_predict": 64}})"));
}

TEST(LlmOllamaResponse, ReadsThinkingTextCallsAndCounts) {
  auto r = parse_ollama_response(std::string(R"({
    "model": "llama3:8b", "created_at": "2024-05-01T10:00:00Z",
    "message": {"role": "assistant", "content": "Let me look.", "thinking": "Need both files.",
      "tool_calls": [
        {"function": {"name": "read", "arguments": {"path": "a"}}},
        {"function": {"name": "read", "arguments": {"path": "b"}}},
        {"id": "call_x", "function": {"index": 2, "name": "list", "arguments": "{\"path\":\"c\"}"}}]},
    "done": true, "done_reason": "stop", "total_duration": 5000, "prompt_eval_count": 26, "eval_count": 8
  })"));
  ASSERT_TRUE(r) << r.error().to_string();
  // The server's calls carry no id: the client made these up.
  ToolCall first = call("read", "read", Json{{"path", "a"}});
  ToolCall second = call("read_2", "read", Json{{"path", "b"}});
  first.local_id = second.local_id = true;
  const std::vector<AssistantContent> want{
      Reasoning{std::nullopt, {ReasoningItem::readable("Need both files.")}},
      Text{"Let me look."},
      first,
      second,
      call("call_x", "list", Json{{"path", "c"}}),
  };
  EXPECT_EQ(r->choice, want);
  EXPECT_EQ(r->usage, (Usage{26, 8, 34, 0, 0}));
  EXPECT_FALSE(r->id);
}

TEST(LlmOllamaResponse, RefusesBodiesWithoutAMessage) {
  struct Case {
    const char* body;
    CompletionError want;
    const char* text;
  };
  const Case cases[] = {
      {R"({"model":"m","done":true})", CompletionError::unreadable("the response has no `message`"),
       "unreadable response: the response has no `message`"},
      {R"({"error":"model 'llama9' not found"})", CompletionError::provider_error("model 'llama9' not found"),
       "provider error: model 'llama9' not found"},
      {R"({"message":{"content":["a"]}})",
       CompletionError::unreadable("message.content: invalid type: sequence, expected a string at line 1 column 22"),
       "unreadable response: message.content: invalid type: sequence, expected a string at line 1 column 22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parse_ollama_response(c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want) << r.error().to_string();
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

TEST(LlmOllamaModel, PostsToApiChatWithoutAKey) {
  auto transport = std::make_shared<test::ScriptedTransport>();
  transport->push_json(200, R"({"message":{"role":"assistant","content":"hi"},"done":true})");
  test::TestLoop loop;
  CompletionRequest req;
  req.messages = {Message::user("hello")};
  OllamaModel model(config(), transport);
  auto r = loop.run(model.complete(req));
  ASSERT_TRUE(r && *r);
  const HttpRequest& sent = transport->requests().at(0);
  EXPECT_EQ(sent.url, "http://127.0.0.1:11434/api/chat");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_FALSE(sent.header("authorization"));
}

}  // namespace
}  // namespace corvane::llm
