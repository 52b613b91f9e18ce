// One model request and its response, provider-neutral, and the interface
// every provider client implements. The agent (agent.h) builds a request per
// round of a prompt; a CompletionModel turns it into its wire format, sends
// it through its HttpTransport and parses the answer.
//
// Threads: a CompletionModel may be shared and used by several prompts at
// once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "llm/http_transport.h"
#include "llm/message.h"
#include "llm/tool.h"

namespace corvane::llm {

struct CompletionRequest {
  std::string preamble;            // the system prompt; empty: none
  std::vector<Message> messages;   // the history, then the prompt
  std::vector<ToolDefinition> tools;
  std::optional<std::uint64_t> max_tokens;
  std::optional<double> temperature;
  std::optional<Json> additional_params;  // an object merged into the request body
};

// Token counts as the provider reported them. input_tokens is the
// provider's input count (Anthropic leaves cached tokens out of it);
// total_tokens covers the whole exchange, cached input included.
struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  [[nodiscard]] bool operator==(const Usage&) const = default;

  Usage& operator+=(const Usage& other);
};

struct CompletionResponse {
  std::optional<std::string> id;        // the provider's response id
  std::vector<AssistantContent> choice;  // in the order the provider gave them
  Usage usage;
  Json raw;                              // the provider's response body
};

// Why a model request failed.
struct CompletionError {
  enum class Kind {
    Http,      // the exchange failed or the provider answered with an error status: `http`
    Json,      // the body could not be read as the provider's response
    Url,       // the endpoint address is unusable
    Request,   // the request could not be built
    Response,  // the response was readable but not usable
    Provider,  // the provider reported an error inside a successful response
  };

  Kind kind = Kind::Http;
  std::string message;           // every kind but Http
  std::optional<HttpError> http;  // Http

  [[nodiscard]] static CompletionError from_http(HttpError error);
  [[nodiscard]] static CompletionError make(Kind kind, std::string message);

  [[nodiscard]] std::string to_string() const;
};

class CompletionModel {
 public:
  virtual ~CompletionModel() = default;
  virtual boost::asio::awaitable<std::expected<CompletionResponse, CompletionError>> complete(
      CompletionRequest request) = 0;
};

}  // namespace corvane::llm
