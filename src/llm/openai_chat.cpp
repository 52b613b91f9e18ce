#include "llm/openai_chat.h"

#include <boost/asio/awaitable.hpp>
#include <utility>
#include <vector>

#include "llm/provider_http.h"
#include "llm/wire_parts.h"
#include "util/json_writer.h"

namespace corvane::llm {

namespace {

using detail::array_member;
using detail::count_member;
using detail::member;
using detail::object_member;
using detail::string_member;

void add_user(Json& out, const UserMessage& message) {
  for (const auto& part : message.content) {
    if (const auto* result = std::get_if<ToolResult>(&part)) {
      out.push_back(Json{{"role", "tool"}, {"tool_call_id", result->id}, {"content", tool_result_text(*result)}});
    }
  }
  Json parts = Json::array();
  for (const auto& part : message.content) {
    if (const auto* text = std::get_if<Text>(&part)) {
      parts.push_back(Json{{"type", "text"}, {"text", text->text}});
    } else if (const auto* image = std::get_if<Image>(&part)) {
      parts.push_back(Json{{"type", "image_url"},
                           {"image_url", Json{{"url", "data:" + image->media_type + ";base64," + image->data}}}});
    }
  }
  if (parts.empty()) return;
  if (parts.size() == 1 && parts.front()["type"] == "text") {
    out.push_back(Json{{"role", "user"}, {"content", parts.front()["text"]}});
  } else {
    out.push_back(Json{{"role", "user"}, {"content", std::move(parts)}});
  }
}

void add_assistant(Json& out, const AssistantMessage& message) {
  const std::string text = reply_text(message.content);
  Json calls = Json::array();
  for (const auto& part : message.content) {
    if (const auto* call = std::get_if<ToolCall>(&part)) {
      calls.push_back(Json{{"id", call->id},
                           {"type", "function"},
                           {"function", Json{{"name", call->name},
                                             {"arguments", util::json::write_compact(call->arguments)}}}});
    }
  }
  if (text.empty() && calls.empty()) return;
  Json entry{{"role", "assistant"}, {"content", text.empty() ? Json(nullptr) : Json(text)}};
  if (!calls.empty()) entry["tool_calls"] = std::move(calls);
  out.push_back(std::move(entry));
}

std::string content_text(const Json& message) {
  const Json* content = member(message, "content");
  if (content != nullptr && content->is_string()) return content->get<std::string>();
  std::string out;
  if (content != nullptr && content->is_array()) {
    for (const Json& part : *content) {
      const std::string* text = string_member(part, "text");
      if (text == nullptr) continue;
      if (!out.empty()) out += '\n';
      out += *text;
    }
  }
  return out;
}

}  // namespace

Json openai_chat_request_body(const OpenAiChatConfig& config, const CompletionRequest& request) {
  Json messages = Json::array();
  if (!request.preamble.empty()) messages.push_back(Json{{"role", "system"}, {"content", request.preamble}});
  for (const auto& message : request.messages) {
    if (const auto* user = message.as_user()) {
      add_user(messages, *user);
    } else {
      add_assistant(messages, *message.as_assistant());
    }
  }
  Json body{{"model", config.model}, {"messages", std::move(messages)}};
  if (!request.tools.empty()) {
    Json tools = Json::array();
    for (const auto& tool : request.tools) {
      tools.push_back(Json{{"type", "function"},
                           {"function", Json{{"name", tool.name},
                                             {"description", tool.description},
                                             {"parameters", tool.parameters}}}});
    }
    body["tools"] = std::move(tools);
  }
  if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
  if (request.temperature) body["temperature"] = *request.temperature;
  detail::merge_params(body, request.additional_params);
  return body;
}

std::expected<CompletionResponse, CompletionError> parse_openai_chat_response(Json body) {
  if (auto message = detail::error_message(body)) {
    return std::unexpected(CompletionError::provider_error(std::move(*message)));
  }
  const Json* choices = array_member(body, "choices");
  if (choices == nullptr) {
    return std::unexpected(CompletionError::unreadable("the response has no `choices` list"));
  }
  if (choices->empty() || object_member(choices->front(), "message") == nullptr) {
    return std::unexpected(CompletionError::unusable("the response holds no message"));
  }
  const Json& message = *object_member(choices->front(), "message");

  CompletionResponse response;
  if (const std::string* id = string_member(body, "id")) response.id = *id;
  std::string text = content_text(message);
  if (text.empty()) {
    if (const std::string* refusal = string_member(message, "refusal")) text = *refusal;
  }
  if (!text.empty()) response.choice.emplace_back(Text{std::move(text)});
  if (const Json* calls = array_member(message, "tool_calls")) {
    for (const Json& call : *calls) {
      const Json* function = object_member(call, "function");
      if (function == nullptr) continue;
      const std::string* id = string_member(call, "id");
      const std::string* name = string_member(*function, "name");
      response.choice.emplace_back(
          ToolCall{id ? *id : std::string(), std::nullopt, name ? *name : std::string(), detail::arguments_from_text(member(*function, "arguments"))});
    }
  }
  if (const Json* usage = object_member(body, "usage")) {
    Usage& u = response.usage;
    u.input_tokens = count_member(*usage, "prompt_tokens");
    u.output_tokens = count_member(*usage, "completion_tokens");
    u.total_tokens = count_member(*usage, "total_tokens");
    if (u.total_tokens == 0) u.total_tokens = u.input_tokens + u.output_tokens;
    if (const Json* details = object_member(*usage, "prompt_tokens_details")) {
      u.cache_read_input_tokens = count_member(*details, "cached_tokens");
    }
  }
  response.raw = std::move(body);
  return response;
}

OpenAiChatModel::OpenAiChatModel(OpenAiChatConfig config, std::shared_ptr<HttpTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

boost::asio::awaitable<std::expected<CompletionResponse, CompletionError>> OpenAiChatModel::complete(
    CompletionRequest request) {
  co_return co_await detail::post_completion(*transport_, config_.base_url, "/chat/completions",
                                             detail::bearer_json_headers(config_.api_key),
                                             openai_chat_request_body(config_, request), parse_openai_chat_response);
}

}  // namespace corvane::llm
