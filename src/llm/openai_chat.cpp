#include "llm/openai_chat.h"

#include <boost/asio/awaitable.hpp>

#include <utility>
#include <vector>

#include "llm/chat_completion.h"
#include "llm/provider_http.h"
#include "llm/wire_parts.h"
#include "llm/wire_read.h"
#include "llm/wire_write.h"

namespace corvane::llm {

namespace {

using util::json::Out;

// ---- Request ---------------------------------------------------------------

void write_user(Out& out, const UserMessage& message) {
  for (const auto& part : message.content) {
    const auto* result = std::get_if<ToolResult>(&part);
    if (result == nullptr) continue;
    out.begin_object();
    out.key("role");
    out.string("tool");
    out.key("tool_call_id");
    out.string(result->id);
    out.key("content");
    out.string(tool_result_text(*result));
    out.end_object();
  }
  std::vector<const UserContent*> parts;
  for (const auto& part : message.content) {
    if (!std::holds_alternative<ToolResult>(part)) parts.push_back(&part);
  }
  if (parts.empty()) return;
  out.begin_object();
  out.key("role");
  out.string("user");
  out.key("content");
  if (parts.size() == 1 && std::holds_alternative<Text>(*parts.front())) {
    out.string(std::get<Text>(*parts.front()).text);
  } else {
    out.begin_array();
    for (const UserContent* part : parts) {
      out.begin_object();
      if (const auto* text = std::get_if<Text>(part)) {
        out.key("type");
        out.string("text");
        out.key("text");
        out.string(text->text);
      } else {
        out.key("type");
        out.string("image_url");
        out.key("image_url");
        out.begin_object();
        out.key("url");
        out.string(detail::data_url(std::get<Image>(*part)));
        out.end_object();
      }
      out.end_object();
    }
    out.end_array();
  }
  out.end_object();
}

void write_assistant(Out& out, const AssistantMessage& message, const detail::AssistantExtra& extra) {
  const std::string text = reply_text(message.content);
  std::vector<const ToolCall*> calls;
  for (const auto& part : message.content) {
    if (const auto* call = std::get_if<ToolCall>(&part)) calls.push_back(call);
  }
  if (text.empty() && calls.empty()) return;
  out.begin_object();
  out.key("role");
  out.string("assistant");
  out.key("content");
  detail::string_or_null(out, text);
  if (!calls.empty()) {
    out.key("tool_calls");
    out.begin_array();
    for (const ToolCall* call : calls) {
      out.begin_object();
      out.key("id");
      out.string(call->id);
      out.key("type");
      out.string("function");
      out.key("function");
      out.begin_object();
      out.key("name");
      out.string(call->name);
      out.key("arguments");
      out.string(call->arguments);
      out.end_object();
      out.end_object();
    }
    out.end_array();
  }
  if (extra) extra(out, message);
  out.end_object();
}

// ---- Response --------------------------------------------------------------

// The message content: a text, null, or a list of parts whose texts join
// with line feeds.
struct ContentText {
  std::string text;
};

struct ContentPart {
  std::optional<std::string> type;
  std::optional<std::string> text;
};

// One of OpenRouter's reasoning details: the entry as it came, and what
// the program reads of it.
struct DetailWire {
  util::json::Value original;
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> text;
  std::optional<std::string> signature;
  std::optional<std::string> summary;
  std::optional<std::string> data;
};

struct MessageWire {
  std::optional<ContentText> content;
  std::optional<std::string> refusal;
  std::optional<std::vector<detail::FunctionCallWire>> tool_calls;
  std::optional<std::string> reasoning;
  std::optional<std::vector<DetailWire>> reasoning_details;
};

struct ChoiceWire {
  std::optional<MessageWire> message;
  std::optional<std::string> finish_reason;
  std::optional<detail::ErrorField> error;
};

struct DetailsWire {
  std::optional<std::uint64_t> cached_tokens;
};

struct UsageWire {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::optional<DetailsWire> prompt_tokens_details;
};

struct ResponseWire {
  std::optional<std::string> id;
  std::optional<std::vector<ChoiceWire>> choices;
  std::optional<UsageWire> usage;
  std::optional<detail::ErrorField> error;
};

}  // namespace
}  // namespace corvane::llm

