// One model request and its response, provider-neutral, and the interface
// every provider client implements. The agent (agent.h) builds a request per
// round of a prompt; a CompletionModel turns it into its wire format, sends
// it through its HttpTransport and parses the answer.
//
// Threads: a CompletionModel may be shared and used by several prompts at
// once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "llm/http_transport.h"
#include "llm/message.h"
#include "llm/tool.h"
#include "runtime/awaitable.h"
#include "util/json/shared_tree.h"

namespace corvane::llm {

struct CompletionRequest {
  std::string preamble;           // the system prompt; empty: none
  std::vector<Message> messages;  // the history, then the prompt
  ToolDefinitions tools;
  std::optional<std::uint64_t> max_tokens;
  std::optional<double> temperature;
  util::json::SharedTree<Json> additional_params;  // an object merged into the request body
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
  std::optional<std::string> id;         // the provider's response id
  std::vector<AssistantContent> choice;  // in the order the provider gave them
  Usage usage;
  std::string raw;  // the provider's response body, as it came
};

// Why a model request failed: the exchange failed or the provider answered
// with an error status (an HttpError), or one of these cases.
struct CompletionError {
  // The body could not be read as the provider's response.
  struct Unreadable {
    std::string message;
    bool operator==(const Unreadable&) const = default;
  };
  // The endpoint address is unusable.
  struct BadUrl {
    std::string message;
    bool operator==(const BadUrl&) const = default;
  };
  // The request could not be built.
  struct BadRequest {
    std::string message;
    bool operator==(const BadRequest&) const = default;
  };
  // The response was readable but not usable.
  struct Unusable {
    std::string message;
    bool operator==(const Unusable&) const = default;
  };
  // The provider reported an error inside a successful response.
  struct ProviderError {
    std::string message;
    bool operator==(const ProviderError&) const = default;
  };
  using Cause = std::variant<HttpError, Unreadable, BadUrl, BadRequest, Unusable, ProviderError>;

  Cause cause;

  [[nodiscard]] static CompletionError from_http(HttpError error);
  [[nodiscard]] static CompletionError unreadable(std::string message);
  [[nodiscard]] static CompletionError bad_url(std::string message);
  [[nodiscard]] static CompletionError bad_request(std::string message);
  [[nodiscard]] static CompletionError unusable(std::string message);
  [[nodiscard]] static CompletionError provider_error(std::string message);

  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const CompletionError&, const CompletionError&) = default;
};

class CompletionModel {
 public:
  virtual ~CompletionModel() = default;
  virtual runtime::Awaitable<std::expected<CompletionResponse, CompletionError>> complete(
      const CompletionRequest& request) = 0;
  // The form in which this client writes history ahead (write_history);
  // none when it writes none. A message whose memo holds text under it is
  // sent as that text.
  [[nodiscard]] virtual const void* history_encoding() const { return nullptr; }
  // Appends what this client's requests write of these messages (the
  // items of its message list, joined by commas) to `items`, after a comma
  // when it holds some already; false when one cannot be written alone.
  // Any thread.
  virtual bool write_history(std::span<const Message> history, std::string& items) const {
    (void)history;
    (void)items;
    return false;
  }
};

}  // namespace corvane::llm
