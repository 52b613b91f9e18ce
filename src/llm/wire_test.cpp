// The provider clients end to end: an agent over the program's HTTP client
// against the fake provider, once per wire format, checking what comes back
// and what the provider was sent.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_provider.h"
#include "llm/agent.h"
#include "llm/anthropic.h"
#include "llm/net_transport.h"
#include "llm/openai_chat.h"
#include "llm/refusal.h"
#include "llm/refusal_aware_http.h"
#include "llm/retry.h"
#include "runtime/runtime.h"

namespace corvane::llm {
namespace {

using fake_provider::FakeProvider;
using fake_provider::RecordedRequest;
using fake_provider::Reply;
using fake_provider::WireFormat;
using namespace std::chrono_literals;

constexpr const char* kSkip = "Skipped: stopped by user before this tool ran.";

class EchoTool final : public Tool {
 public:
  explicit EchoTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  ToolDefinition definition() const override {
    return {name_, "Echoes " + name_,
            Json{{"type", "object"}, {"properties", Json{{"path", Json{{"type", "string"}}}}}, {"required", Json::array({"path"})}}};
  }
  boost::asio::awaitable<std::expected<std::string, ToolError>> call(std::string arguments) override {
    ++calls;
    co_return name_ + " got " + arguments;
  }
  int calls = 0;

 private:
  std::string name_;
};

// Skips tools named in `skip`; ends the prompt before request `cancel_at`.
class TestHook final : public PromptHook {
 public:
  std::vector<std::string> skip;
  std::size_t cancel_at = 0;
  std::string reason;
  std::vector<std::string> results;  // "name: text" of every tool that ran

  boost::asio::awaitable<HookFlow> on_completion_call(const Message&, std::span<const Message>) override {
    if (++requests_ == cancel_at) co_return HookFlow::cancel(reason);
    co_return HookFlow::proceed();
  }
  boost::asio::awaitable<ToolCallAction> on_tool_call(std::string_view name, const std::optional<std::string>&,
                                                      std::string_view) override {
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) co_return ToolCallAction::skip(kSkip);
    co_return ToolCallAction::run();
  }
  boost::asio::awaitable<void> on_tool_result(std::string_view name, const std::optional<std::string>&,
                                              std::string_view, std::string_view result) override {
    results.push_back(std::string(name) + ": " + std::string(result));
    co_return;
  }

 private:
  std::size_t requests_ = 0;
};

struct ResultSeen {
  std::string id;
  std::string text;
  bool operator==(const ResultSeen&) const = default;
};

class LlmWire : public ::testing::TestWithParam<WireFormat> {
 protected:
  void SetUp() override {
    auto server = FakeProvider::start();
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    read_ = std::make_shared<EchoTool>("read");
    list_ = std::make_shared<EchoTool>("list");
  }

  bool anthropic() const { return GetParam() == WireFormat::Anthropic; }

  // The client the program would build for this format, talking to `url`.
  std::shared_ptr<CompletionModel> model(const std::string& url) const {
    auto transport = std::make_shared<NetTransport>(net::ClientBuilder().connect_timeout(10s).read_timeout(30s).build());
    if (anthropic()) {
      return std::make_shared<AnthropicModel>(AnthropicConfig{url, "sk-ant-test", "claude-test", "2023-06-01", 4096},
                                              std::make_shared<RefusalAwareHttp>(transport));
    }
    return std::make_shared<OpenAiChatModel>(OpenAiChatConfig{url + "/v1", "sk-test", "gpt-test"}, transport);
  }

  std::expected<PromptResponse, PromptError> prompt(std::uint64_t max_turns = 10,
                                                    std::vector<Message> history = {}) {
    ToolSet tools;
    EXPECT_TRUE(tools.add(read_));
    EXPECT_TRUE(tools.add(list_));
    AgentSettings settings;
    settings.preamble = "You are terse.";
    settings.max_tokens = 1000;
    settings.max_turns = max_turns;
    const Agent agent(model(server_->base_url()), std::move(settings), std::move(tools), hook_);
    auto r = runtime_.block_on(agent.prompt(Message::user("Hi there"), std::move(history)));
    if (!r) return std::unexpected(PromptError::cancelled("test: the prompt task failed: " + r.error().message, {}));
    return std::move(*r);
  }

