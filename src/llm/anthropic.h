// The Anthropic messages interface: POST {base_url}/v1/messages with the
// key in x-api-key and the interface version in anthropic-version.
//
// Request: the system prompt as "system", the messages with their content
// blocks (text, image, tool_use, tool_result, thinking, redacted_thinking),
// the tools as {name, description, input_schema}, max_tokens (the client's
// default when the request sets none), temperature, and the additional
// parameters merged in last. Consecutive messages of one role are joined
// into one, tool results lead their user message, empty text blocks and
// empty messages are left out, and reasoning goes back only as signed
// thinking or redacted thinking (other reasoning cannot be sent here). A
// tool_use block's input is the call's argument text when that is a JSON
// object, else {}. The key always goes out, empty when there is none.
//
// Prompt caching marks blocks with cache_control {"type": "ephemeral"}
// (and "ttl": "1h" for the hour-long mode): Manual marks the stable prefix
// only (the system prompt, sent as one text block, and the last tool);
// Auto and Auto1h also mark the last block of the last message, so each
// request reads what the one before it wrote. Off marks nothing.
//
// Response: text, tool_use, thinking and redacted_thinking blocks in order
// (other block types are skipped); usage with the cached input counted in
// total_tokens. Failures: an unsuccessful status is an HttpError carrying
// the body; an "error" member a ProviderError; a body of the wrong shape
// (a member of the wrong type, a known block without its fields) an
// Unreadable naming the place; a max_tokens stop before any block an
// Unusable.
//
// Threads: the model is immutable; any task may use it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "llm/completion.h"
#include "llm/http_transport.h"
#include "runtime/awaitable.h"

namespace corvane::llm {

enum class AnthropicCache { Off, Manual, Auto, Auto1h };

struct AnthropicConfig {
  std::string base_url = "https://api.anthropic.com";
  std::string api_key;  // sent as it is, also when empty
  std::string model;
  std::string version = "2023-06-01";
  std::uint64_t default_max_tokens = 4096;  // the interface requires max_tokens
  AnthropicCache cache = AnthropicCache::Off;
};

// The request body for `config.model`, as JSON text.
[[nodiscard]] std::string anthropic_request_body(const AnthropicConfig& config, const CompletionRequest& request);
// A successful response body.
[[nodiscard]] std::expected<CompletionResponse, CompletionError> parse_anthropic_response(std::string body);

class AnthropicModel final : public CompletionModel {
 public:
  AnthropicModel(AnthropicConfig config, std::shared_ptr<HttpTransport> transport);

  runtime::Awaitable<std::expected<CompletionResponse, CompletionError>> complete(
      const CompletionRequest& request) override;

  [[nodiscard]] const AnthropicConfig& config() const { return config_; }

 private:
  AnthropicConfig config_;
  std::shared_ptr<HttpTransport> transport_;
};

}  // namespace corvane::llm
