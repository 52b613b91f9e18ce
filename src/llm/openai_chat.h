// The OpenAI chat completions interface, also spoken by llama.cpp servers:
// POST {base_url}/chat/completions with the key as a bearer token.
//
// Request: the system prompt as a leading "system" message; a user
// message's tool results as "tool" messages (tool_call_id, text content)
// ahead of its other parts, which form a "user" message (a plain string
// when they are one text, else text and image_url parts); an assistant
// message as "assistant" with its text (null when it has none) and
// tool_calls {id, type "function", function {name, arguments as JSON
// text}}; reasoning is not sent. Tools as {type "function", function {name,
// description, parameters}}; max_tokens, temperature, and the additional
// parameters merged in last. Images inside tool results cannot be sent in a
// tool message and are left out.
//
// Response: the first choice's message: its content (a string or text
// parts; the refusal text when there is no content) and its tool calls,
// whose argument text is parsed as JSON (text that is not JSON is kept as a
// JSON string, so the tool can refuse it and the model try again); usage
// from prompt_tokens and completion_tokens. An unsuccessful status is an
// HttpError carrying the body.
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
  std::string api_key;  // empty: no Authorization header
  std::string model;
};

[[nodiscard]] Json openai_chat_request_body(const OpenAiChatConfig& config, const CompletionRequest& request);
[[nodiscard]] std::expected<CompletionResponse, CompletionError> parse_openai_chat_response(Json body);

class OpenAiChatModel final : public CompletionModel {
 public:
  OpenAiChatModel(OpenAiChatConfig config, std::shared_ptr<HttpTransport> transport);

  runtime::Awaitable<std::expected<CompletionResponse, CompletionError>> complete(
      CompletionRequest request) override;

  [[nodiscard]] const OpenAiChatConfig& config() const { return config_; }

 private:
  OpenAiChatConfig config_;
  std::shared_ptr<HttpTransport> transport_;
};

}  // namespace corvane::llm
