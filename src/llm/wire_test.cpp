// The provider clients end to end: an agent over the program's HTTP client
// against the fake provider, once per wire format (Anthropic, OpenAI chat
// completions, OpenAI Responses, OpenRouter, Ollama), checking what comes
// back and what the provider was sent.
#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fake_provider.h"
#include "llm/agent.h"
#include "llm/anthropic.h"
#include "llm/net_transport.h"
#include "llm/ollama.h"
#include "llm/openai_chat.h"
#include "llm/openai_responses.h"
#include "llm/openrouter.h"
#include "llm/refusal.h"
#include "llm/refusal_aware_http.h"
#include "llm/retry.h"
#include "llm/tool_definition.h"
#include "runtime/runtime.h"
#include "util/json/pull_reader.h"

namespace corvane::llm {
namespace {

using fake_provider::FakeProvider;
using fake_provider::RecordedRequest;
using fake_provider::Reply;
using fake_provider::WireFormat;
using namespace std::chrono_literals;

// TestHook answers a skipped call with this text, and HookSkipGivesTheSkipText expects the
// provider to receive it word for word as the tool result.
constexpr const char* kSkip = "Skipped: stopped by user before this tool ran.";

// `r`, whose one item came from the provider record `original`.
Reasoning with_original(Reasoning r, std::string_view original) {
  // Both dereferences are unchecked, so `r` must hold at least one item and `original` must be
  // valid JSON. The callers pass literals that meet both.
  r.items.front().original = *util::json::parse_value(original);
  return r;
}

// Supplies the last part of each parameterized test's name. The switch has no default, so a
// compiler that warns about unhandled enumerators points here when a format is added.
std::string format_name(WireFormat format) {
  switch (format) {
    case WireFormat::Anthropic: return "Anthropic";
    case WireFormat::OpenAiChat: return "OpenAiChat";
    case WireFormat::OpenAiResponses: return "OpenAiResponses";
    case WireFormat::OpenRouter: return "OpenRouter";
    case WireFormat::Ollama: return "Ollama";
  }
  return "?";
}

// The client the program would build for `format`, talking to the fake
// provider at `url`, where each format's endpoint sits under its usual
// base path.
std::shared_ptr<CompletionModel> model_for(WireFormat format, const std::string& url) {
  // Each call builds its own HTTP client, so two prompts in one test do not share a transport. The
  // timeouts put a bound on how long a stuck exchange can hold up a test.
  auto transport = std::make_shared<NetTransport>(net::ClientBuilder().connect_timeout(10s).read_timeout(30s).build());
  switch (format) {
    case WireFormat::Anthropic:
      // Only this client gets its transport wrapped in RefusalAwareHttp, which goes with the
      // refusal test expecting a refusal error from Anthropic alone. The 4096 here does not show
      // up in the requests made through prompt(): its settings say 1000, and 1000 is what the
      // expected body carries.
      return std::make_shared<AnthropicModel>(AnthropicConfig{url, "sk-ant", "claude-test", "2023-06-01", 4096},
                                              std::make_shared<RefusalAwareHttp>(transport));
    case WireFormat::OpenAiChat:
      // The base ends in "/v1" and the client adds the rest: the request is expected at
      // "/v1/chat/completions". Anthropic and Ollama get the bare URL instead, and their clients
      // supply the whole path.
      return std::make_shared<OpenAiChatModel>(OpenAiChatConfig{url + "/v1", "sk-chat", "gpt-chat"}, transport);
    case WireFormat::OpenAiResponses:
      return std::make_shared<OpenAiResponsesModel>(OpenAiResponsesConfig{url + "/v1", "sk-resp", "gpt-resp"},
                                                    transport);
    case WireFormat::OpenRouter:
      return std::make_shared<OpenRouterModel>(OpenRouterConfig{url + "/api/v1", "sk-or", "vendor/model"}, transport);
    // There is no key to pass, and the request shape test checks that no authorization header is
    // sent.
    case WireFormat::Ollama: return std::make_shared<OllamaModel>(OllamaConfig{url, "llama3:8b"}, transport);
  }
  return nullptr;
}

// Used both by the tools' definitions and by the expected request bodies, so a change to the
// schema reaches the two sides together.
const Json kSchema = Json{
    {"type", "object"}, {"properties", Json{{"path", Json{{"type", "string"}}}}}, {"required", Json::array({"path"})}};

// Answers with its name and the arguments it was given.
class EchoTool final : public Tool {
 public:
  explicit EchoTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  ToolDefinition definition() const override { return {name_, "Echoes " + name_, kSchema}; }
  // Records the raw argument text before answering, so a test can tell what the client handed over
  // from what went back. For example, "read" called with {"path":"a"} answers: read got
  // {"path":"a"}.
  boost::asio::awaitable<std::expected<std::string, ToolError>> call(std::string arguments) override {
    seen.push_back(arguments);
    co_return name_ + " got " + arguments;
  }
  std::vector<std::string> seen;  // the arguments of every call

