#include "llm/openrouter.h"

#include <boost/asio/awaitable.hpp>
#include <utility>
#include <vector>

#include "llm/openai_chat.h"
#include "llm/provider_http.h"
#include "llm/wire_parts.h"
#include "util/json_writer.h"

namespace corvane::llm {

namespace {

using detail::array_member;
using detail::object_member;
using detail::string_member;

Json reasoning_details(const AssistantMessage& message) {
  Json out = Json::array();
  for (const auto& part : message.content) {
    const auto* reasoning = std::get_if<Reasoning>(&part);
    if (reasoning == nullptr) continue;
    for (const auto& item : reasoning->items) {
      Json detail;
      switch (item.kind) {
        case ReasoningItem::Kind::Text:
          detail = Json{{"type", "reasoning.text"}, {"text", item.text}};
          if (item.signature && !item.signature->empty()) detail["signature"] = *item.signature;
          break;
        case ReasoningItem::Kind::Summary:
          detail = Json{{"type", "reasoning.summary"}, {"summary", item.text}};
          break;
        case ReasoningItem::Kind::Encrypted:
        case ReasoningItem::Kind::Redacted:
          detail = Json{{"type", "reasoning.encrypted"}, {"data", item.text}};
          break;
      }
      if (reasoning->id) detail["id"] = *reasoning->id;
      out.push_back(std::move(detail));
    }
  }
  return out;
}

// Whether the chat completions body has an assistant entry for `message`
// (one with text or tool calls; see openai_chat.cpp).
bool sends_entry(const AssistantMessage& message) {
  if (!reply_text(message.content).empty()) return true;
  for (const auto& part : message.content) {
    if (std::holds_alternative<ToolCall>(part)) return true;
  }
  return false;
}

std::optional<Reasoning> reasoning_of_detail(const Json& detail) {
  const std::string* type = string_member(detail, "type");
  if (type == nullptr) return std::nullopt;
  Reasoning reasoning;
  if (const std::string* id = string_member(detail, "id")) reasoning.id = *id;
  if (*type == "reasoning.text") {
    const std::string* text = string_member(detail, "text");
    const std::string* signature = string_member(detail, "signature");
    reasoning.items.push_back(ReasoningItem::readable(
        text ? *text : std::string(), signature ? std::optional<std::string>(*signature) : std::nullopt));
  } else if (*type == "reasoning.summary") {
    const std::string* summary = string_member(detail, "summary");
    reasoning.items.push_back({ReasoningItem::Kind::Summary, summary ? *summary : std::string(), std::nullopt});
  } else if (*type == "reasoning.encrypted") {
    const std::string* data = string_member(detail, "data");
    reasoning.items.push_back({ReasoningItem::Kind::Encrypted, data ? *data : std::string(), std::nullopt});
  } else {
    return std::nullopt;
  }
  return reasoning;
}

std::vector<Reasoning> reasoning_of(const Json& message) {
  std::vector<Reasoning> out;
  if (const Json* details = array_member(message, "reasoning_details"); details != nullptr && !details->empty()) {
    for (const Json& detail : *details) {
      if (auto r = reasoning_of_detail(detail)) out.push_back(std::move(*r));
    }
    return out;
  }
  if (const std::string* text = string_member(message, "reasoning"); text != nullptr && !text->empty()) {
    out.push_back(Reasoning{std::nullopt, {ReasoningItem::readable(*text)}});
  }
  return out;
}

}  // namespace

Json openrouter_request_body(const OpenRouterConfig& config, const CompletionRequest& request) {
  Json body = openai_chat_request_body(OpenAiChatConfig{config.base_url, config.api_key, config.model}, request);
  // The chat body holds one assistant entry per assistant message that
  // sends one, in order: pair them up to add the reasoning.
  Json& entries = body["messages"];
  auto entry = entries.begin();
  for (const auto& message : request.messages) {
    const AssistantMessage* assistant = message.as_assistant();
    if (assistant == nullptr || !sends_entry(*assistant)) continue;
    while (entry != entries.end() && (*entry)["role"] != "assistant") ++entry;
    if (entry == entries.end()) break;
    Json details = reasoning_details(*assistant);
    if (!details.empty()) (*entry)["reasoning_details"] = std::move(details);
    ++entry;
  }
  return body;
}

std::expected<CompletionResponse, CompletionError> parse_openrouter_response(Json body) {
  const Json* choices = array_member(body, "choices");
  const Json* first = choices != nullptr && !choices->empty() ? &choices->front() : nullptr;
  if (first != nullptr) {
    if (const Json* error = object_member(*first, "error")) {
      const std::string* message = string_member(*error, "message");
      return std::unexpected(CompletionError::provider_error(message ? *message : util::json::write_compact(*error)));
    }
  }
  std::vector<Reasoning> reasoning;
  if (first != nullptr) {
    if (const Json* message = object_member(*first, "message")) reasoning = reasoning_of(*message);
  }
  auto response = parse_openai_chat_response(std::move(body));
  if (!response) return response;
  response->choice.insert(response->choice.begin(), std::make_move_iterator(reasoning.begin()),
                          std::make_move_iterator(reasoning.end()));
  return response;
}

OpenRouterModel::OpenRouterModel(OpenRouterConfig config, std::shared_ptr<HttpTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

boost::asio::awaitable<std::expected<CompletionResponse, CompletionError>> OpenRouterModel::complete(
    CompletionRequest request) {
  co_return co_await detail::post_completion(*transport_, config_.base_url, "/chat/completions", detail::bearer_json_headers(config_.api_key),
                                             openrouter_request_body(config_, request), parse_openrouter_response);
}

}  // namespace corvane::llm