namespace corvane::util::json {

using namespace corvane::llm;

template <>
inline constexpr auto kFields<ContentPart> = fields("struct ContentPart", optional_field("type", &ContentPart::type),
                                                    optional_field("text", &ContentPart::text));
template <>
struct Codec<ContentPart> : Described<ContentPart> {};

template <>
struct Codec<ContentText> {
  static Result<ContentText> read(Reader& r) {
    if (TRY(r.peek()) != Kind::Array) return ContentText{TRY(r.string("a string or a list of content parts"))};
    ContentText out;
    for (const ContentPart& part : TRY(json::read<std::vector<ContentPart>>(r))) {
      if (!part.text) continue;
      if (!out.text.empty()) out.text += '\n';
      out.text += *part.text;
    }
    return out;
  }
};

template <>
inline constexpr auto kFields<DetailWire> = fields("struct ReasoningDetail", field("type", &DetailWire::type),
                                                   optional_field("id", &DetailWire::id),
                                                   optional_field("text", &DetailWire::text),
                                                   optional_field("signature", &DetailWire::signature),
                                                   optional_field("summary", &DetailWire::summary),
                                                   optional_field("data", &DetailWire::data));

// The entry is kept whole, then read again for its fields.
template <>
struct Codec<DetailWire> {
  static Result<DetailWire> read(Reader& r) {
    Value original = TRY(r.value());
    ValueReader fields(original);
    auto detail = read_record(fields, kFields<DetailWire>);
    if (!detail) return std::unexpected(r.locate(std::move(detail).error()));
    detail->original = std::move(original);
    return std::move(*detail);
  }
};

template <>
inline constexpr auto kFields<MessageWire> = fields("struct Message", optional_field("content", &MessageWire::content),
                                                    optional_field("refusal", &MessageWire::refusal),
                                                    optional_field("tool_calls", &MessageWire::tool_calls),
                                                    optional_field("reasoning", &MessageWire::reasoning),
                                                    optional_field("reasoning_details",
                                                                   &MessageWire::reasoning_details));
template <>
struct Codec<MessageWire> : Described<MessageWire> {};

template <>
inline constexpr auto kFields<ChoiceWire> = fields("struct Choice", optional_field("message", &ChoiceWire::message),
                                                   optional_field("finish_reason", &ChoiceWire::finish_reason),
                                                   optional_field("error", &ChoiceWire::error));
template <>
struct Codec<ChoiceWire> : Described<ChoiceWire> {};

template <>
inline constexpr auto kFields<DetailsWire> = fields("struct PromptTokensDetails",
                                                    optional_field("cached_tokens", &DetailsWire::cached_tokens));
template <>
struct Codec<DetailsWire> : Described<DetailsWire> {};

template <>
inline constexpr auto kFields<UsageWire> = fields("struct Usage",
                                                  defaulted_field("prompt_tokens", &UsageWire::prompt_tokens),
                                                  defaulted_field("completion_tokens", &UsageWire::completion_tokens),
                                                  defaulted_field("total_tokens", &UsageWire::total_tokens),
                                                  optional_field("prompt_tokens_details",
                                                                 &UsageWire::prompt_tokens_details));
template <>
struct Codec<UsageWire> : Described<UsageWire> {};

template <>
inline constexpr auto kFields<ResponseWire> = fields(
    "struct ChatCompletion", optional_field("id", &ResponseWire::id), optional_field("choices", &ResponseWire::choices),
    defaulted_field("usage", &ResponseWire::usage).with(llm::detail::UsageOrUnknown<UsageWire>{}),
    optional_field("error", &ResponseWire::error));
template <>
struct Codec<ResponseWire> : Described<ResponseWire> {};

}  // namespace corvane::util::json