 private:
  std::string name_;
};

// Skips tools named in `skip`; ends the prompt before request `cancel_at`.
class TestHook final : public PromptHook {
 public:
  std::vector<std::string> skip;
  // Counted from 1, so 2 lets the first request out and stops the second. The default 0 never
  // matches, because the counter is raised before it is compared.
  std::size_t cancel_at = 0;
  std::string reason;
  std::vector<std::string> results;  // "name: text" of every tool that ran

  boost::asio::awaitable<HookFlow> on_completion_call(const Message&, std::span<const Message>) override {
    // The increment has to come before the comparison: it makes the first request number 1 and
    // keeps 0 free to mean "do not cancel".
    if (++requests_ == cancel_at) co_return HookFlow::cancel(reason);
    co_return HookFlow::proceed();
  }
  boost::asio::awaitable<ToolCallAction> on_tool_call(std::string_view name, const std::optional<std::string>&,
                                                      std::string_view) override {
    // Names are matched exactly. The text given to skip() takes the place of the tool's answer,
    // and the tool itself is not called.
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) co_return ToolCallAction::skip(kSkip);
    co_return ToolCallAction::run();
  }
  boost::asio::awaitable<void> on_tool_result(std::string_view name, const std::optional<std::string>&,
                                              std::string_view, std::string_view result) override {
    // The arguments are views, so the text is copied into strings the hook owns and the test can
    // read after the prompt has ended.
    results.push_back(std::string(name) + ": " + std::string(result));
    co_return;
  }

 private:
  // Never reset: the fixture hands the same hook to every prompt of a test, so the count runs on
  // across prompts.
  std::size_t requests_ = 0;
};

// A tool result as the provider received it: the id it pairs with its call
// (Ollama has none: the tool's name) and the text.
struct SentResult {
  std::string id;
  std::string text;
  // Lets a test compare whole vectors of results, which checks their number and order as well as
  // their contents.
  bool operator==(const SentResult&) const = default;
};

// Collects the tool results of one request body in the order they were sent. The three chat-style
// formats share the default branch, since each sends a result as a message of its own with the
// role "tool". Ids and texts are converted from JSON to strings, so a value that is not a string
// does not pass unnoticed.
std::vector<SentResult> results_in(WireFormat format, const Json& body) {
  std::vector<SentResult> out;
  switch (format) {
    case WireFormat::Anthropic:
      // Looks only at the last message, where Anthropic's results are blocks of one user turn.
      // After several rounds of calls this gives the latest round, while the other branches give
      // the results of every round in the body.
      for (const Json& block : body["messages"].back()["content"]) {
        if (block["type"] == "tool_result") out.push_back({block["tool_use_id"], block["content"]});
      }
      return out;
    case WireFormat::OpenAiResponses:
      // The Responses input is one flat list in which messages, calls and results sit side by
      // side, so the item type picks out the results.
      for (const Json& item : body["input"]) {
        if (item["type"] == "function_call_output") out.push_back({item["call_id"], item["output"]});
      }
      return out;
    default:
      for (const Json& m : body["messages"]) {
        if (m["role"] != "tool") continue;
        out.push_back({format == WireFormat::Ollama ? m["tool_name"] : m["tool_call_id"], m["content"]});
      }
      return out;
  }
}

// The HTTP error of a failed model request, or null.
const HttpError* http_error_of(const PromptError& error) {
  // Two variants are unwrapped in turn: the prompt error must hold a completion error, and that
  // must hold an HTTP error. The pointer refers into `error`, so it is valid only while the caller
  // keeps that error alive.
  const auto* completion = std::get_if<CompletionError>(&error.cause);
  return completion == nullptr ? nullptr : std::get_if<HttpError>(&completion->cause);
}

// Runs an agent against a fake provider in the wire format given as the parameter. A test queues
// replies on the server, calls prompt(), then checks the answer, the tools and hook it shares with
// the agent, and the requests in sent(). GoogleTest makes a new fixture object for each test, so
// queued replies, recorded calls and hook settings do not carry over from one test to the next.
class LlmWire : public ::testing::TestWithParam<WireFormat> {
 protected:
  void SetUp() override {
    auto server = FakeProvider::start();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
    // without checking it.
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  WireFormat format() const { return GetParam(); }

  // The id the client gives the model's call `id` of tool `tool`: Ollama's
  // calls come without one and are named after their tool.
  std::string call_id(const std::string& id, const std::string& tool) const {
    // Holds for the first call of a tool in a response: call_id("call_1", "list") is "list" for
    // Ollama and "call_1" elsewhere. A second call of the same tool in one Ollama response would
    // get a suffix such as "list_2", so tests that use this helper call each tool once per
    // response.
    return format() == WireFormat::Ollama ? tool : id;
  }

  // Runs one prompt to its end on the test's thread. The model and agent are new on every call,
  // while the tools, hook and server belong to the fixture and keep what they recorded. Needs a
  // running server, since it asks server_ for its URL.
  std::expected<PromptResponse, PromptError> prompt(Message message, std::vector<Message> history = {},
                                                    std::uint64_t max_turns = 10) {
    ToolSet tools;
    // The expected requests list the tools as read, then list, which is the order of these two
    // lines. The checks are EXPECT because GoogleTest's ASSERT macros need a function that returns
    // void.
    EXPECT_TRUE(tools.add(read_));
    EXPECT_TRUE(tools.add(list_));
    AgentSettings settings;
    // These settings come back in the expected bodies under each format's own names: the preamble
    // as "system", "instructions" or a first system message, and the limit as "max_tokens",
    // "max_output_tokens" or "num_predict".
    settings.preamble = "You are terse.";
    settings.max_tokens = 1000;
    settings.max_turns = max_turns;
    const Agent agent(model_for(format(), server_->base_url()), std::move(settings), std::move(tools), hook_);
    auto r = runtime_.block_on(agent.prompt(std::move(message), std::move(history)));
    // There are two layers of result: the outer one says whether the task itself ran, the inner
    // one how the prompt ended. A failed task is turned into a cancelled prompt with a "test:"
    // reason, so tests deal with one error type and can still tell this case apart.
    if (!r) return std::unexpected(PromptError::cancelled("test: the prompt task failed: " + r.error().message, {}));
    return std::move(*r);
  }

  // Returns the requests by value. Copy an element out, or use it within the same expression: a
  // reference kept from sent()[0] would dangle once the temporary vector is gone.
  std::vector<RecordedRequest> sent() const { return server_->requests(); }

  // Declared first and therefore destroyed last, after the server, the tools and the hook.
  runtime::Runtime runtime_{runtime::RuntimeOptions{1, 1}};
  std::unique_ptr<FakeProvider> server_;
  // Shared ownership lets the test read `seen` after the agent and its tool set have been
  // destroyed at the end of prompt().
  std::shared_ptr<EchoTool> read_ = std::make_shared<EchoTool>("read");
  std::shared_ptr<EchoTool> list_ = std::make_shared<EchoTool>("list");
  std::shared_ptr<TestHook> hook_ = std::make_shared<TestHook>();
};

TEST_P(LlmWire, TextReplyUsageAndTheRequestShape) {
  // 21 tokens in and 4 out, so the total expected below is 25.
  server_->push(Reply::message("Hello!", 21, 4));
  auto r = prompt(Message::user("Hi there"), {Message::user("earlier"), Message::assistant("before")});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "Hello!");
  EXPECT_EQ(r->usage.input_tokens, 21u);
  EXPECT_EQ(r->usage.output_tokens, 4u);
  EXPECT_EQ(r->usage.total_tokens, 25u);
  // Two messages of history, the new prompt and the reply: 2 + 1 + 1 = 4.
  ASSERT_EQ(r->messages.size(), 4u);