  std::vector<RecordedRequest> sent() const { return server_->requests(); }

  // The tool results that close a request's messages, in order.
  std::vector<ResultSeen> results_in(const RecordedRequest& r) const {
    std::vector<ResultSeen> out;
    const Json body = r.json();
    const Json& messages = body["messages"];
    if (anthropic()) {
      const Json& last = messages.back();
      EXPECT_EQ(last["role"], "user");
      for (const Json& block : last["content"]) {
        if (block["type"] == "tool_result") out.push_back({block["tool_use_id"].get<std::string>(), block["content"].get<std::string>()});
      }
      return out;
    }
    for (const Json& m : messages) {
      if (m["role"] == "tool") out.push_back({m["tool_call_id"].get<std::string>(), m["content"].get<std::string>()});
    }
    return out;
  }

  runtime::Runtime runtime_{runtime::RuntimeOptions{1, 1}};
  std::unique_ptr<FakeProvider> server_;
  std::shared_ptr<EchoTool> read_;
  std::shared_ptr<EchoTool> list_;
  std::shared_ptr<TestHook> hook_ = std::make_shared<TestHook>();
};

TEST_P(LlmWire, TextReplyAndTheRequestShape) {
  server_->push(Reply::message("Hello!", 12, 3));
  auto r = prompt(10, {Message::user("earlier"), Message::assistant("before")});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "Hello!");
  EXPECT_EQ(r->usage.input_tokens, 12u);
  EXPECT_EQ(r->usage.output_tokens, 3u);
  EXPECT_EQ(r->usage.total_tokens, 15u);
  ASSERT_EQ(r->messages.size(), 4u);

  ASSERT_EQ(sent().size(), 1u);
  const RecordedRequest req = sent()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("content-type"), "application/json");
  const Json body = req.json();
  ASSERT_FALSE(body.is_discarded()) << req.body;
  const Json schema = Json{{"type", "object"}, {"properties", Json{{"path", Json{{"type", "string"}}}}}, {"required", Json::array({"path"})}};
  if (anthropic()) {
    EXPECT_EQ(req.target, "/v1/messages");
    EXPECT_EQ(req.header("x-api-key"), "sk-ant-test");
    EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(body, Json::parse(R"({
      "model": "claude-test", "max_tokens": 1000, "system": "You are terse.",
      "messages": [
        {"role": "user", "content": [{"type": "text", "text": "earlier"}]},
        {"role": "assistant", "content": [{"type": "text", "text": "before"}]},
        {"role": "user", "content": [{"type": "text", "text": "Hi there"}]}],
      "tools": [
        {"name": "read", "description": "Echoes read", "input_schema": )" + schema.dump() + R"(},
        {"name": "list", "description": "Echoes list", "input_schema": )" + schema.dump() + R"(}]})"));
  } else {
    EXPECT_EQ(req.target, "/v1/chat/completions");
    EXPECT_EQ(req.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(body, Json::parse(R"({
      "model": "gpt-test",
      "messages": [
        {"role": "system", "content": "You are terse."},
        {"role": "user", "content": "earlier"},
        {"role": "assistant", "content": "before"},
        {"role": "user", "content": "Hi there"}],
      "tools": [
        {"type": "function", "function": {"name": "read", "description": "Echoes read", "parameters": )" + schema.dump() + R"(}},
        {"type": "function", "function": {"name": "list", "description": "Echoes list", "parameters": )" + schema.dump() + R"(}}],
      "max_tokens": 1000})"));
  }
}

