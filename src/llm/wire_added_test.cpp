// The OpenAI Responses, OpenRouter and Ollama clients end to end: an agent
// over the program's HTTP client against the fake provider, once per wire
// format, checking what comes back and what the provider was sent. Then
// reasoning and images across all five formats.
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
#include "llm/ollama.h"
#include "llm/openai_chat.h"
#include "llm/openai_responses.h"
#include "llm/openrouter.h"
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

// These labels become the test name suffixes and the trace text of a failing case, so each format
// needs its own, made only of letters, digits and underscores, as GoogleTest demands of parameter
// names.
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

// A client of `format` for the fake provider at `url`, where each format's
// endpoint sits under its usual base path.
std::shared_ptr<CompletionModel> model_for(WireFormat format, const std::string& url) {
  // Each call builds its own transport, so no two prompts share a client. The timeouts end a
  // request to a server that stops answering with an error, where the test would otherwise hang.
  auto transport = std::make_shared<NetTransport>(net::ClientBuilder().connect_timeout(10s).read_timeout(30s).build());
  switch (format) {
    case WireFormat::Anthropic:
      // The base is the bare URL here, and this is the one format whose transport is wrapped in
      // RefusalAwareHttp.
      return std::make_shared<AnthropicModel>(AnthropicConfig{url, "sk-ant", "claude-test", "2023-06-01", 4096},
                                              std::make_shared<RefusalAwareHttp>(transport));
    case WireFormat::OpenAiChat:
      return std::make_shared<OpenAiChatModel>(OpenAiChatConfig{url + "/v1", "sk-chat", "gpt-chat"}, transport);
    case WireFormat::OpenAiResponses:
      return std::make_shared<OpenAiResponsesModel>(OpenAiResponsesConfig{url + "/v1", "sk-resp", "gpt-resp"},
                                                    transport);
    case WireFormat::OpenRouter:
      return std::make_shared<OpenRouterModel>(OpenRouterConfig{url + "/api/v1", "sk-or", "vendor/model"}, transport);
    case WireFormat::Ollama:
      // There is no API key in this configuration, which is why the request shape test expects no
      // authorization header.
      return std::make_shared<OllamaModel>(OllamaConfig{url, "llama3:8b"}, transport);
  }
  // Reached only by a value that is none of the five enumerators; the switch has no default.
  return nullptr;
}

// Answers with its name and the arguments it was given.
class NamedTool final : public Tool {
 public:
  explicit NamedTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  ToolDefinition definition() const override {
    // The request shape test spells this description and schema out again in its expected bodies,
    // so a change here must be made there too. For "read" the description is "The read tool".
    return {name_, "The " + name_ + " tool", Json{{"type", "object"}, {"properties", Json{{"path", Json{{"type", "string"}}}}}}};
  }
  // Records the arguments, then returns at once without awaiting anything. A call of "read" with
  // {"path":"a"} gives read({"path":"a"}), so a result shows both which tool ran and what it was
  // given.
  boost::asio::awaitable<std::expected<std::string, ToolError>> call(std::string arguments) override {
    seen.push_back(arguments);
    co_return name_ + "(" + arguments + ")";
  }
  // Grows with each call over the life of the tool. Tests read it only after prompt() has
  // returned, when no call is running.
  std::vector<std::string> seen;

 private:
  std::string name_;
};

// A tool result as the provider received it: the id (Ollama: the tool
// name) and the text.
struct SentResult {
  std::string id;
  std::string text;
  bool operator==(const SentResult&) const = default;
};

// Collects the results in the order they stand in the request. It covers the formats that send
// results as "tool" messages or as Responses items; Anthropic puts its results inside user
// messages, so none would be found there. The body is const, so the keys asked for must exist:
// operator[] of a const JSON object does not add them.
std::vector<SentResult> results_in(WireFormat format, const Json& body) {
  std::vector<SentResult> out;
  if (format == WireFormat::OpenAiResponses) {
    for (const Json& item : body["input"]) {
      // The JSON members convert to std::string implicitly, which throws if the provider was sent
      // something other than a string there.
      if (item["type"] == "function_call_output") out.push_back({item["call_id"], item["output"]});
    }
    return out;
  }
  for (const Json& m : body["messages"]) {
    if (m["role"] != "tool") continue;
    out.push_back({format == WireFormat::Ollama ? m["tool_name"] : m["tool_call_id"], m["content"]});
  }
  return out;
}

