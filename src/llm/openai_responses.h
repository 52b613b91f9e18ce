// The OpenAI Responses interface: POST {base_url}/responses with the key as
// a bearer token. Every request carries the whole conversation as input
// items; nothing relies on responses the provider stored.
//
// Request: the system prompt as "instructions"; a user message's tool
// results as function_call_output items {call_id, output} ahead of its
// other parts, which form one user message of input_text and input_image
// parts (images as base64 data URLs); an assistant message as items in the
// order of its parts: reasoning items, an assistant message per non-empty
// text, function_call items {call_id, name, arguments: the argument text
// as it came, and the item's own id when the provider gave one}. Reasoning goes back only as
// the provider's own reasoning items, which need their item id: summaries,
// reasoning text and encrypted content as they came; reasoning without an
// id (another provider's) is left out. A tool result with images is sent
// as a list of input_text and input_image parts, otherwise as its text.
// Tools as {type "function", name, description, parameters, strict false};
// max_output_tokens, temperature, and the additional parameters merged in
// last.
//
// Response: the output items in order: message text (output_text parts,
// or the refusal text), function calls (their argument text as it came; a
// call without a call_id gets one made up, ToolCall::local_id) and
// reasoning items (one Reasoning part with the item id: summary texts as
// Summary, reasoning text as readable reasoning, encrypted content as
// Encrypted); usage from input_tokens and output_tokens with cached input
// from input_tokens_details. Failures: a failed response (status "failed"
// or an error object) is a ProviderError; a response whose status is
// "incomplete" an Unusable with the reason given; a body of the wrong
// shape an Unreadable naming the place; an unsuccessful HTTP status an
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

struct OpenAiResponsesConfig {
  std::string base_url = "https://api.openai.com/v1";
  std::string api_key;
  std::string model;
};

[[nodiscard]] std::string openai_responses_request_body(const OpenAiResponsesConfig& config,
                                                        const CompletionRequest& request);
[[nodiscard]] std::expected<CompletionResponse, CompletionError> parse_openai_responses_response(std::string body);

class OpenAiResponsesModel final : public CompletionModel {
 public:
  OpenAiResponsesModel(OpenAiResponsesConfig config, std::shared_ptr<HttpTransport> transport);

  runtime::Awaitable<std::expected<CompletionResponse, CompletionError>> complete(
      const CompletionRequest& request) override;
  bool write_history(std::span<const Message> history, std::string& items) const override;
  [[nodiscard]] const void* history_encoding() const override;

  [[nodiscard]] const OpenAiResponsesConfig& config() const { return config_; }

 private:
  OpenAiResponsesConfig config_;
  std::shared_ptr<HttpTransport> transport_;
};

}  // namespace corvane::llm