  ASSERT_EQ(sent().size(), 1u);
  const RecordedRequest req = sent()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("content-type"), "application/json");
  const Json body = req.json();
  // A body that is not JSON stops the test here and prints the raw text, rather than failing later
  // in a comparison of whole bodies.
  ASSERT_FALSE(body.is_discarded()) << req.body;

  struct Shape {
    const char* target;
    std::vector<std::pair<const char*, std::optional<std::string>>> headers;  // nullopt: absent
    Json body;
  };
  // Shared by OpenAI chat, OpenRouter and Ollama, which take the preamble as the first message.
  // Anthropic and Responses carry it in a field outside the conversation, so their expected bodies
  // are written out separately.
  const Json chat_messages = Json::parse(R"([{"role": "system", "content": "You are terse."},
      {"role": "user", "content": "earlier"}, {"role": "assistant", "content": "before"},
      {"role": "user", "content": "Hi there"}])");
  const Json chat_tools = Json::array(
      {Json{{"type", "function"},
            {"function", Json{{"name", "read"}, {"description", "Echoes read"}, {"parameters", kSchema}}}},
       Json{{"type", "function"},
            {"function", Json{{"name", "list"}, {"description", "Echoes list"}, {"parameters", kSchema}}}}});
  // Where a body needs the schema, its JSON text is spliced between raw string pieces, and the
  // joined text is parsed as a whole. A piece need not be valid JSON by itself, but the commas and
  // braces at the seams must fit.
  const std::map<WireFormat, Shape> shapes = {
      {WireFormat::Anthropic,
       {"/v1/messages", {{"x-api-key", "sk-ant"}, {"anthropic-version", "2023-06-01"}}, Json::parse(R"({
          "model": "claude-test", "max_tokens": 1000, "system": "You are terse.",
          "messages": [
            {"role": "user", "content": [{"type": "text", "text": "earlier"}]},
            {"role": "assistant", "content": [{"type": "text", "text": "before"}]},
            {"role": "user", "content": [{"type": "text", "text": "Hi there"}]}],
          "tools": [
            {"name": "read", "description": "Echoes read", "input_schema": )" + kSchema.dump() + R"(},
            {"name": "list", "description": "Echoes list", "input_schema": )" + kSchema.dump() + R"(}]})")}},
      {WireFormat::OpenAiChat,
       {"/v1/chat/completions",
        {{"authorization", "Bearer sk-chat"}},
        Json{{"model", "gpt-chat"}, {"messages", chat_messages}, {"tools", chat_tools}, {"max_tokens", 1000}}}},
      {WireFormat::OpenAiResponses,
       {"/v1/responses",
        {{"authorization", "Bearer sk-resp"}},
        Json::parse(R"({"model": "gpt-resp", "instructions": "You are terse.", "input": [
            {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "earlier"}]},
            {"type": "message", "role": "assistant", "content": "before"},
            {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "Hi there"}]}],
          "tools": [
            {"type": "function", "name": "read", "description": "Echoes read", "parameters": )" +
                    kSchema.dump() + R"(, "strict": false},
            {"type": "function", "name": "list", "description": "Echoes list", "parameters": )" +
                    kSchema.dump() + R"(, "strict": false}],
          "max_output_tokens": 1000})")}},
      {WireFormat::OpenRouter,
       {"/api/v1/chat/completions",
        {{"authorization", "Bearer sk-or"}},
        Json{{"model", "vendor/model"}, {"messages", chat_messages}, {"tools", chat_tools}, {"max_tokens", 1000}}}},
      {WireFormat::Ollama,
       {"/api/chat",
        {{"authorization", std::nullopt}},
        Json{{"model", "llama3:8b"},
             {"messages", chat_messages},
             {"stream", false},
             {"tools", chat_tools},
             {"options", Json{{"num_predict", 1000}}}}}},
  };
  const Shape& want = shapes.at(format());
  EXPECT_EQ(req.target, want.target);
  // header() is compared with an optional, so a nullopt in the table demands that the header is
  // absent, as for Ollama's authorization.
  for (const auto& [name, value] : want.headers) EXPECT_EQ(req.header(name), value) << name;
  // Whole bodies are compared, so a field the client adds without an entry in the table fails as
  // surely as a missing one.
  EXPECT_EQ(body, want.body);
}

