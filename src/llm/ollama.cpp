#include "llm/ollama.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <utility>
#include <vector>

#include "llm/provider_http.h"
#include "llm/wire_parts.h"
#include "llm/wire_read.h"
#include "llm/wire_write.h"

namespace corvane::llm {

namespace {

using util::json::Out;

void append_line(std::string& out, const std::string& piece) {
  if (!out.empty()) out += '\n';
  out += piece;
}

void write_images(Out& out, const std::vector<const Image*>& images) {
  out.key("images");
  out.begin_array();
  for (const Image* image : images) out.string(image->data);
  out.end_array();
}

// `names` maps the call ids seen so far to their tool names.
void write_user(Out& out, const UserMessage& message, const std::map<std::string, std::string>& names) {
  for (const auto& part : message.content) {
    const auto* result = std::get_if<ToolResult>(&part);
    if (result == nullptr) continue;
    out.begin_object();
    out.key("role");
    out.string("tool");
    out.key("content");
    out.string(tool_result_text(*result));
    if (auto it = names.find(result->id); it != names.end()) {
      out.key("tool_name");
      out.string(it->second);
    }
    std::vector<const Image*> images;
    for (const auto& p : result->content) {
      if (const auto* image = std::get_if<Image>(&p)) images.push_back(image);
    }
    if (!images.empty()) write_images(out, images);
    out.end_object();
  }
  std::string text;
  bool any_text = false;
  std::vector<const Image*> images;
  for (const auto& part : message.content) {
    if (const auto* t = std::get_if<Text>(&part)) {
      append_line(text, t->text);
      any_text = true;
    } else if (const auto* image = std::get_if<Image>(&part)) {
      images.push_back(image);
    }
  }
  if (!any_text && images.empty()) return;
  out.begin_object();
  out.key("role");
  out.string("user");
  out.key("content");
  out.string(text);
  if (!images.empty()) write_images(out, images);
  out.end_object();
}

void write_assistant(Out& out, const AssistantMessage& message, std::map<std::string, std::string>& names) {
  std::string thinking;
  std::vector<const ToolCall*> calls;
  for (const auto& part : message.content) {
    if (const auto* call = std::get_if<ToolCall>(&part)) {
      names[call->id] = call->name;
      calls.push_back(call);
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
  out.begin_object();
  out.key("role");
  out.string("assistant");
  out.key("content");
  out.string(text);
  if (!thinking.empty()) {
    out.key("thinking");
    out.string(thinking);
  }
  if (!calls.empty()) {
    out.key("tool_calls");
    out.begin_array();
    for (const ToolCall* call : calls) {
      out.begin_object();
      out.key("function");
      out.begin_object();
      out.key("name");
      out.string(call->name);
      out.key("arguments");
      detail::write_arguments_object(out, call->arguments);
      out.end_object();
      out.end_object();
    }
    out.end_array();
  }
  out.end_object();
}

// ---- Response --------------------------------------------------------------

struct MessageWire {
  std::optional<std::string> content;
  std::optional<std::string> thinking;
  std::optional<std::vector<detail::FunctionCallWire>> tool_calls;
};

struct ResponseWire {
  std::optional<MessageWire> message;
  std::optional<std::string> done_reason;
  detail::TokenCount prompt_eval_count;
  detail::TokenCount eval_count;
  std::optional<detail::ErrorField> error;
};

}  // namespace
}  // namespace corvane::llm

namespace corvane::util::json {

using namespace corvane::llm;

template <>
inline constexpr auto kFields<MessageWire> = fields("struct Message", optional_field("content", &MessageWire::content),
                                                    optional_field("thinking", &MessageWire::thinking),
                                                    optional_field("tool_calls", &MessageWire::tool_calls));
template <>
struct Codec<MessageWire> : Described<MessageWire> {};

template <>
inline constexpr auto kFields<ResponseWire> =
    fields("struct ChatResponse", optional_field("message", &ResponseWire::message),
           optional_field("done_reason", &ResponseWire::done_reason),
           defaulted_field("prompt_eval_count", &ResponseWire::prompt_eval_count),
           defaulted_field("eval_count", &ResponseWire::eval_count), optional_field("error", &ResponseWire::error));
template <>
struct Codec<ResponseWire> : Described<ResponseWire> {};

}  // namespace corvane::util::json

namespace corvane::llm {

std::string ollama_request_body(const OllamaConfig& config, const CompletionRequest& request) {
  std::string text;
  detail::BodyWriter body(text, request.additional_params);
  body.string_member("model", config.model);
  body.member("messages", [&](Out& out) {
    out.begin_array();
    if (!request.preamble.empty()) detail::write_system_message(out, request.preamble);
    std::map<std::string, std::string> names;
    for (const auto& message : request.messages) {
      if (const auto* user = message.as_user()) {
        write_user(out, *user, names);
      } else {
        write_assistant(out, *message.as_assistant(), names);
      }
    }
    out.end_array();
  });
  body.member("stream", [](Out& out) { out.boolean(false); });
  if (!request.tools.empty()) {
    body.member("tools", [&](Out& out) { detail::write_function_tools(out, request.tools); });
  }
  if (request.temperature || request.max_tokens) {
    body.member("options", [&](Out& out) {
      out.begin_object();
      if (request.temperature) {
        out.key("temperature");
        out.number(*request.temperature);
      }
      if (request.max_tokens) {
        out.key("num_predict");
        out.number(*request.max_tokens);
      }
      out.end_object();
    });
  }
  body.finish();
  return text;
}

std::expected<CompletionResponse, CompletionError> parse_ollama_response(std::string body) {
  ResponseWire wire = TRY(detail::read_body<ResponseWire>(body));
  if (wire.error) return std::unexpected(CompletionError::provider_error(std::move(wire.error->message)));
  if (!wire.message) return std::unexpected(CompletionError::unreadable("the response has no `message`"));
  MessageWire& message = *wire.message;
  CompletionResponse response;
  if (message.thinking && !message.thinking->empty()) {
    response.choice.emplace_back(Reasoning{std::nullopt, {ReasoningItem::readable(std::move(*message.thinking))}});
  }
  if (message.content && !message.content->empty()) response.choice.emplace_back(Text{std::move(*message.content)});
  if (message.tool_calls) detail::add_function_calls(response.choice, *message.tool_calls);
  detail::assign_missing_ids(response.choice);
  if (wire.done_reason == "length" && response.choice.empty()) {
    return std::unexpected(CompletionError::unusable("the response reached its max_tokens limit before any content"));
  }
  // One unreadable count makes the pair unknown: half a usage would mislead.
  if (!wire.prompt_eval_count.unreadable && !wire.eval_count.unreadable) {
    Usage& u = response.usage;
    u.input_tokens = wire.prompt_eval_count.value;
    u.output_tokens = wire.eval_count.value;
    u.total_tokens = u.input_tokens + u.output_tokens;
  }
  response.raw = std::move(body);
  return response;
}

OllamaModel::OllamaModel(OllamaConfig config, std::shared_ptr<HttpTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

boost::asio::awaitable<std::expected<CompletionResponse, CompletionError>> OllamaModel::complete(
    const CompletionRequest& request) {
  std::vector<HttpHeader> headers{{"content-type", "application/json", false}};
  co_return co_await detail::post_completion(*transport_, config_.base_url, "/api/chat", std::move(headers),
                                             ollama_request_body(config_, request), parse_ollama_response);
}

}  // namespace corvane::llm
