// Bodies a wrong or hostile endpoint may send: nesting deeper than any
// stack, objects with hundreds of thousands of keys, bodies larger than
// memory should hold. Each ends in a clear error or is read as it should
// be; none may crash or stall the program.
#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fake_provider.h"
#include "llm/anthropic.h"
#include "llm/net_transport.h"
#include "llm/ollama.h"
#include "llm/openai_chat.h"
#include "llm/openai_responses.h"
#include "llm/openrouter.h"
#include "llm/refusal.h"
#include "llm/retry.h"
#include "runtime/runtime.h"

namespace corvane::llm {
namespace {

using namespace std::chrono_literals;
using Parse = std::function<std::expected<CompletionResponse, CompletionError>(std::string)>;

const std::string kDeep = std::string(100000, '[') + std::string(100000, ']');

// `template` with every "DEEP" replaced by 100000 nested arrays.
std::string with_deep(std::string_view template_text) {
  std::string out(template_text);
  for (auto at = out.find("DEEP"); at != std::string::npos; at = out.find("DEEP", at + kDeep.size())) {
    out.replace(at, 4, kDeep);
  }
  return out;
}

struct Case {
  const char* name;
  Parse parse;
  const char* body;
};

TEST(LlmHostileInput, DeepNestingWhereAValueIsReadIsAnError) {
  const Case cases[] = {
      {"anthropic content", parse_anthropic_response, R"({"content":DEEP})"},
      {"anthropic tool input", parse_anthropic_response,
       R"({"content":[{"type":"tool_use","id":"t","name":"n","input":DEEP}]})"},
      {"anthropic error", parse_anthropic_response, R"({"error":DEEP})"},
      {"chat choices", parse_openai_chat_response, R"({"choices":DEEP})"},
      {"chat arguments", parse_openai_chat_response,
       R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"n","arguments":DEEP}}]}}]})"},
      {"chat content", parse_openai_chat_response, R"({"choices":[{"message":{"content":DEEP}}]})"},
      {"openrouter details", parse_openrouter_response,
       R"({"choices":[{"message":{"content":"a","reasoning_details":[DEEP]}}]})"},
      {"responses output", parse_openai_responses_response, R"({"output":DEEP})"},
      {"responses arguments", parse_openai_responses_response,
       R"({"output":[{"type":"function_call","call_id":"c","name":"n","arguments":DEEP}]})"},
      {"ollama arguments", parse_ollama_response,
       R"({"message":{"tool_calls":[{"function":{"name":"n","arguments":DEEP}}]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.parse(with_deep(c.body));
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<CompletionError::Unreadable>(r.error().cause));
    // A typed member fails at the first array where it wants another
    // type; a member taken whole (tool input, arguments, error) at the
    // nesting limit.
    const std::string text = r.error().to_string();
    EXPECT_TRUE(text.find("recursion limit exceeded at line 1 column") != std::string::npos ||
                text.find("invalid type: sequence") != std::string::npos)
        << text.substr(0, 300);
    const std::string_view name = c.name;
    if (name.ends_with("input") || name.ends_with("arguments") || name.ends_with("error") ||
        name.ends_with("details")) {
      EXPECT_NE(text.find("recursion limit exceeded"), std::string::npos) << text.substr(0, 300);
    }
  }
}

