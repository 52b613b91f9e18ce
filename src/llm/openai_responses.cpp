#include "llm/openai_responses.h"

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
using detail::object_member;
using detail::string_member;

Json input_image(const Image& image) {
  return Json{{"type", "input_image"}, {"image_url", detail::data_url(image)}, {"detail", "auto"}};
}

Json function_output(const ToolResult& result) {
  Json item{{"type", "function_call_output"}, {"call_id", result.id}};
  const std::vector<Image> images = detail::tool_result_images(result);
  if (images.empty()) {
    item["output"] = tool_result_text(result);
    return item;
  }
  Json parts = Json::array();
  for (const auto& part : result.content) {
    if (const auto* text = std::get_if<Text>(&part)) {
      if (!text->text.empty()) parts.push_back(Json{{"type", "input_text"}, {"text", text->text}});
    } else {
      parts.push_back(input_image(std::get<Image>(part)));
    }
  }
  item["output"] = std::move(parts);
  return item;
}

void add_user(Json& input, const UserMessage& message) {
  for (const auto& part : message.content) {
    if (const auto* result = std::get_if<ToolResult>(&part)) input.push_back(function_output(*result));
  }
  Json parts = Json::array();
  for (const auto& part : message.content) {
    if (const auto* text = std::get_if<Text>(&part)) {
      parts.push_back(Json{{"type", "input_text"}, {"text", text->text}});
    } else if (const auto* image = std::get_if<Image>(&part)) {
      parts.push_back(input_image(*image));
    }
  }
  if (!parts.empty()) input.push_back(Json{{"type", "message"}, {"role", "user"}, {"content", std::move(parts)}});
}

// The provider's reasoning item again; only its own items have an id.
std::optional<Json> reasoning_item(const Reasoning& reasoning) {
  if (!reasoning.id) return std::nullopt;
  Json summary = Json::array();
  Json content = Json::array();
  std::optional<std::string> encrypted;
  for (const auto& item : reasoning.items) {
    switch (item.kind) {
      case ReasoningItem::Kind::Summary:
        summary.push_back(Json{{"type", "summary_text"}, {"text", item.text}});
        break;
      case ReasoningItem::Kind::Text:
        content.push_back(Json{{"type", "reasoning_text"}, {"text", item.text}});
        break;
      case ReasoningItem::Kind::Encrypted:
        encrypted = item.text;
        break;
      case ReasoningItem::Kind::Redacted:
        break;  // another provider's opaque reasoning: nothing here can read it
    }
  }
  Json out{{"type", "reasoning"}, {"id", *reasoning.id}, {"summary", std::move(summary)}};
  if (!content.empty()) out["content"] = std::move(content);
  if (encrypted) out["encrypted_content"] = *encrypted;
  return out;
}

void add_assistant(Json& input, const AssistantMessage& message) {
  for (const auto& part : message.content) {
    if (const auto* text = std::get_if<Text>(&part)) {
      if (!text->text.empty()) {
        input.push_back(Json{{"type", "message"}, {"role", "assistant"}, {"content", text->text}});
      }
    } else if (const auto* call = std::get_if<ToolCall>(&part)) {
      Json item{{"type", "function_call"}};
      if (call->item_id) item["id"] = *call->item_id;
      item["call_id"] = call->id;
      item["name"] = call->name;
      item["arguments"] = util::json::write_compact(call->arguments);
      input.push_back(std::move(item));
    } else if (auto item = reasoning_item(std::get<Reasoning>(part))) {
      input.push_back(std::move(*item));
    }
  }
}

void add_message_text(std::vector<AssistantContent>& out, const Json& item) {
  const Json* content = array_member(item, "content");
  if (content == nullptr) return;
  for (const Json& part : *content) {
    const std::string* type = string_member(part, "type");
    if (type == nullptr) continue;
    const std::string* text = nullptr;
    if (*type == "output_text") text = string_member(part, "text");
    if (*type == "refusal") text = string_member(part, "refusal");
    if (text != nullptr && !text->empty()) out.emplace_back(Text{*text});
  }
}