// The model calls list before read, the reverse of the order in which the tools were added. The
// expected results thus show that the order of the calls counts, not that of the tool set.
TEST_P(LlmWire, TwoToolCallsThenAFinalText) {
  server_->push(
      Reply::calls({{"call_1", "list", Json{{"path", "b"}}}, {"call_2", "read", Json{{"path", "a"}}}}, "Looking."));
  server_->push(Reply::message("Both done.", 40, 6));
  auto r = prompt(Message::user("Hi there"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "Both done.");
  // 40 is the input count pushed with the final reply.
  EXPECT_EQ(r->usage.input_tokens, 40u);
  EXPECT_EQ(list_->seen, std::vector<std::string>{R"({"path":"b"})"});
  EXPECT_EQ(read_->seen, std::vector<std::string>{R"({"path":"a"})"});
  EXPECT_EQ(hook_->results,
            (std::vector<std::string>{R"(list: list got {"path":"b"})", R"(read: read got {"path":"a"})"}));

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  // The first request holds only the prompt. The second is the one that carries the calls and
  // their results back.
  const Json body = requests[1].json();
  EXPECT_EQ(results_in(format(), body),
            (std::vector<SentResult>{{call_id("call_1", "list"), R"(list got {"path":"b"})"},
                                     {call_id("call_2", "read"), R"(read got {"path":"a"})"}}));
  // the assistant's calls go back ahead of their results, paired by id
  const Json chat_turn = Json::parse(R"({"role": "assistant", "content": "Looking.", "tool_calls": [
      {"id": "call_1", "type": "function", "function": {"name": "list", "arguments": "{\"path\":\"b\"}"}},
      {"id": "call_2", "type": "function", "function": {"name": "read", "arguments": "{\"path\":\"a\"}"}}]})");
  // value() falls back to an empty array for Responses, so this line works for every format; the
  // Responses case below reads the body's "input" instead.
  const Json messages = body.value("messages", Json::array());  // the Responses interface has "input"
  switch (format()) {
    case WireFormat::Anthropic:
      // User prompt, assistant turn, and one user turn holding both results. The preamble is not a
      // message here, so the assistant turn is at index 1.
      ASSERT_EQ(messages.size(), 3u) << messages.dump();
      EXPECT_EQ(messages[1], Json::parse(R"({"role": "assistant", "content": [
          {"type": "text", "text": "Looking."},
          {"type": "tool_use", "id": "call_1", "name": "list", "input": {"path": "b"}},
          {"type": "tool_use", "id": "call_2", "name": "read", "input": {"path": "a"}}]})"));
      break;
    case WireFormat::OpenAiChat:
    case WireFormat::OpenRouter:
      // System, user, assistant, then one message for each of the two results: five in all, with
      // the assistant turn at index 2.
      ASSERT_EQ(messages.size(), 5u) << messages.dump();
      EXPECT_EQ(messages[2], chat_turn);
      break;
    case WireFormat::OpenAiResponses: {
      const Json& input = body["input"];
      // The prompt, the assistant's text, two calls and two results are separate items: 1 + 1 + 2
      // + 2 = 6.
      ASSERT_EQ(input.size(), 6u) << input.dump();
      EXPECT_EQ(input[1], Json::parse(R"({"type": "message", "role": "assistant", "content": "Looking."})"));
      // A call has two ids here: "id" names the item itself, and "call_id" is what its result
      // refers to. Both must survive the round trip, and results_in reads the second.
      EXPECT_EQ(input[2], Json::parse(R"({"type": "function_call", "id": "fc_fake_1_0", "call_id": "call_1",
                                          "name": "list", "arguments": "{\"path\":\"b\"}"})"));
      EXPECT_EQ(input[3]["call_id"], "call_2");
      EXPECT_EQ(input[4]["type"], "function_call_output");
      break;
    }
    case WireFormat::Ollama:
      // The same five messages as in the other chat formats, but the calls carry no id and their
      // arguments go back as an object, not as JSON text in a string.
      ASSERT_EQ(messages.size(), 5u) << messages.dump();
      EXPECT_EQ(messages[2], Json::parse(R"({"role": "assistant", "content": "Looking.", "tool_calls": [
          {"function": {"name": "list", "arguments": {"path": "b"}}},
          {"function": {"name": "read", "arguments": {"path": "a"}}}]})"));
      break;
  }
}