// GoogleTest makes a new fixture for each test, so the server's recorded requests and the tools'
// `seen` lists start empty. Within one test they add up over all its prompts, which is why the
// tests that loop over formats keep a running request index.
class AddedFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = FakeProvider::start();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use server_
    // without a null check.
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  // Runs one whole prompt and blocks until it ends. Agent, model and transport are new each time;
  // only the runtime, the server and the two tools carry over. The replies must be pushed before
  // the call, since nothing else can run on the test's thread until it returns.
  std::expected<PromptResponse, PromptError> prompt(WireFormat format, Message message,
                                                    std::vector<Message> history = {}) {
    ToolSet tools;
    // Adding "read" before "list" fixes the order of the definitions in the request, and the
    // expected bodies rely on it. EXPECT is used because ASSERT cannot leave a function that
    // returns a value.
    EXPECT_TRUE(tools.add(read_));
    EXPECT_TRUE(tools.add(list_));
    AgentSettings settings;
    settings.preamble = "Be brief.";
    // This number turns up in the expected bodies under a different key per format:
    // max_output_tokens, max_tokens or options.num_predict.
    settings.max_tokens = 800;
    settings.max_turns = 5;
    const Agent agent(model_for(format, server_->base_url()), std::move(settings), std::move(tools));
    // The result has two layers: the outer one tells whether the task itself ran to its end, the
    // inner one is the prompt's own answer or error.
    auto r = runtime_.block_on(agent.prompt(std::move(message), std::move(history)));
    // A failed task is turned into a PromptError so that callers have one error type to look at;
    // the "test:" prefix sets it apart from an error the agent reported.
    if (!r) return std::unexpected(PromptError::cancelled("test: the prompt task failed: " + r.error().message, {}));
    return std::move(*r);
  }

  // Declared first and therefore destroyed last, after the server and the tools.
  runtime::Runtime runtime_{runtime::RuntimeOptions{1, 1}};
  std::unique_ptr<FakeProvider> server_;
  // Held as NamedTool beside the agent's shared pointer, so a test can still read `seen` once the
  // agent that used the tool is gone.
  std::shared_ptr<NamedTool> read_ = std::make_shared<NamedTool>("read");
  std::shared_ptr<NamedTool> list_ = std::make_shared<NamedTool>("list");
};

// Tests on this class run once per instantiated format, while those on the plain fixture loop over
// their own list of cases.
class LlmWireAdded : public AddedFormatTest, public ::testing::WithParamInterface<WireFormat> {};