namespace corvane::llm {

namespace {

std::optional<Reasoning> reasoning_of(DetailWire& detail) {
  ReasoningItem item;
  if (detail.type == "reasoning.text") {
    item = ReasoningItem::readable(detail.text.value_or(""), std::move(detail.signature));
  } else if (detail.type == "reasoning.summary") {
    item.kind = ReasoningItem::Kind::Summary;
    item.text = detail.summary.value_or("");
  } else if (detail.type == "reasoning.encrypted") {
    item.kind = ReasoningItem::Kind::Encrypted;
    item.text = detail.data.value_or("");
  } else {
    return std::nullopt;
  }
  item.original = std::move(detail.original);
  return Reasoning{std::move(detail.id), {std::move(item)}};
}

std::vector<Reasoning> reasoning_of(MessageWire& message) {
  std::vector<Reasoning> out;
  if (message.reasoning_details && !message.reasoning_details->empty()) {
    for (DetailWire& detail : *message.reasoning_details) {
      if (auto r = reasoning_of(detail)) out.push_back(std::move(*r));
    }
    return out;
  }
  if (message.reasoning && !message.reasoning->empty()) {
    out.push_back(Reasoning{std::nullopt, {ReasoningItem::readable(std::move(*message.reasoning))}});
  }
  return out;
}

void write_message(Out& out, const Message& message, const detail::AssistantExtra& extra) {
  if (const auto* user = message.as_user()) {
    write_user(out, *user);
  } else {
    write_assistant(out, *message.as_assistant(), extra);
  }
}

// What the memos of messages keep this client's text under.
constexpr char kEncoding = 0;

}  // namespace

namespace detail {

bool write_chat_history(std::span<const Message> history, std::string& items, const AssistantExtra& extra) {
  return write_history_items(history, items,
                             [&](Out& out, const Message& message) { write_message(out, message, extra); });
}

namespace {

void write_chat_body(BodyWriter& body, std::string_view model, const CompletionRequest& request, const void* encoding,
                     const AssistantExtra& extra) {
  body.string_member("model", model);
  body.member("messages", [&](Out& out) {
    out.begin_array();
    if (!request.preamble.empty()) detail::write_system_message(out, request.preamble);
    for (const auto& message : request.messages) {
      detail::write_memoized(out, message, encoding, [&](Out& into) { write_message(into, message, extra); });
    }
    out.end_array();
  });
  if (!request.tools.empty()) {
    body.member("tools", [&](Out& out) { detail::write_function_tools(out, request.tools); });
  }
  if (request.max_tokens) body.member("max_tokens", [&](Out& out) { out.number(*request.max_tokens); });
  if (request.temperature) body.member("temperature", [&](Out& out) { out.number(*request.temperature); });
  body.finish();
}

}  // namespace

std::string chat_request_body(std::string_view model, const CompletionRequest& request, const void* encoding,
                              const AssistantExtra& extra) {
  std::string text;
  reserve_for_memos(text, request.messages, encoding);
  BodyWriter body(text, request.additional_params);
  write_chat_body(body, model, request, encoding, extra);
  return text;
}

std::shared_ptr<const net::GatheredBody> chat_request_pieces(std::string_view model, const CompletionRequest& request,
                                                             const void* encoding, const AssistantExtra& extra) {
  return gathered_body(request.messages, request.additional_params,
                       [&](BodyWriter& body) { write_chat_body(body, model, request, encoding, extra); });
}

std::expected<ChatReading, CompletionError> read_chat_response(std::string body) {
  ResponseWire wire = TRY(read_body<ResponseWire>(body));
  if (wire.error) return std::unexpected(CompletionError::provider_error(std::move(wire.error->message)));
  if (!wire.choices) return std::unexpected(CompletionError::unreadable("the response has no `choices` list"));
  if (wire.choices->empty()) return std::unexpected(CompletionError::unusable("the response holds no message"));
  ChoiceWire& choice = wire.choices->front();
  if (choice.error) return std::unexpected(CompletionError::provider_error(std::move(choice.error->message)));
  if (!choice.message) return std::unexpected(CompletionError::unusable("the response holds no message"));
  MessageWire& message = *choice.message;

  ChatReading reading;
  reading.reasoning = reasoning_of(message);
  CompletionResponse& response = reading.response;
  response.id = std::move(wire.id);
  std::string text = message.content ? std::move(message.content->text) : std::string();
  if (text.empty() && message.refusal) text = std::move(*message.refusal);
  if (!text.empty()) response.choice.emplace_back(Text{std::move(text)});
  if (message.tool_calls) detail::add_function_calls(response.choice, *message.tool_calls);
  assign_missing_ids(response.choice);
  if (choice.finish_reason == "length" && response.choice.empty() && reading.reasoning.empty()) {
    return std::unexpected(CompletionError::unusable("the response reached its max_tokens limit before any content"));
  }
  if (wire.usage) {
    Usage& u = response.usage;
    u.input_tokens = wire.usage->prompt_tokens;
    u.output_tokens = wire.usage->completion_tokens;
    u.total_tokens = wire.usage->total_tokens;
    if (u.total_tokens == 0) u.total_tokens = u.input_tokens + u.output_tokens;
    if (wire.usage->prompt_tokens_details) {
      u.cache_read_input_tokens = wire.usage->prompt_tokens_details->cached_tokens.value_or(0);
    }
  }
  response.raw = std::move(body);
  return reading;
}

}  // namespace detail

std::string openai_chat_request_body(const OpenAiChatConfig& config, const CompletionRequest& request) {
  return detail::chat_request_body(config.model, request, &kEncoding);
}

std::expected<CompletionResponse, CompletionError> parse_openai_chat_response(std::string body) {
  auto reading = TRY(detail::read_chat_response(std::move(body)));
  return std::move(reading.response);
}

OpenAiChatModel::OpenAiChatModel(OpenAiChatConfig config, std::shared_ptr<HttpTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

boost::asio::awaitable<std::expected<CompletionResponse, CompletionError>> OpenAiChatModel::complete(
    const CompletionRequest& request) {
  co_return co_await detail::post_completion(
      *transport_, config_.base_url, "/chat/completions", detail::bearer_json_headers(config_.api_key),
      detail::chat_request_pieces(config_.model, request, &kEncoding), parse_openai_chat_response);
}

bool OpenAiChatModel::write_history(std::span<const Message> history, std::string& items) const {
  return detail::write_chat_history(history, items);
}

const void* OpenAiChatModel::history_encoding() const { return &kEncoding; }

}  // namespace corvane::llm