// A call to a tool that does not exist does not end the prompt: the model gets an error text as
// the result and a second turn to recover. For Ollama the id is still made from the name the model
// used, "write".
TEST_P(LlmWire, UnknownToolIsAnsweredWithTheAvailableTools) {
  server_->push(Reply::calls({{"call_1", "write", Json{{"path", "x"}}}}));
  server_->push(Reply::message("Sorry."));
  auto r = prompt(Message::user("Hi there"));
  ASSERT_TRUE(r) << r.error().to_string();
  // at(1) throws if no second request was made, which GoogleTest reports as a failure of this
  // test.
  EXPECT_EQ(results_in(format(), sent().at(1).json()),
            (std::vector<SentResult>{
                {call_id("call_1", "write"),
                 "Error: unknown tool `write`. Available tools: list, read. Pick one of those and retry."}}));
}

TEST_P(LlmWire, HookSkipGivesTheSkipText) {
  // Must be set before prompt(), as the hook is asked during the run. Skipping read leaves the
  // other call of the same response alone: list still runs, and both calls get a result.
  hook_->skip = {"read"};
  server_->push(Reply::calls({{"call_1", "read", Json{{"path", "a"}}}, {"call_2", "list", Json{{"path", "b"}}}}));
  server_->push(Reply::message("ok"));
  auto r = prompt(Message::user("Hi there"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(read_->seen.empty());
  EXPECT_EQ(list_->seen.size(), 1u);
  EXPECT_EQ(results_in(format(), sent().at(1).json()),
            (std::vector<SentResult>{{call_id("call_1", "read"), kSkip},
                                     {call_id("call_2", "list"), R"(list got {"path":"b"})"}}));
}

TEST_P(LlmWire, CancellationReturnsTheHistorySoFar) {
  // The first request goes out and its tool runs. The hook then stops the prompt before the second
  // request, so "never asked" stays in the queue and just one request is recorded.
  hook_->cancel_at = 2;
  hook_->reason = "stop";
  server_->push(Reply::calls({{"call_1", "read", Json{{"path", "a"}}}}));
  server_->push(Reply::message("never asked"));
  auto r = prompt(Message::user("Hi there"));
  ASSERT_FALSE(r);
  const auto* cancelled = std::get_if<PromptError::Cancelled>(&r.error().cause);
  ASSERT_NE(cancelled, nullptr) << r.error().to_string();
  EXPECT_EQ(cancelled->reason, "stop");
  EXPECT_EQ(sent().size(), 1u);
  const auto& history = cancelled->history;
  // The prompt, the assistant's call and the tool's result. The finished round is kept, so the
  // history ends with no call left unanswered.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0], Message::user("Hi there"));
  ASSERT_NE(history[1].as_assistant(), nullptr);
  EXPECT_EQ(std::get<ToolCall>(history[1].as_assistant()->content.at(0)).id, call_id("call_1", "read"));
  ASSERT_NE(history[2].as_user(), nullptr);
  const auto& result = std::get<ToolResult>(history[2].as_user()->content.at(0));
  EXPECT_EQ(result.id, call_id("call_1", "read"));
  EXPECT_EQ(tool_result_text(result), R"(read got {"path":"a"})");
}

// The limit counts rounds of tool calls, not requests. With a limit of 2, the replies to requests
// 1 and 2 each run a tool; the reply to request 3 asks for another, which is not run. That makes 3
// requests and 2 tool runs.
TEST_P(LlmWire, TurnLimit) {
  for (int i = 0; i < 3; ++i) server_->push(Reply::calls({{"call_" + std::to_string(i), "list", Json{{"path", "p"}}}}));
  auto r = prompt(Message::user("Hi there"), {}, 2);
  ASSERT_FALSE(r);
  const auto* limit = std::get_if<PromptError::MaxTurns>(&r.error().cause);
  ASSERT_NE(limit, nullptr) << r.error().to_string();
  EXPECT_EQ(limit->max_turns, 2u);
  EXPECT_EQ(sent().size(), 3u);
  EXPECT_EQ(list_->seen.size(), 2u);
  EXPECT_FALSE(is_transient_prompt_error(r.error()));
}

// Only the Anthropic interface has a refusal of its own; elsewhere the
// model's refusal text is its reply.
TEST_P(LlmWire, RefusalFailsAnthropicAndIsTheReplyElsewhere) {
  server_->push(Reply::refused("cyber", "Not allowed."));
  auto r = prompt(Message::user("Hi there"));
  if (format() == WireFormat::Anthropic) {
    ASSERT_FALSE(r);
    // For Anthropic the category and the explanation are both part of the message. The other
    // formats return the explanation alone, as an ordinary successful reply.
    const Refusal* refusal = Refusal::of(r.error());
    ASSERT_NE(refusal, nullptr) << r.error().to_string();
    EXPECT_EQ(refusal->message(), "The model refused this request (cyber): Not allowed.");
    EXPECT_FALSE(is_transient_prompt_error(r.error()));
  } else {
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
  // 408, 429 and the 5xx statuses count as transient, as does a body that ends too early; 400 and
  // 401 do not, since the same request would fail again.
  const Case cases[] = {
      {Reply::error(400), 400, false}, {Reply::error(401), 401, false},
      {Reply::error(408), 408, true},  {Reply::error(429), 429, true},
      {Reply::error(500), 500, true},  {Reply::error(503), 503, true},
      {Reply::error(529), 529, true},  {Reply::cut_short("a long enough reply text"), 0, true},
  };
  for (const auto& c : cases) {
    // Adds the status to every failure message in the loop, as all cases share the same lines. A
    // failed ASSERT still ends the whole test, not just its case.
    SCOPED_TRACE(c.status);
    server_->push(c.reply);
    auto r = prompt(Message::user("hi"));
    ASSERT_FALSE(r);
    const HttpError* http = http_error_of(r.error());
    ASSERT_NE(http, nullptr) << r.error().to_string();
    if (c.status != 0) {
      const auto* status = std::get_if<HttpError::StatusWithMessage>(&http->cause);
      ASSERT_NE(status, nullptr) << r.error().to_string();
      EXPECT_EQ(status->status, c.status);
      // The message must contain the quoted "error" key, which shows that the provider's body was
      // kept with the status.
      EXPECT_NE(status->message.find("\"error\""), std::string::npos) << status->message;
    } else {
      EXPECT_TRUE(std::holds_alternative<HttpError::StreamEnded>(http->cause)) << r.error().to_string();
    }
    EXPECT_EQ(is_transient_prompt_error(r.error()), c.transient);
    EXPECT_EQ(Refusal::of(r.error()), nullptr);
  }
  // a successful status whose body is an error
  server_->push(Reply::error(200, format() == WireFormat::Ollama ? R"({"error":"model is overloaded"})"
                                                                 : R"({"error":{"message":"model is overloaded"}})"));
  // Ollama sends the error as plain text and the others as an object with a "message", yet both
  // must read as the same provider error. It holds no HttpError, because the exchange itself
  // succeeded, and it still counts as transient.
  auto r = prompt(Message::user("hi"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), PromptError::from_completion(CompletionError::provider_error("model is overloaded")))
      << r.error().to_string();
  EXPECT_EQ(r.error().to_string(), "provider error: model is overloaded");
  EXPECT_TRUE(is_transient_prompt_error(r.error()));
}

TEST_P(LlmWire, ProviderUnreachableIsRetried) {
  // The URL is copied while the server still exists. The test then builds its own agent, because
  // prompt() would go through server_, which is null after the reset.
  const std::string url = server_->base_url();
  server_.reset();  // nothing listens there any more
  const Agent agent(model_for(format(), url), AgentSettings{}, ToolSet{});
  auto r = runtime_.block_on(agent.prompt(Message::user("hi"), {}));
  // The outer result must be a success, meaning the task ran; the failure under test is in the
  // inner one.
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  const HttpError* http = http_error_of(r->error());
  ASSERT_NE(http, nullptr) << r->error().to_string();
  const auto* transport = std::get_if<HttpError::Transport>(&http->cause);
  ASSERT_NE(transport, nullptr) << r->error().to_string();
  EXPECT_EQ(transport->error.code, net::Error::Code::Connect) << r->error().to_string();
  EXPECT_TRUE(is_transient_prompt_error(r->error()));
}

// Reasoning of a reply with a tool call, and what of it goes back in the
// next request of the same prompt: Anthropic's signed and redacted blocks,
// the Responses interface's own reasoning items, OpenRouter's details and
// Ollama's thinking text; chat completions send none.
TEST_P(LlmWire, ReasoningWithinAPrompt) {
  struct Case {
    std::vector<AssistantContent> reasoning;  // what the client read
    const char* sent;                         // the assistant turn sent back, as JSON
  };
  const std::map<WireFormat, Case> cases = {
      {WireFormat::OpenAiResponses,
       {{Reasoning{"rs_fake_1_0", {{ReasoningItem::Kind::Summary, "Read a.", std::nullopt}}},
         Reasoning{"rs_fake_1_1", {{ReasoningItem::Kind::Encrypted, "opaque", std::nullopt}}}},
        R"([{"type": "reasoning", "id": "rs_fake_1_0", "summary": [{"type": "summary_text", "text": "Read a."}]},
            {"type": "reasoning", "id": "rs_fake_1_1", "summary": [], "encrypted_content": "opaque"},
            {"type": "function_call", "id": "fc_fake_1_0", "call_id": "c1", "name": "read", "arguments": "{\"path\":\"a\"}"}])"}},
      {WireFormat::Anthropic,
       {{Reasoning{std::nullopt, {ReasoningItem::readable("Read a.", "sig-1")}},
         Reasoning{std::nullopt, {ReasoningItem::redacted("opaque")}}},
        R"([{"type": "thinking", "thinking": "Read a.", "signature": "sig-1"},
            {"type": "redacted_thinking", "data": "opaque"},
            {"type": "tool_use", "id": "c1", "name": "read", "input": {"path": "a"}}])"}},
      {WireFormat::OpenAiChat,
       {{},
        R"({"role": "assistant", "content": null, "tool_calls": [
            {"id": "c1", "type": "function", "function": {"name": "read", "arguments": "{\"path\":\"a\"}"}}]})"}},
      // OpenRouter's details go back as they came, format and index kept.
      {WireFormat::OpenRouter,
       {{with_original(
             Reasoning{std::nullopt, {ReasoningItem::readable("Read a.", "sig-1")}},
             R"({"type":"reasoning.text","text":"Read a.","signature":"sig-1","format":"anthropic-claude-v1","index":0})"),
         with_original(Reasoning{std::nullopt, {{ReasoningItem::Kind::Encrypted, "opaque", std::nullopt}}},
                       R"({"type":"reasoning.encrypted","data":"opaque","format":"anthropic-claude-v1","index":1})")},
        R"({"role": "assistant", "content": null, "tool_calls": [
            {"id": "c1", "type": "function", "function": {"name": "read", "arguments": "{\"path\":\"a\"}"}}],
            "reasoning_details": [
              {"type": "reasoning.text", "text": "Read a.", "signature": "sig-1", "format": "anthropic-claude-v1", "index": 0},
              {"type": "reasoning.encrypted", "data": "opaque", "format": "anthropic-claude-v1", "index": 1}]})"}},
      {WireFormat::Ollama,
       {{Reasoning{std::nullopt, {ReasoningItem::readable("Read a.")}}},
        R"({"role": "assistant", "content": "", "thinking": "Read a.", "tool_calls": [
            {"function": {"name": "read", "arguments": {"path": "a"}}}]})"}},
  };
  // at() throws for a format without an entry, so a format added to the suite needs its own case
  // here.
  const Case& c = cases.at(format());
  Reply first = Reply::calls({{"c1", "read", Json{{"path", "a"}}}});
  // Every format is given the same two pieces of thinking, one readable with a signature and one
  // redacted. The table says what is left of them: Ollama yields only the readable text without
  // its signature, and chat completions yield nothing.
  first.thinking = {{"Read a.", "sig-1", false}, {"opaque", "", true}};
  server_->push(first);
  server_->push(Reply::message("done"));
  auto r = prompt(Message::user("go"));
  ASSERT_TRUE(r) << r.error().to_string();
  // Index 0 is the prompt and 1 the assistant turn with the call. `content` refers into `r`, which
  // stays alive to the end of the test.
  const auto& content = r->messages.at(1).as_assistant()->content;
  // Relies on the call being the last item of the turn, with all reasoning ahead of it.
  const std::vector<AssistantContent> read(content.begin(), content.end() - 1);  // all but the call
  EXPECT_EQ(read, c.reasoning);

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  const Json body = requests[1].json();
  const Json want = Json::parse(c.sent);
  switch (format()) {
    case WireFormat::Anthropic: EXPECT_EQ(body["messages"][1]["content"], want); break;
    case WireFormat::OpenAiResponses: {
      // Keeps only reasoning and call items, in the order sent. The comparison therefore also
      // checks that the reasoning comes before the call it led to, without spelling out the
      // messages and the result.
      Json items = Json::array();
      for (const Json& item : body["input"]) {
        if (item["type"] == "reasoning" || item["type"] == "function_call") items.push_back(item);
      }
      EXPECT_EQ(items, want);
      break;
    }
    // Index 2 because the system message and the prompt come first. Anthropic has no system
    // message in the list, hence index 1 there.
    default: EXPECT_EQ(body["messages"][2], want);
  }
}

