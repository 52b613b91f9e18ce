#include "llm/testing/scripted_model.h"

#include <boost/asio/awaitable.hpp>

namespace corvane::llm::testing {

void ScriptedModel::push_parts(std::vector<AssistantContent> parts) {
  CompletionResponse response;
  response.choice = std::move(parts);
  push(std::move(response));
}

boost::asio::awaitable<ScriptedModel::Answer> ScriptedModel::complete(CompletionRequest request) {
  requests_.push_back(std::move(request));
  if (answers_.empty()) {
    co_return std::unexpected(CompletionError::unusable("no scripted answer left"));
  }
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  co_return answer;
}

boost::asio::awaitable<ScriptedTransport::Answer> ScriptedTransport::send(HttpRequest request) {
  requests_.push_back(std::move(request));
  if (answers_.empty()) co_return std::unexpected(HttpError::protocol("no scripted answer left"));
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  co_return answer;
}

ToolCall call(std::string id, std::string name, Json arguments) {
  return ToolCall{std::move(id), std::nullopt, std::move(name), std::move(arguments)};
}

}  // namespace corvane::llm::testing
