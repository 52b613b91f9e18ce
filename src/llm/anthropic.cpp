#include "llm/anthropic.h"

#include <boost/asio/awaitable.hpp>
#include <algorithm>
#include <utility>
#include <vector>

#include "llm/provider_http.h"
#include "llm/wire_parts.h"

namespace corvane::llm {

namespace {

using detail::array_member;
using detail::count_member;
using detail::string_member;

Json text_block(const std::string& text) { return Json{{"type", "text"}, {"text", text}}; }

Json image_block(const Image& image) {
  return Json{{"type", "image"},
              {"source", Json{{"type", "base64"}, {"media_type", image.media_type}, {"data", image.data}}}};
}

Json tool_result_block(const ToolResult& result) {
  Json block{{"type", "tool_result"}, {"tool_use_id", result.id}};
  if (result.content.size() == 1 && std::holds_alternative<Text>(result.content.front())) {
    block["content"] = std::get<Text>(result.content.front()).text;
    return block;
  }
  Json parts = Json::array();
  for (const auto& part : result.content) {
    if (const auto* text = std::get_if<Text>(&part)) {
      if (!text->text.empty()) parts.push_back(text_block(text->text));
    } else {
      parts.push_back(image_block(std::get<Image>(part)));
    }
  }
  block["content"] = std::move(parts);
  return block;
}

Json user_blocks(const UserMessage& message) {
  // Tool results must come first in their message.
  Json blocks = Json::array();
  for (const auto& part : message.content) {
    if (const auto* result = std::get_if<ToolResult>(&part)) blocks.push_back(tool_result_block(*result));
  }
  for (const auto& part : message.content) {
    if (const auto* text = std::get_if<Text>(&part)) {
      if (!text->text.empty()) blocks.push_back(text_block(text->text));
    } else if (const auto* image = std::get_if<Image>(&part)) {
      blocks.push_back(image_block(*image));
    }
  }
  return blocks;
}

void add_reasoning(Json& blocks, const Reasoning& reasoning) {
  for (const auto& item : reasoning.items) {
    if (item.kind == ReasoningItem::Kind::Text && item.signature && !item.signature->empty()) {
      blocks.push_back(Json{{"type", "thinking"}, {"thinking", item.text}, {"signature", *item.signature}});
    } else if (item.kind == ReasoningItem::Kind::Redacted) {
      blocks.push_back(Json{{"type", "redacted_thinking"}, {"data", item.text}});
    }
  }
}

Json assistant_blocks(const AssistantMessage& message) {
  Json blocks = Json::array();
  for (const auto& part : message.content) {
    if (const auto* text = std::get_if<Text>(&part)) {
      if (!text->text.empty()) blocks.push_back(text_block(text->text));
    } else if (const auto* call = std::get_if<ToolCall>(&part)) {
      blocks.push_back(Json{{"type", "tool_use"},
                            {"id", call->id},
                            {"name", call->name},
                            {"input", call->arguments.is_object() ? call->arguments : Json::object()}});
    } else {
      add_reasoning(blocks, std::get<Reasoning>(part));
    }
  }
  return blocks;
}

Json messages_json(const std::vector<Message>& messages) {
  Json out = Json::array();
  for (const auto& message : messages) {
    const char* role = message.is_user() ? "user" : "assistant";
    Json blocks = message.is_user() ? user_blocks(*message.as_user()) : assistant_blocks(*message.as_assistant());
    if (blocks.empty()) continue;
    if (!out.empty() && out.back()["role"] == role) {
      for (auto& block : blocks) out.back()["content"].push_back(std::move(block));
    } else {
      out.push_back(Json{{"role", role}, {"content", std::move(blocks)}});
    }
  }
  // Joined user messages: the tool results still lead.
  for (auto& message : out) {
    auto& blocks = message["content"];
    std::stable_partition(blocks.begin(), blocks.end(), [](const Json& b) { return b["type"] == "tool_result"; });
  }
  return out;
}

std::optional<AssistantContent> content_of(const Json& block) {
  const std::string* type = string_member(block, "type");
  if (type == nullptr) return std::nullopt;
  if (*type == "text") {
    const std::string* text = string_member(block, "text");
    return Text{text ? *text : std::string()};
  }
  if (*type == "tool_use") {
    const std::string* id = string_member(block, "id");
    const std::string* name = string_member(block, "name");
    const Json* input = detail::member(block, "input");
    return ToolCall{id ? *id : std::string(), std::nullopt, name ? *name : std::string(),
                    input ? *input : Json::object()};
  }
  if (*type == "thinking") {
    const std::string* text = string_member(block, "thinking");
    const std::string* signature = string_member(block, "signature");
    std::optional<std::string> sig = signature ? std::optional<std::string>(*signature) : std::nullopt;
    return Reasoning{std::nullopt, {ReasoningItem::readable(text ? *text : std::string(), std::move(sig))}};
  }
  if (*type == "redacted_thinking") {
    const std::string* data = string_member(block, "data");
    return Reasoning{std::nullopt, {ReasoningItem::redacted(data ? *data : std::string())}};
  }
  return std::nullopt;
}

}  // namespace

Json anthropic_request_body(const AnthropicConfig& config, const CompletionRequest& request) {
  Json body{{"model", config.model}, {"max_tokens", request.max_tokens.value_or(config.default_max_tokens)}};
  if (!request.preamble.empty()) body["system"] = request.preamble;
  body["messages"] = messages_json(request.messages);
  if (!request.tools.empty()) {
    Json tools = Json::array();
    for (const auto& tool : request.tools) {
      tools.push_back(Json{{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.parameters}});
    }
    body["tools"] = std::move(tools);
  }
  if (request.temperature) body["temperature"] = *request.temperature;
  detail::merge_params(body, request.additional_params);
  return body;
}

std::expected<CompletionResponse, CompletionError> parse_anthropic_response(Json body) {
  if (auto message = detail::error_message(body)) {
    return std::unexpected(CompletionError::provider_error(std::move(*message)));
  }
  const Json* content = array_member(body, "content");
  if (content == nullptr) {
    return std::unexpected(
        CompletionError::unreadable("the response has no `content` list of blocks"));
  }
  CompletionResponse response;
  if (const std::string* id = string_member(body, "id")) response.id = *id;
  for (const Json& block : *content) {
    if (auto part = content_of(block)) response.choice.push_back(std::move(*part));
  }
  if (const Json* usage = detail::object_member(body, "usage")) {
    Usage& u = response.usage;
    u.input_tokens = count_member(*usage, "input_tokens");
    u.output_tokens = count_member(*usage, "output_tokens");
    u.cache_read_input_tokens = count_member(*usage, "cache_read_input_tokens");
    u.cache_creation_input_tokens = count_member(*usage, "cache_creation_input_tokens");
    u.total_tokens = u.input_tokens + u.output_tokens + u.cache_read_input_tokens + u.cache_creation_input_tokens;
  }
  response.raw = std::move(body);
  return response;
}

AnthropicModel::AnthropicModel(AnthropicConfig config, std::shared_ptr<HttpTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

boost::asio::awaitable<std::expected<CompletionResponse, CompletionError>> AnthropicModel::complete(
    CompletionRequest request) {
  std::vector<HttpHeader> headers{{"content-type", "application/json", false},
                                  {"anthropic-version", config_.version, false}};
  if (!config_.api_key.empty()) headers.push_back({"x-api-key", config_.api_key, true});
  co_return co_await detail::post_completion(*transport_, config_.base_url, "/v1/messages", std::move(headers),
                                             anthropic_request_body(config_, request), parse_anthropic_response);
}

}  // namespace corvane::llm