TEST_P(LlmWireAdded, TextReplyUsageAndTheRequestShape) {
  server_->push(Reply::message("Hello!", 21, 4));
  // The history goes ahead of the new message, so the expected order is "earlier", "before", "Hi
  // there", with the preamble in front or in a field of its own.
  auto r = prompt(GetParam(), Message::user("Hi there"), {Message::user("earlier"), Message::assistant("before")});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "Hello!");
  EXPECT_EQ(r->usage.input_tokens, 21u);
  EXPECT_EQ(r->usage.output_tokens, 4u);
  // The sum of the two counts the reply was given: 21 + 4 = 25.
  EXPECT_EQ(r->usage.total_tokens, 25u);

  // A prompt answered without tool calls costs exactly one request; the check also guards the
  // index below.
  ASSERT_EQ(server_->requests().size(), 1u);
  const RecordedRequest req = server_->requests()[0];
  EXPECT_EQ(req.header("content-type"), "application/json");
  const Json body = req.json();
  const Json schema{{"type", "object"}, {"properties", Json{{"path", Json{{"type", "string"}}}}}};
  // OpenRouter and Ollama nest name, description and parameters under "function"; the Responses
  // format has them directly in the tool object, so its case writes them out.
  const Json chat_tools = Json::array(
      {Json{{"type", "function"}, {"function", Json{{"name", "read"}, {"description", "The read tool"}, {"parameters", schema}}}},
       Json{{"type", "function"}, {"function", Json{{"name", "list"}, {"description", "The list tool"}, {"parameters", schema}}}}});
  switch (GetParam()) {
    case WireFormat::OpenAiResponses:
      EXPECT_EQ(req.target, "/v1/responses");
      EXPECT_EQ(req.header("authorization"), "Bearer sk-resp");
      // The whole body is compared, so an extra or missing field fails the test. The preamble
      // travels as "instructions" and is no input item; user text is a list of typed parts, while
      // the assistant's is a plain string. The schema is spliced in as text before parsing.
      EXPECT_EQ(body, Json::parse(R"({"model": "gpt-resp", "instructions": "Be brief.", "input": [
          {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "earlier"}]},
          {"type": "message", "role": "assistant", "content": "before"},
          {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "Hi there"}]}],
        "tools": [
          {"type": "function", "name": "read", "description": "The read tool", "parameters": )" + schema.dump() + R"(, "strict": false},
          {"type": "function", "name": "list", "description": "The list tool", "parameters": )" + schema.dump() + R"(, "strict": false}],
        "max_output_tokens": 800})"));
      break;
    case WireFormat::OpenRouter:
      EXPECT_EQ(req.target, "/api/v1/chat/completions");
      EXPECT_EQ(req.header("authorization"), "Bearer sk-or");
      // The parentheses around the expected value are needed: the preprocessor does not see braces
      // as grouping, so without them the commas would split it into more macro arguments.
      EXPECT_EQ(body, (Json{{"model", "vendor/model"},
                            {"messages", Json::parse(R"([{"role": "system", "content": "Be brief."},
                                {"role": "user", "content": "earlier"}, {"role": "assistant", "content": "before"},
                                {"role": "user", "content": "Hi there"}])")},
                            {"tools", chat_tools},
                            {"max_tokens", 800}}));
      break;
    case WireFormat::Ollama:
      EXPECT_EQ(req.target, "/api/chat");
      EXPECT_FALSE(req.header("authorization"));
      // Streaming is turned off explicitly, and the token limit sits one level down, in "options".
      EXPECT_EQ(body, (Json{{"model", "llama3:8b"},
                            {"messages", Json::parse(R"([{"role": "system", "content": "Be brief."},
                                {"role": "user", "content": "earlier"}, {"role": "assistant", "content": "before"},
                                {"role": "user", "content": "Hi there"}])")},
                            {"stream", false},
                            {"tools", chat_tools},
                            {"options", Json{{"num_predict", 800}}}}));
      break;
    // Makes a format added to the instantiation fail here until its expected request is written,
    // instead of passing unchecked.
    default:
      FAIL();
  }
}

TEST_P(LlmWireAdded, TwoToolCallsThenAFinalText) {
  // The calls name "list" before "read", the reverse of the order in which the tools were added,
  // so the checks below tell call order from registration order. The first request gets this
  // reply; the second, carrying both results, gets the final text.
  server_->push(Reply::calls({{"call_1", "list", Json{{"path", "b"}}}, {"call_2", "read", Json{{"path", "a"}}}}, "Looking."));
  server_->push(Reply::message("Both done.", 40, 6));
  auto r = prompt(GetParam(), Message::user("Hi there"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "Both done.");
  EXPECT_EQ(list_->seen, std::vector<std::string>{R"({"path":"b"})"});
  EXPECT_EQ(read_->seen, std::vector<std::string>{R"({"path":"a"})"});
  EXPECT_EQ(r->usage.input_tokens, 40u);

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  const bool ollama = GetParam() == WireFormat::Ollama;  // no call ids: results name their tool
  // Each pair is the id and the text NamedTool makes. For the first call that is "call_1" (for
  // Ollama "list") with list({"path":"b"}).
  const std::vector<SentResult> want{{ollama ? "list" : "call_1", R"(list({"path":"b"}))"},
                                     {ollama ? "read" : "call_2", R"(read({"path":"a"}))"}};
  const Json body = requests[1].json();
  EXPECT_EQ(results_in(GetParam(), body), want);
  // the calls go back ahead of their results
  switch (GetParam()) {
    case WireFormat::OpenAiResponses: {
      const Json& input = body["input"];
      // Six items: the user message, the assistant's text, two calls and two results. The preamble
      // is not among them. A wrong size stops the test before the items are indexed.
      ASSERT_EQ(input.size(), 6u) << input.dump();
      EXPECT_EQ(input[1], Json::parse(R"({"type": "message", "role": "assistant", "content": "Looking."})"));
      // The item carries two ids: "id" names the item itself, "call_id" is what the result refers
      // to. The arguments are a string holding JSON, hence the escaped quotes.
      EXPECT_EQ(input[2], Json::parse(R"({"type": "function_call", "id": "fc_fake_1_0", "call_id": "call_1",
                                          "name": "list", "arguments": "{\"path\":\"b\"}"})"));
      EXPECT_EQ(input[3]["call_id"], "call_2");
      EXPECT_EQ(input[4]["type"], "function_call_output");
      break;
    }
    case WireFormat::OpenRouter:
      // Index 2 follows the system and user messages. The text and both calls share this one
      // assistant message.
      EXPECT_EQ(body["messages"][2], Json::parse(R"({"role": "assistant", "content": "Looking.", "tool_calls": [
          {"id": "call_1", "type": "function", "function": {"name": "list", "arguments": "{\"path\":\"b\"}"}},
          {"id": "call_2", "type": "function", "function": {"name": "read", "arguments": "{\"path\":\"a\"}"}}]})"));
      break;
    case WireFormat::Ollama:
      // Unlike the other two formats, the arguments are a JSON object and not a string, and the
      // calls have no id.
      EXPECT_EQ(body["messages"][2], Json::parse(R"({"role": "assistant", "content": "Looking.", "tool_calls": [
          {"function": {"name": "list", "arguments": {"path": "b"}}},
          {"function": {"name": "read", "arguments": {"path": "a"}}}]})"));
      break;
    default:
      FAIL();
  }
}

