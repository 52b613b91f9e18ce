/*
 * Plays back queued answers, first in, first out, and records each request before looking for an
 * answer, so a call beyond the script still shows up in requests().
 */
#include "llm/testing/scripted_model.h"

#include <boost/asio/awaitable.hpp>

#include "util/json/tree_writer.h"

namespace corvane::test {

using llm::CompletionError;
using llm::HttpError;

void ScriptedModel::push_parts(std::vector<llm::AssistantContent> parts) {
  llm::CompletionResponse response;
  response.choice = std::move(parts);
  push(std::move(response));
}

boost::asio::awaitable<ScriptedModel::Answer> ScriptedModel::complete(const llm::CompletionRequest& request) {
  requests_.push_back(std::move(request));
  // An exhausted script fails the call with an error value; it does not wait for a later push.
  if (answers_.empty()) {
    co_return std::unexpected(CompletionError::unusable("no scripted answer left"));
  }
  Answer answer = std::move(answers_.front());
  // Taken off the queue, so each answer serves one call.
  answers_.pop_front();
  co_return answer;
}

boost::asio::awaitable<ScriptedTransport::Answer> ScriptedTransport::send(llm::HttpRequest request) {
  // Whole as well, as the server reads it.
  if (request.gathered) request.body = request.gathered->joined();
  requests_.push_back(std::move(request));
  // is_transient_prompt_error treats a Protocol error as final, so code that retries by it stops
  // here.
  if (answers_.empty()) co_return std::unexpected(HttpError::protocol("no scripted answer left"));
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  co_return answer;
}

llm::ToolCall call(std::string id, std::string name, const llm::Json& arguments) {
  // The default empty object becomes "{}".
  return call_text(std::move(id), std::move(name), util::json::write_compact(arguments));
}

llm::ToolCall call_text(std::string id, std::string name, std::string arguments) {
  llm::ToolCall c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.arguments = std::move(arguments);
  return c;
}

}  // namespace corvane::test
