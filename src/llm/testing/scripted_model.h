// Test doubles for the model framework: a CompletionModel and an
// HttpTransport that answer from a script and record what they were asked.
// For unit tests of code built on llm/; not thread-safe beyond one task.
#pragma once

#include <deque>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/completion.h"
#include "llm/http_transport.h"
#include "runtime/awaitable.h"

namespace corvane::test {

class ScriptedModel final : public llm::CompletionModel {
 public:
  using Answer = std::expected<llm::CompletionResponse, llm::CompletionError>;

  void push(Answer answer) { answers_.push_back(std::move(answer)); }
  // A response of these parts, with usage 0.
  void push_parts(std::vector<llm::AssistantContent> parts);
  void push_text(std::string text) { push_parts({llm::Text{std::move(text)}}); }

  runtime::Awaitable<Answer> complete(const llm::CompletionRequest& request) override;

  [[nodiscard]] const std::vector<llm::CompletionRequest>& requests() const { return requests_; }

 private:
  std::deque<Answer> answers_;
  std::vector<llm::CompletionRequest> requests_;
};

class ScriptedTransport final : public llm::HttpTransport {
 public:
  using Answer = std::expected<llm::HttpResponse, llm::HttpError>;

  void push(Answer answer) { answers_.push_back(std::move(answer)); }
  void push_json(int status, std::string body) {
    push(llm::HttpResponse{status, {{"content-type", "application/json", false}}, std::move(body)});
  }

  runtime::Awaitable<Answer> send(llm::HttpRequest request) override;

  [[nodiscard]] const std::vector<llm::HttpRequest>& requests() const { return requests_; }

 private:
  std::deque<Answer> answers_;
  std::vector<llm::HttpRequest> requests_;
};

// A tool call part; `arguments` as compact JSON text.
[[nodiscard]] llm::ToolCall call(std::string id, std::string name, const llm::Json& arguments = llm::Json::object());
// A tool call part with its argument text as it is.
[[nodiscard]] llm::ToolCall call_text(std::string id, std::string name, std::string arguments);

}  // namespace corvane::test