// Each reply is one failed prompt, and the test asks is_transient_prompt_error about its error.
// Nothing is retried here: the function only sorts errors into those worth another attempt and
// those that are not.
TEST_P(LlmWireAdded, ProviderErrorsAndWhetherTheyAreRetried) {
  struct Case {
    Reply reply;
    int status;  // 0: no status, the body was cut
    bool transient;
  };
  // Of the statuses, 400 and 401 count as lasting, while 408, 429 and 503 count as transient, as
  // does a body that ends early.
  const Case cases[] = {
      {Reply::error(400), 400, false}, {Reply::error(401), 401, false}, {Reply::error(408), 408, true},
      {Reply::error(429), 429, true},  {Reply::error(503), 503, true},  {Reply::cut_short("a long enough reply text"), 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server_->push(c.reply);
    auto r = prompt(GetParam(), Message::user("hi"));
    ASSERT_FALSE(r);
    // The kind is asserted before the matching part is dereferenced, here and for the HTTP error
    // below. A failed assertion leaves the whole test, so the remaining cases do not run.
    ASSERT_EQ(r.error().kind, PromptError::Kind::Completion) << r.error().to_string();
    const CompletionError& e = *r.error().completion;
    ASSERT_EQ(e.kind, CompletionError::Kind::Http) << e.to_string();
    if (c.status != 0) {
      EXPECT_EQ(e.http->kind, HttpError::Kind::StatusWithMessage);
      EXPECT_EQ(e.http->status, c.status);
      // The provider's error body must survive into the message; its "error" key, quotes included,
      // is the sign of it.
      EXPECT_NE(e.http->message.find("\"error\""), std::string::npos) << e.http->message;
    } else {
      EXPECT_EQ(e.http->kind, HttpError::Kind::StreamEnded) << e.to_string();
    }
    EXPECT_EQ(is_transient_prompt_error(r.error()), c.transient);
  }
  // a successful status whose body is an error
  server_->push(Reply::error(200, GetParam() == WireFormat::Ollama ? R"({"error":"model is overloaded"})"
                                                                    : R"({"error":{"message":"model is overloaded"}})"));
  auto r = prompt(GetParam(), Message::user("hi"));
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind, PromptError::Kind::Completion);
  EXPECT_EQ(r.error().completion->to_string(), "provider error: model is overloaded");
  EXPECT_TRUE(is_transient_prompt_error(r.error()));
}