TEST_P(LlmWire, TwoToolCallsThenAFinalText) {
  server_->push(Reply::calls({{"call_1", "list", Json{{"path", "b"}}}, {"call_2", "read", Json{{"path", "a"}}}}, "Looking."));
  server_->push(Reply::message("Both done."));
  auto r = prompt();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "Both done.");
  EXPECT_EQ(hook_->results, (std::vector<std::string>{R"(list: list got {"path":"b"})", R"(read: read got {"path":"a"})"}));

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(results_in(requests[1]), (std::vector<ResultSeen>{{"call_1", R"(list got {"path":"b"})"},
                                                              {"call_2", R"(read got {"path":"a"})"}}));
  // the assistant's calls go back before their results, paired by id
  const Json messages = requests[1].json()["messages"];
  if (anthropic()) {
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], Json::parse(R"({"role": "assistant", "content": [
        {"type": "text", "text": "Looking."},
        {"type": "tool_use", "id": "call_1", "name": "list", "input": {"path": "b"}},
        {"type": "tool_use", "id": "call_2", "name": "read", "input": {"path": "a"}}]})"));
  } else {
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[2], Json::parse(R"({"role": "assistant", "content": "Looking.", "tool_calls": [
        {"id": "call_1", "type": "function", "function": {"name": "list", "arguments": "{\"path\":\"b\"}"}},
        {"id": "call_2", "type": "function", "function": {"name": "read", "arguments": "{\"path\":\"a\"}"}}]})"));
  }
}

TEST_P(LlmWire, UnknownToolIsAnsweredWithTheAvailableTools) {
  server_->push(Reply::calls({{"call_1", "write", Json{{"path", "x"}}}}));
  server_->push(Reply::message("Sorry."));
  auto r = prompt();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(results_in(sent().at(1)),
            (std::vector<ResultSeen>{
                {"call_1", "Error: unknown tool `write`. Available tools: list, read. Pick one of those and retry."}}));
}

TEST_P(LlmWire, HookSkipGivesTheSkipText) {
  hook_->skip = {"read"};
  server_->push(Reply::calls({{"call_1", "read", Json{{"path", "a"}}}, {"call_2", "list", Json{{"path", "b"}}}}));
  server_->push(Reply::message("ok"));
  auto r = prompt();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read_->calls, 0);
  EXPECT_EQ(list_->calls, 1);
  EXPECT_EQ(results_in(sent().at(1)),
            (std::vector<ResultSeen>{{"call_1", kSkip}, {"call_2", R"(list got {"path":"b"})"}}));
}

TEST_P(LlmWire, CancellationReturnsTheHistorySoFar) {
  hook_->cancel_at = 2;
  hook_->reason = "stop";
  server_->push(Reply::calls({{"call_1", "read", Json{{"path", "a"}}}}));
  server_->push(Reply::message("never asked"));
  auto r = prompt();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PromptError::Kind::Cancelled);
  EXPECT_EQ(r.error().reason, "stop");
  EXPECT_EQ(sent().size(), 1u);
  const auto& history = r.error().history;
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0], Message::user("Hi there"));
  ASSERT_NE(history[1].as_assistant(), nullptr);
  EXPECT_EQ(std::get<ToolCall>(history[1].as_assistant()->content.at(0)).id, "call_1");
  ASSERT_NE(history[2].as_user(), nullptr);
  const auto& result = std::get<ToolResult>(history[2].as_user()->content.at(0));
  EXPECT_EQ(result.id, "call_1");
  EXPECT_EQ(tool_result_text(result), R"(read got {"path":"a"})");
}

TEST_P(LlmWire, TurnLimit) {
  for (int i = 0; i < 3; ++i) server_->push(Reply::calls({{"call_" + std::to_string(i), "list", Json{{"path", "p"}}}}));
  auto r = prompt(2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PromptError::Kind::MaxTurns);
  EXPECT_EQ(r.error().max_turns, 2u);
  EXPECT_EQ(sent().size(), 3u);
  EXPECT_EQ(list_->calls, 2);
  EXPECT_FALSE(is_transient_prompt_error(r.error()));
}

TEST_P(LlmWire, Refusal) {
  server_->push(Reply::refused("cyber", "Not allowed."));
  auto r = prompt();
  if (anthropic()) {
    ASSERT_FALSE(r);
    const Refusal* refusal = Refusal::of(r.error());
    ASSERT_NE(refusal, nullptr) << r.error().to_string();
    EXPECT_EQ(refusal->message(), "The model refused this request (cyber): Not allowed.");
    EXPECT_FALSE(is_transient_prompt_error(r.error()));
  } else {
    // chat completions carry a refusal as the message's refusal text
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->text, "Not allowed.");
  }
}

