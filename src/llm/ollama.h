// An Ollama server's chat interface: POST {base_url}/api/chat with
// "stream": false, no key.
//
// Request: the system prompt as a leading "system" message; a user
// message's tool results as "tool" messages {content: the result text,
// tool_name: the called tool's name when an earlier assistant message of
// the request named the call, images: the result's images} ahead of its
// other parts, which form one "user" message whose texts are joined by
// line feeds and whose images go in "images" (base64 without media type,
// as the server expects); an assistant message as "assistant" with its
// text, its readable reasoning as "thinking" and tool_calls {function
// {name, arguments: the argument text when it is a JSON object, else {}}};
// opaque reasoning is not sent.
// Tools as {type "function", function {name, description, parameters}};
// temperature and max_tokens (as num_predict) go in "options"; the
// additional parameters are merged in last.
//
// Response: the message's thinking (readable reasoning), its content and
// its tool calls in order, with their arguments as compact JSON text. The
// server gives calls no id: each gets its function name, with "_2", "_3"…
// added for repeats within one response (ToolCall::local_id), unless the
// server sent an id. Usage from prompt_eval_count and eval_count.
// Failures: an unsuccessful status is an HttpError carrying the body; an
// "error" member in a successful one a ProviderError; a body of the wrong
// shape an Unreadable naming the place.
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

struct OllamaConfig {
  std::string base_url = "http://localhost:11434";
  std::string model;
};

[[nodiscard]] std::string ollama_request_body(const OllamaConfig& config, const CompletionRequest& request);
[[nodiscard]] std::expected<CompletionResponse, CompletionError> parse_ollama_response(std::string body);

class OllamaModel final : public CompletionModel {
 public:
  OllamaModel(OllamaConfig config, std::shared_ptr<HttpTransport> transport);

  runtime::Awaitable<std::expected<CompletionResponse, CompletionError>> complete(
      const CompletionRequest& request) override;

  [[nodiscard]] const OllamaConfig& config() const { return config_; }

 private:
  OllamaConfig config_;
  std::shared_ptr<HttpTransport> transport_;
};

}  // namespace corvane::llm