// Only the Anthropic interface has a refusal of its own; here the model's
// refusal text is its reply.
TEST_P(LlmWireAdded, RefusalIsTheReplyText) {
  // The prompt succeeds: only the refusal's text comes back, and its category is not part of the
  // reply text.
  server_->push(Reply::refused("cyber", "Not allowed."));
  auto r = prompt(GetParam(), Message::user("hi"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "Not allowed.");
}

// The generator turns the parameter into the end of the test name, as in
// Llm/LlmWireAdded.RefusalIsTheReplyText/Ollama. A format added here also needs a case in the
// switches of the tests above.
INSTANTIATE_TEST_SUITE_P(Llm, LlmWireAdded,
                         ::testing::Values(WireFormat::OpenAiResponses, WireFormat::OpenRouter, WireFormat::Ollama),
                         [](const auto& info) { return format_name(info.param); });

// Reasoning of a reply with a tool call, and what of it goes back in the
// next request of the same prompt: Anthropic's signed and redacted blocks,
// the Responses interface's own reasoning items, OpenRouter's details and
// Ollama's thinking text; chat completions send none.
TEST_F(AddedFormatTest, ReasoningWithinAPromptPerFormat) {
  struct Case {
    WireFormat format;
    // Empty where the format yields no reasoning, as for chat completions.
    std::vector<AssistantContent> reasoning;  // what the client read
    const char* sent;                          // the assistant turn sent back, as JSON
  };
  const Case cases[] = {
      // first, so that its item ids are those of the provider's first response
      {WireFormat::OpenAiResponses,
       {Reasoning{"rs_fake_1_0", {{ReasoningItem::Kind::Summary, "Read a.", std::nullopt}}},
        Reasoning{"rs_fake_1_1", {{ReasoningItem::Kind::Encrypted, "opaque", std::nullopt}}}},
       R"([{"type": "reasoning", "id": "rs_fake_1_0", "summary": [{"type": "summary_text", "text": "Read a."}]},
           {"type": "reasoning", "id": "rs_fake_1_1", "summary": [], "encrypted_content": "opaque"},
           {"type": "function_call", "id": "fc_fake_1_0", "call_id": "c1", "name": "read", "arguments": "{\"path\":\"a\"}"}])"},
      {WireFormat::Anthropic,
       {Reasoning{std::nullopt, {ReasoningItem::readable("Read a.", "sig-1")}},
        Reasoning{std::nullopt, {ReasoningItem::redacted("opaque")}}},
       R"([{"type": "thinking", "thinking": "Read a.", "signature": "sig-1"},
           {"type": "redacted_thinking", "data": "opaque"},
           {"type": "tool_use", "id": "c1", "name": "read", "input": {"path": "a"}}])"},
      {WireFormat::OpenAiChat, {}, R"({"role": "assistant", "content": null, "tool_calls": [
           {"id": "c1", "type": "function", "function": {"name": "read", "arguments": "{\"path\":\"a\"}"}}]})"},
      {WireFormat::OpenRouter,
       {Reasoning{std::nullopt, {ReasoningItem::readable("Read a.", "sig-1")}},
        Reasoning{std::nullopt, {{ReasoningItem::Kind::Encrypted, "opaque", std::nullopt}}}},
       R"({"role": "assistant", "content": null, "tool_calls": [
           {"id": "c1", "type": "function", "function": {"name": "read", "arguments": "{\"path\":\"a\"}"}}],
           "reasoning_details": [{"type": "reasoning.text", "text": "Read a.", "signature": "sig-1"},
                                 {"type": "reasoning.encrypted", "data": "opaque"}]})"},
      {WireFormat::Ollama,
       {Reasoning{std::nullopt, {ReasoningItem::readable("Read a.")}}},
       R"({"role": "assistant", "content": "", "thinking": "Read a.", "tool_calls": [
           {"function": {"name": "read", "arguments": {"path": "a"}}}]})"},
  };
  // The number of requests made by earlier cases. Each case adds two: one answered with the tool
  // call, one carrying its result.
  std::size_t done = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(format_name(c.format));
    Reply first = Reply::calls({{"c1", "read", Json{{"path", "a"}}}});
    // One readable block with a signature and one opaque block. What remains differs by format:
    // Anthropic and OpenRouter keep the signature, Responses yields a summary without it, Ollama
    // keeps only the readable text, and chat completions keep nothing.
    first.thinking = {{"Read a.", "sig-1", false}, {"opaque", "", true}};
    server_->push(first);
    server_->push(Reply::message("done"));
    auto r = prompt(c.format, Message::user("go"));
    ASSERT_TRUE(r) << r.error().to_string();
    // Message 0 is the user's "go", message 1 the assistant's turn with the call.
    const auto& content = r->messages.at(1).as_assistant()->content;
    // Relies on the call being the last part. With chat completions it is the only one, so the
    // range is empty and matches the empty expectation.
    const std::vector<AssistantContent> read(content.begin(), content.end() - 1);  // all but the call
    EXPECT_EQ(read, c.reasoning);

    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), done + 2);
    // The second request of this case. In the third case `done` is 4, so six requests are recorded
    // and this reads index 5.
    const Json body = requests[done + 1].json();
    done += 2;
    const Json want = Json::parse(c.sent);
    // The assistant's turn sits at a different place per format: at index 1 for Anthropic, whose
    // preamble is not a message, at index 2 behind the system message for the chat formats, and
    // spread over several input items for Responses.
    switch (c.format) {
      case WireFormat::Anthropic:
        EXPECT_EQ(body["messages"][1]["content"], want);
        break;
      case WireFormat::OpenAiResponses: {
        Json items = Json::array();
        for (const Json& item : body["input"]) {
          // Drops the messages and the tool result but keeps the order, so the comparison also
          // shows that the reasoning goes ahead of its call.
          if (item["type"] == "reasoning" || item["type"] == "function_call") items.push_back(item);
        }
        EXPECT_EQ(items, want);
        break;
      }
      default:
        EXPECT_EQ(body["messages"][2], want);
    }
  }
}

