// OpenRouter: OpenAI chat completions at POST {base_url}/chat/completions
// with the key as a bearer token, plus OpenRouter's reasoning fields.
//
// Request: as openai_chat.h builds it; in addition an assistant message
// that goes out carries its reasoning as "reasoning_details", in order:
// a detail that came from OpenRouter exactly as it came (its format,
// index and any other member included); other readable reasoning as
// {type "reasoning.text", text, signature when there is one}, summaries as
// {type "reasoning.summary", summary}, encrypted and redacted reasoning as
// {type "reasoning.encrypted", data}, each with the detail's id when it had
// one. OpenRouter hands them to the model behind it, which needs them
// unchanged to continue its reasoning across tool calls.
//
// Response: as openai_chat.h reads it, with the message's reasoning first:
// one Reasoning part per entry of "reasoning_details" (read as above, the
// entry kept), or, when there are none, the "reasoning" text as readable
// reasoning. An error object in the first choice is a ProviderError.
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

struct OpenRouterConfig {
  std::string base_url = "https://openrouter.ai/api/v1";
  std::string api_key;
  std::string model;
};

[[nodiscard]] std::string openrouter_request_body(const OpenRouterConfig& config, const CompletionRequest& request);
[[nodiscard]] std::expected<CompletionResponse, CompletionError> parse_openrouter_response(std::string body);

class OpenRouterModel final : public CompletionModel {
 public:
  OpenRouterModel(OpenRouterConfig config, std::shared_ptr<HttpTransport> transport);

  runtime::Awaitable<std::expected<CompletionResponse, CompletionError>> complete(
      const CompletionRequest& request) override;
  bool write_history(std::span<const Message> history, std::string& items) const override;
  [[nodiscard]] const void* history_encoding() const override;

  [[nodiscard]] const OpenRouterConfig& config() const { return config_; }

 private:
  OpenRouterConfig config_;
  std::shared_ptr<HttpTransport> transport_;
};

}  // namespace corvane::llm