// A history holding Anthropic's signed and redacted reasoning blocks (no
// item ids): Anthropic sends both on, OpenRouter both as reasoning details,
// Ollama the readable text; the OpenAI interfaces leave them out.
TEST_P(LlmWire, ForeignReasoningInTheHistory) {
  const std::vector<Message> history{
      Message::user("earlier"),
      Message::assistant({Reasoning{std::nullopt, {ReasoningItem::readable("hm", "sig")}},
                          Reasoning{std::nullopt, {ReasoningItem::redacted("opaque")}}, Text{"before"}}),
  };
  // OpenRouter's details have no format or index here, unlike in ReasoningWithinAPrompt: this
  // reasoning has no original record to send back, so the details are built from its items.
  const std::map<WireFormat, const char*> cases = {
      {WireFormat::Anthropic,
       R"({"role": "assistant", "content": [{"type": "thinking", "thinking": "hm", "signature": "sig"},
          {"type": "redacted_thinking", "data": "opaque"}, {"type": "text", "text": "before"}]})"},
      {WireFormat::OpenAiChat, R"({"role": "assistant", "content": "before"})"},
      {WireFormat::OpenAiResponses, R"({"type": "message", "role": "assistant", "content": "before"})"},
      {WireFormat::OpenRouter, R"({"role": "assistant", "content": "before", "reasoning_details": [
          {"type": "reasoning.text", "text": "hm", "signature": "sig"}, {"type": "reasoning.encrypted", "data": "opaque"}]})"},
      {WireFormat::Ollama, R"({"role": "assistant", "content": "before", "thinking": "hm"})"},
  };
  server_->push(Reply::message("ok"));
  ASSERT_TRUE(prompt(Message::user("now"), history));
  const Json body = sent().at(0).json();
  if (format() == WireFormat::OpenAiResponses) {
    // "earlier", "before" and "now" make three items; reasoning passed on as items of its own
    // would raise the count.
    ASSERT_EQ(body["input"].size(), 3u) << body.dump();
    EXPECT_EQ(body["input"][1], Json::parse(cases.at(format())));
  } else {
    const Json& messages = body["messages"];
    // The assistant turn is the one just before the new prompt. Counting from the end fits both
    // layouts: index 1 of 3 for Anthropic, and 2 of 4 where a system message comes first.
    EXPECT_EQ(messages[messages.size() - 2], Json::parse(cases.at(format())));
  }
}