TEST_P(LlmWire, ErrorsAndWhetherTheyAreRetried) {
  struct Case {
    Reply reply;
    int status;  // 0: no status, the body was cut
    bool transient;
  };
  const Case cases[] = {
      {Reply::error(400), 400, false}, {Reply::error(408), 408, true}, {Reply::error(429), 429, true},
      {Reply::error(500), 500, true},  {Reply::error(529), 529, true}, {Reply::cut_short("a long enough reply text"), 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server_->push(c.reply);
    auto r = prompt();
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind, PromptError::Kind::Completion) << r.error().to_string();
    const CompletionError& e = *r.error().completion;
    ASSERT_EQ(e.kind, CompletionError::Kind::Http) << e.to_string();
    if (c.status != 0) {
      EXPECT_EQ(e.http->kind, HttpError::Kind::StatusWithMessage);
      EXPECT_EQ(e.http->status, c.status);
      EXPECT_NE(e.http->message.find("\"error\""), std::string::npos) << e.http->message;
    } else {
      EXPECT_EQ(e.http->kind, HttpError::Kind::StreamEnded) << e.to_string();
    }
    EXPECT_EQ(is_transient_prompt_error(r.error()), c.transient);
    EXPECT_EQ(Refusal::of(r.error()), nullptr);
  }
}

TEST_P(LlmWire, ProviderUnreachableIsRetried) {
  const std::string url = server_->base_url();
  server_.reset();  // nothing listens there any more
  const Agent agent(model(url), AgentSettings{}, ToolSet{});
  auto r = runtime_.block_on(agent.prompt(Message::user("hi"), {}));
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  ASSERT_EQ(r->error().kind, PromptError::Kind::Completion);
  EXPECT_EQ(r->error().completion->http->kind, HttpError::Kind::Wrapped) << r->error().to_string();
  EXPECT_TRUE(is_transient_prompt_error(r->error()));
}

INSTANTIATE_TEST_SUITE_P(Llm, LlmWire, ::testing::Values(WireFormat::Anthropic, WireFormat::OpenAiChat),
                         [](const auto& info) {
                           return info.param == WireFormat::Anthropic ? std::string("Anthropic") : std::string("OpenAiChat");
                         });

// Signed thinking comes back in the next request ahead of the tool call.
TEST(LlmWireAnthropic, ThinkingGoesBackWithTheToolCall) {
  runtime::Runtime rt(runtime::RuntimeOptions{1, 1});  // outlives the HTTP client
  auto server = FakeProvider::start();
  ASSERT_TRUE(server) << server.error();
  Reply first = Reply::calls({{"toolu_1", "read", Json{{"path", "a"}}}});
  first.thinking = {{"I should read a.", "sig-1", false}, {"opaque", "", true}};
  (*server)->push(first);
  (*server)->push(Reply::message("done"));
  auto transport = std::make_shared<RefusalAwareHttp>(std::make_shared<NetTransport>(net::ClientBuilder().build()));
  auto model = std::make_shared<AnthropicModel>(
      AnthropicConfig{(*server)->base_url(), "k", "claude-test", "2023-06-01", 4096}, transport);
  ToolSet tools;
  ASSERT_TRUE(tools.add(std::make_shared<EchoTool>("read")));
  AgentSettings settings;
  settings.max_turns = 3;
  const Agent agent(model, settings, std::move(tools));
  auto r = rt.block_on(agent.prompt(Message::user("go"), {}));
  ASSERT_TRUE(r && *r);
  const auto& reasoning = std::get<Reasoning>((*r)->messages.at(1).as_assistant()->content.at(0));
  EXPECT_EQ(reasoning.items.at(0), ReasoningItem::readable("I should read a.", "sig-1"));

  const Json messages = (*server)->requests().at(1).json()["messages"];
  EXPECT_EQ(messages[1]["content"], Json::parse(R"([
      {"type": "thinking", "thinking": "I should read a.", "signature": "sig-1"},
      {"type": "redacted_thinking", "data": "opaque"},
      {"type": "tool_use", "id": "toolu_1", "name": "read", "input": {"path": "a"}}])"));
}

}  // namespace
}  // namespace corvane::llm
