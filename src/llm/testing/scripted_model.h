// Test doubles for the model framework: a CompletionModel and an
// HttpTransport that answer from a script and record what they were asked.
// For unit tests of code built on llm/; not thread-safe beyond one task.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "llm/completion.h"
#include "llm/http_transport.h"

namespace corvane::llm::testing {

class ScriptedModel final : public CompletionModel {
 public:
  using Answer = std::expected<CompletionResponse, CompletionError>;

  void push(Answer answer) { answers_.push_back(std::move(answer)); }
  // A response of these parts, with usage 0.
  void push_parts(std::vector<AssistantContent> parts);
  void push_text(std::string text) { push_parts({Text{std::move(text)}}); }

  boost::asio::awaitable<Answer> complete(CompletionRequest request) override;

  [[nodiscard]] const std::vector<CompletionRequest>& requests() const { return requests_; }

 private:
  std::deque<Answer> answers_;
  std::vector<CompletionRequest> requests_;
};

class ScriptedTransport final : public HttpTransport {
 public:
  using Answer = std::expected<HttpResponse, HttpError>;

  void push(Answer answer) { answers_.push_back(std::move(answer)); }
  void push_json(int status, std::string body) {
    push(HttpResponse{status, {{"content-type", "application/json", false}}, std::move(body)});
  }

  boost::asio::awaitable<Answer> send(HttpRequest request) override;

  [[nodiscard]] const std::vector<HttpRequest>& requests() const { return requests_; }

 private:
  std::deque<Answer> answers_;
  std::vector<HttpRequest> requests_;
};

// A tool call part; `arguments` as compact JSON text.
[[nodiscard]] ToolCall call(std::string id, std::string name, const Json& arguments = Json::object());
// A tool call part with its argument text as it is.
[[nodiscard]] ToolCall call_text(std::string id, std::string name, std::string arguments);

}  // namespace corvane::llm::testing