// An image of the user reaches every format in its documented shape.
TEST_P(LlmWire, UserImageShapes) {
  const std::map<WireFormat, const char*> cases = {
      {WireFormat::Anthropic, R"({"role": "user", "content": [
          {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "iVBORw0KGgo="}},
          {"type": "text", "text": "What is this?"}]})"},
      {WireFormat::OpenAiChat, R"({"role": "user", "content": [
          {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0KGgo="}},
          {"type": "text", "text": "What is this?"}]})"},
      {WireFormat::OpenRouter, R"({"role": "user", "content": [
          {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0KGgo="}},
          {"type": "text", "text": "What is this?"}]})"},
      {WireFormat::OpenAiResponses, R"({"type": "message", "role": "user", "content": [
          {"type": "input_image", "image_url": "data:image/png;base64,iVBORw0KGgo=", "detail": "auto"},
          {"type": "input_text", "text": "What is this?"}]})"},
      {WireFormat::Ollama, R"({"role": "user", "content": "What is this?", "images": ["iVBORw0KGgo="]})"},
  };
  server_->push(Reply::message("A pixel."));
  // The image comes before the text, and formats with content lists must keep that order. Ollama
  // has no such list: the text becomes the content and the image moves to "images", as bare base64
  // without its media type.
  auto r = prompt(Message::user({Image{"iVBORw0KGgo=", "image/png"}, Text{"What is this?"}}));
  ASSERT_TRUE(r) << r.error().to_string();
  const Json body = sent().at(0).json();
  // The prompt is the last entry of the first request, since nothing has been answered yet.
  EXPECT_EQ(format() == WireFormat::OpenAiResponses ? body["input"].back() : body["messages"].back(),
            Json::parse(cases.at(format())));
}

// Runs every TEST_P above once per format, under names such as Llm/LlmWire.TurnLimit/Ollama. A new
// format has to be listed here and also handled in model_for, format_name, results_in and the
// per-format tables.
INSTANTIATE_TEST_SUITE_P(Llm, LlmWire,
                         ::testing::Values(WireFormat::Anthropic, WireFormat::OpenAiChat, WireFormat::OpenAiResponses,
                                           WireFormat::OpenRouter, WireFormat::Ollama),
                         [](const auto& info) { return format_name(info.param); });

}  // namespace
}  // namespace corvane::llm