Reasoning reasoning_of(const Json& item) {
  Reasoning reasoning;
  if (const std::string* id = string_member(item, "id")) reasoning.id = *id;
  if (const Json* summary = array_member(item, "summary")) {
    for (const Json& part : *summary) {
      if (const std::string* text = string_member(part, "text")) {
        reasoning.items.push_back({ReasoningItem::Kind::Summary, *text, std::nullopt});
      }
    }
  }
  if (const Json* content = array_member(item, "content")) {
    for (const Json& part : *content) {
      if (const std::string* text = string_member(part, "text")) reasoning.items.push_back(ReasoningItem::readable(*text));
    }
  }
  if (const std::string* encrypted = string_member(item, "encrypted_content")) {
    reasoning.items.push_back({ReasoningItem::Kind::Encrypted, *encrypted, std::nullopt});
  }
  return reasoning;
}

}  // namespace

Json openai_responses_request_body(const OpenAiResponsesConfig& config, const CompletionRequest& request) {
  Json input = Json::array();
  for (const auto& message : request.messages) {
    if (const auto* user = message.as_user()) {
      add_user(input, *user);
    } else {
      add_assistant(input, *message.as_assistant());
    }
  }
  Json body{{"model", config.model}};
  if (!request.preamble.empty()) body["instructions"] = request.preamble;
  body["input"] = std::move(input);
  if (!request.tools.empty()) {
    Json tools = Json::array();
    for (const auto& tool : request.tools) {
      // strict mode would demand schemas our tools do not promise
      tools.push_back(Json{{"type", "function"},
                           {"name", tool.name},
                           {"description", tool.description},
                           {"parameters", tool.parameters},
                           {"strict", false}});
    }
    body["tools"] = std::move(tools);
  }
  if (request.max_tokens) body["max_output_tokens"] = *request.max_tokens;
  if (request.temperature) body["temperature"] = *request.temperature;
  detail::merge_params(body, request.additional_params);
  return body;
}

std::expected<CompletionResponse, CompletionError> parse_openai_responses_response(Json body) {
  if (auto message = detail::error_message(body)) {
    return std::unexpected(CompletionError::provider_error(std::move(*message)));
  }
  if (const std::string* status = string_member(body, "status"); status != nullptr && *status == "failed") {
    return std::unexpected(CompletionError::provider_error("the response failed"));
  }
  const Json* output = array_member(body, "output");
  if (output == nullptr) {
    return std::unexpected(CompletionError::unreadable("the response has no `output` list"));
  }
  CompletionResponse response;
  if (const std::string* id = string_member(body, "id")) response.id = *id;
  for (const Json& item : *output) {
    const std::string* type = string_member(item, "type");
    if (type == nullptr) continue;
    if (*type == "message") {
      add_message_text(response.choice, item);
    } else if (*type == "function_call") {
      const std::string* call_id = string_member(item, "call_id");
      const std::string* item_id = string_member(item, "id");
      const std::string* name = string_member(item, "name");
      response.choice.emplace_back(ToolCall{call_id ? *call_id : std::string(),
                                            item_id ? std::optional<std::string>(*item_id) : std::nullopt,
                                            name ? *name : std::string(),
                                            detail::arguments_from_text(detail::member(item, "arguments"))});
    } else if (*type == "reasoning") {
      // Kept even without readable content: a later request must carry it
      // back ahead of the calls it led to.
      response.choice.emplace_back(reasoning_of(item));
    }
  }
  if (const Json* usage = object_member(body, "usage")) {
    Usage& u = response.usage;
    u.input_tokens = count_member(*usage, "input_tokens");
    u.output_tokens = count_member(*usage, "output_tokens");
    u.total_tokens = count_member(*usage, "total_tokens");
    if (u.total_tokens == 0) u.total_tokens = u.input_tokens + u.output_tokens;
    if (const Json* details = object_member(*usage, "input_tokens_details")) {
      u.cache_read_input_tokens = count_member(*details, "cached_tokens");
    }
  }
  response.raw = std::move(body);
  return response;
}

OpenAiResponsesModel::OpenAiResponsesModel(OpenAiResponsesConfig config, std::shared_ptr<HttpTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

boost::asio::awaitable<std::expected<CompletionResponse, CompletionError>> OpenAiResponsesModel::complete(
    CompletionRequest request) {
  co_return co_await detail::post_completion(*transport_, config_.base_url, "/responses", detail::bearer_json_headers(config_.api_key),
                                             openai_responses_request_body(config_, request), parse_openai_responses_response);
}

}  // namespace corvane::llm
