// The OpenAI chat completions interface, also spoken by llama.cpp servers:
// POST {base_url}/chat/completions with the key as a bearer token.
//
// Request: the system prompt as a leading "system" message; a user
// message's tool results as "tool" messages (tool_call_id, text content)
// ahead of its other parts, which form a "user" message (a plain string
// when they are one text, else text and image_url parts); an assistant
// message as "assistant" with its text (null when it has none) and
// tool_calls {id, type "function", function {name, arguments: the call's
// argument text as it came}}; reasoning is not sent. Tools as {type
// "function", function {name, description, parameters}}; max_tokens,
// temperature, and the additional parameters merged in last. Images inside
// tool results cannot be sent in a tool message and are left out. The key
// always goes out as a bearer token, "Bearer " alone when it is empty.
//
// Response: the first choice's message: its content (a string or text
// parts; the refusal text when there is no content) and its tool calls
// with their argument text as it came (an object some servers send as its
// compact text); a call without an id gets one made up
// (ToolCall::local_id); usage from prompt_tokens and completion_tokens.
// Failures: an unsuccessful status is an HttpError carrying the body; an
// "error" member (of the body or of the choice) a ProviderError; a body of
// the wrong shape an Unreadable naming the place; no message, or a
// "length" finish before any content, an Unusable.
//
// Threads: the model is immutable; any task may use it.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "llm/completion.h"
#include "llm/http_transport.h"
#include "runtime/awaitable.h"

namespace corvane::llm {

struct OpenAiChatConfig {
  std::string base_url = "https://api.openai.com/v1";
  std::string api_key;
  std::string model;
};

[[nodiscard]] std::string openai_chat_request_body(const OpenAiChatConfig& config, const CompletionRequest& request);
[[nodiscard]] std::expected<CompletionResponse, CompletionError> parse_openai_chat_response(std::string body);

class OpenAiChatModel final : public CompletionModel {
 public:
  OpenAiChatModel(OpenAiChatConfig config, std::shared_ptr<HttpTransport> transport);

  runtime::Awaitable<std::expected<CompletionResponse, CompletionError>> complete(
      const CompletionRequest& request) override;
  bool write_history(std::span<const Message> history, std::string& items) const override;
  [[nodiscard]] const void* history_encoding() const override;

  [[nodiscard]] const OpenAiChatConfig& config() const { return config_; }

 private:
  OpenAiChatConfig config_;
  std::shared_ptr<HttpTransport> transport_;
};

}  // namespace corvane::llm