// A member nobody reads is passed over without recursion, whatever it holds.
TEST(LlmHostileInput, DeepNestingInAnUnreadMemberIsPassedOver) {
  const Case cases[] = {
      {"anthropic", parse_anthropic_response, R"({"x":DEEP,"content":[{"type":"text","text":"ok","y":DEEP}]})"},
      {"chat", parse_openai_chat_response, R"({"x":DEEP,"choices":[{"message":{"content":"ok","y":DEEP}}]})"},
      {"responses", parse_openai_responses_response,
       R"({"x":DEEP,"output":[{"type":"message","content":[{"type":"output_text","text":"ok"}],"y":DEEP}]})"},
      {"ollama", parse_ollama_response, R"({"x":DEEP,"message":{"content":"ok"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.parse(with_deep(c.body));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->choice, std::vector<AssistantContent>{Text{"ok"}});
  }
  EXPECT_TRUE(Refusal::parse(with_deep(R"({"content":[],"stop_reason":"refusal","x":DEEP})")));
  EXPECT_FALSE(Refusal::parse(with_deep(R"({"content":[DEEP],"stop_reason":"refusal"})")));
}

TEST(LlmHostileInput, ManyKeysAreReadInOnePass) {
  std::string keys;
  for (int i = 0; i < 400000; ++i) keys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // At the top of the body: skipped.
  auto top = parse_openai_chat_response("{" + keys + R"("choices":[{"message":{"content":"ok"}}]})");
  ASSERT_TRUE(top) << top.error().to_string();
  EXPECT_EQ(top->choice, std::vector<AssistantContent>{Text{"ok"}});

  // Inside a tool's input: kept, in order, and sent back as it came.
  const std::string input = "{" + keys.substr(0, keys.size() - 1) + "}";
  auto call =
      parse_anthropic_response(R"({"content":[{"type":"tool_use","id":"t","name":"n","input":)" + input + "}]}");
  ASSERT_TRUE(call) << call.error().to_string();
  ASSERT_EQ(call->choice.size(), 1u);
  EXPECT_EQ(std::get<ToolCall>(call->choice[0]).arguments, input);
  CompletionRequest req;
  req.messages = {Message::user("go"), Message::assistant(call->choice)};
  const std::string body = anthropic_request_body(AnthropicConfig{}, req);
  EXPECT_NE(body.find(R"("input":)" + input), std::string::npos);
}

// Argument text from a model that nests too deep is not sent on as an
// object: the provider gets {} and the tool the text.
// A usage count that is negative, fractional, too large or not a number
// leaves the reply as it is and the usage unknown (all zero); a readable
// one of the same shape is read.
TEST(LlmHostileInput, AnUnreadableUsageCountsAsUnknownAndTheReplyStands) {
  struct UsageCase {
    const char* name;
    Parse parse;
    std::string body_with;  // "USAGE" stands for the counts
    std::string good;
    Usage want;
  };
  const UsageCase cases[] = {
      {"anthropic", parse_anthropic_response, R"({"content":[{"type":"text","text":"hi"}],"usage":USAGE})",
       R"({"input_tokens":3,"output_tokens":4})", Usage{3, 4, 7, 0, 0}},
      {"chat", parse_openai_chat_response, R"({"choices":[{"message":{"content":"hi"}}],"usage":USAGE})",
       R"({"prompt_tokens":3,"completion_tokens":4})", Usage{3, 4, 7, 0, 0}},
      {"openrouter", parse_openrouter_response, R"({"choices":[{"message":{"content":"hi"}}],"usage":USAGE})",
       R"({"prompt_tokens":3,"completion_tokens":4})", Usage{3, 4, 7, 0, 0}},
      {"responses", parse_openai_responses_response,
       R"({"output":[{"type":"message","content":[{"type":"output_text","text":"hi"}]}],"usage":USAGE})",
       R"({"input_tokens":3,"output_tokens":4})", Usage{3, 4, 7, 0, 0}},
  };
  const std::vector<std::string> bad_counts = {"-5", "1.5", "1e30", "\"12\"", "true", "[1]", "{}"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = [&](const std::string& usage) {
      std::string b = c.body_with;
      return b.replace(b.find("USAGE"), 5, usage);
    };
    auto good = c.parse(body(c.good));
    ASSERT_TRUE(good) << good.error().to_string();
    EXPECT_EQ(good->usage, c.want);
    std::vector<std::string> bad = {"5", "\"x\"", "[]"};  // the record itself of another type
    for (const auto& count : bad_counts) {
      std::string usage = c.good;
      bad.push_back(usage.replace(usage.find(":3"), 2, ":" + count));
    }
    for (const auto& usage : bad) {
      SCOPED_TRACE(usage);
      auto r = c.parse(body(usage));
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(reply_text(r->choice), "hi");
      EXPECT_EQ(r->usage, Usage{});
    }
  }

  // Ollama sends its counts beside the message: one bad count makes both
  // unknown; a missing one is just 0.
  const std::string head = R"({"message":{"content":"hi"},)";
  auto ollama = parse_ollama_response(head + R"("prompt_eval_count":3,"eval_count":4})");
  ASSERT_TRUE(ollama);
  EXPECT_EQ(ollama->usage, (Usage{3, 4, 7, 0, 0}));
  ollama = parse_ollama_response(head + R"("eval_count":4})");
  ASSERT_TRUE(ollama);
  EXPECT_EQ(ollama->usage, (Usage{0, 4, 4, 0, 0}));
  for (const auto& count : bad_counts) {
    SCOPED_TRACE(count);
    ollama = parse_ollama_response(head + R"("prompt_eval_count":3,"eval_count":)" + count + "}");
    ASSERT_TRUE(ollama) << ollama.error().to_string();
    EXPECT_EQ(reply_text(ollama->choice), "hi");
    EXPECT_EQ(ollama->usage, Usage{});
  }
  // Still a body that is no JSON is an error.
  EXPECT_FALSE(parse_ollama_response(head + R"("eval_count":-})"));
}

TEST(LlmHostileInput, AnOllamaReplyCutByItsLengthLimitBeforeAnyContentIsAnError) {
  auto r = parse_ollama_response(R"({"message":{"role":"assistant","content":""},"done_reason":"length"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CompletionError::unusable("the response reached its max_tokens limit before any content"));
  // With some content the reply stands; a plain stop with none is empty.
  r = parse_ollama_response(R"({"message":{"content":"par"},"done_reason":"length"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(reply_text(r->choice), "par");
  r = parse_ollama_response(R"({"message":{"content":""},"done_reason":"stop"})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->choice.empty());
}

TEST(LlmHostileInput, DeepArgumentTextIsNeverAnObjectOnTheWayBack) {
  ToolCall deep;
  deep.id = "t";
  deep.name = "n";
  deep.arguments = R"({"a":)" + kDeep + "}";
  CompletionRequest req;
  req.messages = {Message::user("go"), Message::assistant({deep})};
  const std::string anthropic = anthropic_request_body(AnthropicConfig{}, req);
  EXPECT_NE(anthropic.find(R"("input":{})"), std::string::npos);
  const std::string ollama = ollama_request_body(OllamaConfig{}, req);
  EXPECT_NE(ollama.find(R"("arguments":{})"), std::string::npos);
  const std::string chat = openai_chat_request_body(OpenAiChatConfig{}, req);
  EXPECT_NE(chat.find(kDeep), std::string::npos);  // text goes back as text
}

class LlmBodyCap : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = fake_provider::FakeProvider::start();
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  runtime::Runtime runtime_{runtime::RuntimeOptions{1, 1}};
  std::unique_ptr<fake_provider::FakeProvider> server_;
};

TEST_F(LlmBodyCap, ABodyPastTheCapIsAFinalError) {
  const std::string big = R"({"choices":[{"message":{"content":")" + std::string(2 << 20, 'x') + R"("}}]})";
  server_->push(fake_provider::Reply::error(200, big));
  server_->push(fake_provider::Reply::error(200, big));
  const auto client = net::ClientBuilder().connect_timeout(10s).read_timeout(30s).build();
  CompletionRequest req;
  req.messages = {Message::user("hi")};

  OpenAiChatModel capped({server_->base_url() + "/v1", "k", "m"}, std::make_shared<NetTransport>(client, 1 << 20));
  auto r = runtime_.block_on(capped.complete(req));
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  const auto* http = std::get_if<HttpError>(&r->error().cause);
  ASSERT_NE(http, nullptr) << r->error().to_string();
  EXPECT_TRUE(std::holds_alternative<HttpError::Protocol>(http->cause)) << r->error().to_string();
  EXPECT_NE(r->error().to_string().find("exceeds the limit of 1048576 bytes"), std::string::npos)
      << r->error().to_string();
  EXPECT_FALSE(is_transient_prompt_error(PromptError::from_completion(r->error())));

  // The default cap of 64 MiB takes it.
  OpenAiChatModel roomy({server_->base_url() + "/v1", "k", "m"}, std::make_shared<NetTransport>(client));
  auto ok = runtime_.block_on(roomy.complete(req));
  ASSERT_TRUE(ok && *ok) << (ok && !*ok ? ok->error().to_string() : "");
}

}  // namespace
}  // namespace corvane::llm