// A history holding another provider's reasoning (Anthropic's signed and
// redacted blocks, no item ids): only Anthropic sends it on.
TEST_F(AddedFormatTest, ForeignReasoningInTheHistory) {
  const std::vector<Message> history{
      Message::user("earlier"),
      Message::assistant({Reasoning{std::nullopt, {ReasoningItem::readable("hm", "sig")}},
                          Reasoning{std::nullopt, {ReasoningItem::redacted("opaque")}}, Text{"before"}}),
  };
  const std::pair<WireFormat, const char*> cases[] = {
      {WireFormat::Anthropic, R"({"role": "assistant", "content": [{"type": "thinking", "thinking": "hm", "signature": "sig"},
          {"type": "redacted_thinking", "data": "opaque"}, {"type": "text", "text": "before"}]})"},
      {WireFormat::OpenAiChat, R"({"role": "assistant", "content": "before"})"},
      {WireFormat::OpenAiResponses, R"({"type": "message", "role": "assistant", "content": "before"})"},
  };
  std::size_t n = 0;
  // Each case makes a single request, so the running index `n` finds it among those of the earlier
  // cases.
  for (const auto& [format, want] : cases) {
    SCOPED_TRACE(format_name(format));
    server_->push(Reply::message("ok"));
    ASSERT_TRUE(prompt(format, Message::user("now"), history));
    const Json body = server_->requests().at(n++).json();
    if (format == WireFormat::OpenAiResponses) {
      // One item each for "earlier", "before" and "now"; a reasoning item passed on by mistake
      // would make it more.
      ASSERT_EQ(body["input"].size(), 3u) << body.dump();
      EXPECT_EQ(body["input"][1], Json::parse(want));
    } else {
      const Json& messages = body["messages"];
      // Counting from the end makes the check independent of a leading system message: the last
      // message is "now", the one before it the assistant's turn from the history.
      EXPECT_EQ(messages[messages.size() - 2], Json::parse(want));
    }
  }
}

// An image of the user reaches every format in its documented shape.
TEST_F(AddedFormatTest, UserImageShapes) {
  // The image data is base64 already and must arrive unchanged, bare or inside a data URL. The
  // image comes before the text, an order the formats with content parts keep; Ollama has a
  // separate "images" list.
  const Message message = Message::user({Image{"iVBORw0KGgo=", "image/png"}, Text{"What is this?"}});
  const std::pair<WireFormat, const char*> cases[] = {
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
  std::size_t n = 0;
  for (const auto& [format, want] : cases) {
    SCOPED_TRACE(format_name(format));
    server_->push(Reply::message("A pixel."));
    auto r = prompt(format, message);
    ASSERT_TRUE(r) << r.error().to_string();
    const Json body = server_->requests().at(n++).json();
    // In a first request nothing follows the user's message, so it is the last entry of either
    // list.
    EXPECT_EQ(format == WireFormat::OpenAiResponses ? body["input"].back() : body["messages"].back(), Json::parse(want));
  }
}

}  // namespace
}  // namespace corvane::llm
