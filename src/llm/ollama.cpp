#include "llm/ollama.h"

#include <boost/asio/awaitable.hpp>
#include <map>
#include <utility>
#include <vector>

#include "llm/provider_http.h"
#include "llm/wire_parts.h"

namespace corvane::llm {

namespace {

using detail::array_member;
using detail::count_member;
using detail::object_member;
using detail::string_member;

void append_line(std::string& out, const std::string& piece) {
  if (!out.empty()) out += '\n';
  out += piece;
}

Json images_of(const std::vector<Image>& images) {
  Json out = Json::array();
  for (const auto& image : images) out.push_back(image.data);
  return out;
}

// `names` maps the call ids seen so far to their tool names.
void add_user(Json& out, const UserMessage& message, const std::map<std::string, std::string>& names) {
  for (const auto& part : message.content) {
    const auto* result = std::get_if<ToolResult>(&part);
    if (result == nullptr) continue;
    Json entry{{"role", "tool"}, {"content", tool_result_text(*result)}};
    if (auto it = names.find(result->id); it != names.end()) entry["tool_name"] = it->second;
    if (auto images = detail::tool_result_images(*result); !images.empty()) entry["images"] = images_of(images);
    out.push_back(std::move(entry));
  }
  std::string text;
  bool any_text = false;
  std::vector<Image> images;
  for (const auto& part : message.content) {
    if (const auto* t = std::get_if<Text>(&part)) {
      append_line(text, t->text);
      any_text = true;
    } else if (const auto* image = std::get_if<Image>(&part)) {
      images.push_back(*image);
    }
  }
  if (!any_text && images.empty()) return;
  Json entry{{"role", "user"}, {"content", std::move(text)}};
  if (!images.empty()) entry["images"] = images_of(images);
  out.push_back(std::move(entry));
}

void add_assistant(Json& out, const AssistantMessage& message, std::map<std::string, std::string>& names) {
  std::string thinking;
  Json calls = Json::array();
  for (const auto& part : message.content) {
    if (const auto* call = std::get_if<ToolCall>(&part)) {
      names[call->id] = call->name;
      calls.push_back(Json{{"function", Json{{"name", call->name},
                                             {"arguments", call->arguments.is_object() ? call->arguments
                                                                                       : Json::object()}}}});
    } else if (const auto* reasoning = std::get_if<Reasoning>(&part)) {
      for (const auto& item : reasoning->items) {
        if (item.kind == ReasoningItem::Kind::Text || item.kind == ReasoningItem::Kind::Summary) {
          append_line(thinking, item.text);
        }
      }
    }
  }
  const std::string text = reply_text(message.content);
  if (text.empty() && calls.empty()) return;
  Json entry{{"role", "assistant"}, {"content", text}};
  if (!thinking.empty()) entry["thinking"] = std::move(thinking);
  if (!calls.empty()) entry["tool_calls"] = std::move(calls);
  out.push_back(std::move(entry));
}

}  // namespace

Json ollama_request_body(const OllamaConfig& config, const CompletionRequest& request) {
  Json messages = Json::array();
  if (!request.preamble.empty()) messages.push_back(Json{{"role", "system"}, {"content", request.preamble}});
  std::map<std::string, std::string> names;
  for (const auto& message : request.messages) {
    if (const auto* user = message.as_user()) {
      add_user(messages, *user, names);
    } else {
      add_assistant(messages, *message.as_assistant(), names);
    }
  }
  Json body{{"model", config.model}, {"messages", std::move(messages)}, {"stream", false}};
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
  Json options = Json::object();
  if (request.temperature) options["temperature"] = *request.temperature;
  if (request.max_tokens) options["num_predict"] = *request.max_tokens;
  if (!options.empty()) body["options"] = std::move(options);
  detail::merge_params(body, request.additional_params);
  return body;
}

std::expected<CompletionResponse, CompletionError> parse_ollama_response(Json body) {
  if (auto message = detail::error_message(body)) {
    return std::unexpected(CompletionError::provider_error(std::move(*message)));
  }
  const Json* message = object_member(body, "message");
  if (message == nullptr) {
    return std::unexpected(CompletionError::unreadable("the response has no `message`"));
  }
  CompletionResponse response;
  if (const std::string* thinking = string_member(*message, "thinking"); thinking != nullptr && !thinking->empty()) {
    response.choice.emplace_back(Reasoning{std::nullopt, {ReasoningItem::readable(*thinking)}});
  }
  if (const std::string* content = string_member(*message, "content"); content != nullptr && !content->empty()) {
    response.choice.emplace_back(Text{*content});
  }
  if (const Json* calls = array_member(*message, "tool_calls")) {
    std::map<std::string, int> seen;
    for (const Json& call : *calls) {
      const Json* function = object_member(call, "function");
      if (function == nullptr) continue;
      const std::string* name = string_member(*function, "name");
      const std::string tool = name ? *name : std::string();
      std::string id;
      if (const std::string* given = string_member(call, "id"); given != nullptr && !given->empty()) {
        id = *given;
      } else {
        const int n = ++seen[tool];
        id = n == 1 ? tool : tool + "_" + std::to_string(n);
      }
      response.choice.emplace_back(
          ToolCall{std::move(id), std::nullopt, tool, detail::arguments_from_text(detail::member(*function, "arguments"))});
    }
  }
  Usage& u = response.usage;
  u.input_tokens = count_member(body, "prompt_eval_count");
  u.output_tokens = count_member(body, "eval_count");
  u.total_tokens = u.input_tokens + u.output_tokens;
  response.raw = std::move(body);
  return response;
}

OllamaModel::OllamaModel(OllamaConfig config, std::shared_ptr<HttpTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

boost::asio::awaitable<std::expected<CompletionResponse, CompletionError>> OllamaModel::complete(
    CompletionRequest request) {
  co_return co_await detail::post_completion(*transport_, config_.base_url, "/api/chat", detail::bearer_json_headers({}),
                                             ollama_request_body(config_, request), parse_ollama_response);
}

}  // namespace corvane::llm
