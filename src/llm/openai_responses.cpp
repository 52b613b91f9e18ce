/*
 * Turns a completion request into the JSON body posted to /responses and the reply into completion
 * parts. Going out, messages are flattened into one "input" list in which tool results, calls and
 * reasoning are items of their own beside the text messages. Coming back, the body is first read
 * into plain wire structs, bound to their JSON names by the kFields tables, and then checked and
 * moved into the response. Body building and history writing share one message writer, and the
 * address of kEncoding marks the memoized text it yields.
 */
#include "llm/openai_responses.h"

#include <boost/asio/awaitable.hpp>

#include <utility>
#include <vector>

#include "llm/provider_http.h"
#include "llm/tool_definition.h"
#include "llm/wire_parts.h"
#include "llm/wire_read.h"
#include "llm/wire_write.h"

namespace corvane::llm {

namespace {

using util::json::Out;

// ---- Request ---------------------------------------------------------------

void write_input_text(Out& out, std::string_view text) {
  out.begin_object();
  out.key("type");
  out.string("input_text");
  out.key("text");
  out.string(text);
  out.end_object();
}

void write_input_image(Out& out, const Image& image) {
  out.begin_object();
  out.key("type");
  out.string("input_image");
  out.key("image_url");
  out.string(detail::data_url(image));
  out.key("detail");
  out.string("auto");
  out.end_object();
}

// The output has two shapes. A result without images goes out as one string, such as
// "output":"one"; with an image among its parts it becomes a list of input_text and input_image
// parts in their original order.
void write_function_output(Out& out, const ToolResult& result) {
  out.begin_object();
  out.key("type");
  out.string("function_call_output");
  out.key("call_id");
  out.string(result.id);
  out.key("output");
  if (detail::tool_result_images(result).empty()) {
    out.string(tool_result_text(result));
  } else {
    out.begin_array();
    for (const auto& part : result.content) {
      if (const auto* text = std::get_if<Text>(&part)) {
        // Empty texts are dropped here, whereas write_user passes them on.
        if (!text->text.empty()) write_input_text(out, text->text);
      } else {
        // Relies on a result holding nothing but Text and Image; std::get would throw on another
        // kind.
        write_input_image(out, std::get<Image>(part));
      }
    }
    out.end_array();
  }
  out.end_object();
}

// Works in two passes, because a tool result is an item of its own and cannot sit inside a
// message. The results go out first wherever they stood, and the other parts then share one
// message: a text followed by a result for c1 is sent as the output for c1, then the message.
void write_user(Out& out, const UserMessage& message) {
  bool others = false;
  for (const auto& part : message.content) {
    if (const auto* result = std::get_if<ToolResult>(&part)) {
      write_function_output(out, *result);
    } else {
      others = true;
    }
  }
  // A message made of results alone, or one with no parts, stops here; otherwise a user message
  // with an empty content list would follow.
  if (!others) return;
  out.begin_object();
  out.key("type");
  out.string("message");
  out.key("role");
  out.string("user");
  out.key("content");
  out.begin_array();
  for (const auto& part : message.content) {
    // Tool results match neither branch and are passed over, since the first pass wrote them.
    if (const auto* text = std::get_if<Text>(&part)) {
      write_input_text(out, text->text);
    } else if (const auto* image = std::get_if<Image>(&part)) {
      write_input_image(out, *image);
    }
  }
  out.end_array();
  out.end_object();
}

// The provider's reasoning item again; only its own items have an id.
void write_reasoning(Out& out, const Reasoning& reasoning) {
  if (!reasoning.id) return;
  out.begin_object();
  out.key("type");
  out.string("reasoning");
  out.key("id");
  out.string(*reasoning.id);
  // The summary list is written even when it is empty, unlike content below, whose key appears
  // once there is something to put in it. Items are sorted by kind: a Text followed by a Summary
  // still goes out as summary first, then content.
  out.key("summary");
  out.begin_array();
  for (const auto& item : reasoning.items) {
    if (item.kind != ReasoningItem::Kind::Summary) continue;
    out.begin_object();
    out.key("type");
    out.string("summary_text");
    out.key("text");
    out.string(item.text);
    out.end_object();
  }
  out.end_array();
  bool content = false;
  for (const auto& item : reasoning.items) {
    if (item.kind != ReasoningItem::Kind::Text) continue;
    // Opens the list at the first readable item; the flag also tells the code after the loop
    // whether there is a list to close.
    if (!content) {
      out.key("content");
      out.begin_array();
      content = true;
    }
    out.begin_object();
    out.key("type");
    out.string("reasoning_text");
    out.key("text");
    out.string(item.text);
    out.end_object();
  }
  if (content) out.end_array();
  // Another provider's opaque reasoning (Redacted) cannot be read here.
  const ReasoningItem* encrypted = nullptr;
  // The item has room for one encrypted text, so the last one wins if there are several.
  for (const auto& item : reasoning.items) {
    if (item.kind == ReasoningItem::Kind::Encrypted) encrypted = &item;
  }
  if (encrypted != nullptr) {
    out.key("encrypted_content");
    out.string(encrypted->text);
  }
  out.end_object();
}

// Each part becomes its own item, in the order of the message. The order matters: reasoning has to
// stay ahead of the calls it led to. Two texts give two message items, and an empty text or
// reasoning without an id gives none.
void write_assistant(Out& out, const AssistantMessage& message) {
  for (const auto& part : message.content) {
    if (const auto* text = std::get_if<Text>(&part)) {
      if (text->text.empty()) continue;
      out.begin_object();
      out.key("type");
      out.string("message");
      out.key("role");
      out.string("assistant");
      out.key("content");
      out.string(text->text);
      out.end_object();
    } else if (const auto* call = std::get_if<ToolCall>(&part)) {
      out.begin_object();
      out.key("type");
      out.string("function_call");
      // A call has two ids. item_id names the item in the provider's own output and is left out
      // when the call has none; call_id is what the function_call_output repeats to pair a result
      // with its call.
      if (call->item_id) {
        out.key("id");
        out.string(*call->item_id);
      }
      out.key("call_id");
      out.string(call->id);
      out.key("name");
      out.string(call->name);
      out.key("arguments");
      // Sent as a JSON string and not as a nested object, so text that is not valid JSON still
      // fits.
      out.string(call->arguments);
      out.end_object();
    } else {
      write_reasoning(out, std::get<Reasoning>(part));
    }
  }
}

// ---- Response --------------------------------------------------------------

struct PartWire {
  // Serves content and summary parts alike. With all members optional, a part of an unfamiliar
  // type can still be read and then passed over.
  std::optional<std::string> type;
  std::optional<std::string> text;
  std::optional<std::string> refusal;
};

// One struct for all item kinds, with the members of messages, calls and reasoning side by side.
// The type is the one required member, and it decides which of the others the parser looks at.
struct ItemWire {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> call_id;
  std::optional<std::string> name;
  std::optional<detail::ArgumentsText> arguments;
  std::optional<std::vector<PartWire>> content;
  std::optional<std::vector<PartWire>> summary;
  std::optional<std::string> encrypted_content;
};

struct DetailsWire {
  std::optional<std::uint64_t> cached_tokens;
};

// Counts the server leaves out stay 0, and the parser takes a total of 0 as not given.
struct UsageWire {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::optional<DetailsWire> input_tokens_details;
};

struct IncompleteWire {
  std::optional<std::string> reason;
};

// output is optional so that its absence can be reported after the error and status checks, which
// say more about a reply that went wrong.
struct ResponseWire {
  std::optional<std::string> id;
  std::optional<std::string> status;
  std::optional<std::vector<ItemWire>> output;
  std::optional<UsageWire> usage;
  std::optional<detail::ErrorField> error;
  std::optional<IncompleteWire> incomplete_details;
};

}  // namespace
}  // namespace corvane::llm

namespace corvane::util::json {

using namespace corvane::llm;

// These specializations must stand in the namespace of their templates, which is why corvane::llm
// is closed and opened again around them. The leading string is the type's name for error
// messages. Nested types come before the types that hold them, because a specialization has to be
// declared before its first use would instantiate the general template.
template <>
inline constexpr auto kFields<PartWire> = fields("struct ContentPart", optional_field("type", &PartWire::type),
                                                 optional_field("text", &PartWire::text),
                                                 optional_field("refusal", &PartWire::refusal));
template <>
struct Codec<PartWire> : Described<PartWire> {};

template <>
inline constexpr auto kFields<ItemWire> = fields(
    "struct OutputItem", field("type", &ItemWire::type), optional_field("id", &ItemWire::id),
    optional_field("call_id", &ItemWire::call_id), optional_field("name", &ItemWire::name),
    optional_field("arguments", &ItemWire::arguments), optional_field("content", &ItemWire::content),
    optional_field("summary", &ItemWire::summary), optional_field("encrypted_content", &ItemWire::encrypted_content));
template <>
struct Codec<ItemWire> : Described<ItemWire> {};

template <>
inline constexpr auto kFields<DetailsWire> = fields("struct InputTokensDetails",
                                                    optional_field("cached_tokens", &DetailsWire::cached_tokens));
template <>
struct Codec<DetailsWire> : Described<DetailsWire> {};

template <>
inline constexpr auto kFields<UsageWire> = fields("struct Usage",
                                                  defaulted_field("input_tokens", &UsageWire::input_tokens),
                                                  defaulted_field("output_tokens", &UsageWire::output_tokens),
                                                  defaulted_field("total_tokens", &UsageWire::total_tokens),
                                                  optional_field("input_tokens_details",
                                                                 &UsageWire::input_tokens_details));
template <>
struct Codec<UsageWire> : Described<UsageWire> {};

template <>
inline constexpr auto kFields<IncompleteWire> = fields("struct IncompleteDetails",
                                                       optional_field("reason", &IncompleteWire::reason));
template <>
struct Codec<IncompleteWire> : Described<IncompleteWire> {};

// usage has a reader of its own, UsageOrUnknown. The parser copies counts just when the field is
// filled, so otherwise the response keeps its default usage.
template <>
inline constexpr auto kFields<ResponseWire> =
    fields("struct Response", optional_field("id", &ResponseWire::id), optional_field("status", &ResponseWire::status),
           optional_field("output", &ResponseWire::output),
           defaulted_field("usage", &ResponseWire::usage).with(llm::detail::UsageOrUnknown<UsageWire>{}),
           optional_field("error", &ResponseWire::error),
           optional_field("incomplete_details", &ResponseWire::incomplete_details));
template <>
struct Codec<ResponseWire> : Described<ResponseWire> {};

}  // namespace corvane::util::json

namespace corvane::llm {

namespace {

// The part's type selects the member to read, and a part of another type, or with no type, leaves
// the pointer null and is skipped. Each non-empty text becomes its own Text: output_text "a",
// output_text "" and refusal "no" give "a" and "no". The strings are moved out, so the item is
// used up.
void add_message_text(std::vector<AssistantContent>& out, ItemWire& item) {
  if (!item.content) return;
  for (PartWire& part : *item.content) {
    std::optional<std::string>* text = nullptr;
    if (part.type == "output_text") text = &part.text;
    if (part.type == "refusal") text = &part.refusal;
    if (text != nullptr && *text && !(*text)->empty()) out.emplace_back(Text{std::move(**text)});
  }
}

// The counterpart of write_reasoning, again using up the item. Parts are stored as summaries, then
// readable texts, then the encrypted text; the writer picks them by kind, so a later request can
// rebuild the same lists.
Reasoning reasoning_of(ItemWire& item) {
  Reasoning reasoning;
  reasoning.id = std::move(item.id);
  if (item.summary) {
    for (PartWire& part : *item.summary) {
      if (!part.text) continue;
      ReasoningItem summary;
      summary.kind = ReasoningItem::Kind::Summary;
      summary.text = std::move(*part.text);
      reasoning.items.push_back(std::move(summary));
    }
  }
  if (item.content) {
    for (PartWire& part : *item.content) {
      if (part.text) reasoning.items.push_back(ReasoningItem::readable(std::move(*part.text)));
    }
  }
  if (item.encrypted_content) {
    ReasoningItem encrypted;
    encrypted.kind = ReasoningItem::Kind::Encrypted;
    encrypted.text = std::move(*item.encrypted_content);
    reasoning.items.push_back(std::move(encrypted));
  }
  return reasoning;
}

// What the memos of messages keep this client's text under.
constexpr char kEncoding = 0;

// Takes the message alone, with no config or request, because its output is memoized per message.
// Output that depended on anything else could be replayed from the memo after that had changed. A
// message that is not from the user must be an assistant message, as the pointer is not checked.
void write_message(Out& out, const Message& message) {
  if (const auto* user = message.as_user()) {
    write_user(out, *user);
  } else {
    write_assistant(out, *message.as_assistant());
  }
}

}  // namespace

namespace {

// Shared by the string builder and the posted body, so both hold the same members. The preamble
// goes into "instructions" and not into the input list, and finish() has to come after the last
// member.
void write_body(detail::BodyWriter& body, const OpenAiResponsesConfig& config, const CompletionRequest& request) {
  body.string_member("model", config.model);
  if (!request.preamble.empty()) body.string_member("instructions", request.preamble);
  body.member("input", [&](Out& out) {
    out.begin_array();
    for (const auto& message : request.messages) {
      // A message may add several elements to the array or none: two results and a text add three,
      // reasoning without an id adds nothing. The callback writes to the Out it is handed, which
      // need not be the outer one.
      detail::write_memoized(out, message, &kEncoding, [&](Out& into) { write_message(into, message); });
    }
    out.end_array();
  });
  // Without tools the member is left out altogether, not sent as an empty list.
  if (!request.tools.empty()) {
    body.member("tools", [&](Out& out) {
      out.begin_array();
      for (const auto& tool : request.tools) {
        out.begin_object();
        out.key("type");
        out.string("function");
        out.key("name");
        out.string(tool.name);
        out.key("description");
        out.string(tool.description);
        out.key("parameters");
        util::json::write_tree(out, tool.parameters);
        // strict mode would demand schemas our tools do not promise
        out.key("strict");
        out.boolean(false);
        out.end_object();
      }
      out.end_array();
    });
  }
  // Tests whether a limit is set, not its value, so a limit of 0 is still sent.
  if (request.max_tokens) body.member("max_output_tokens", [&](Out& out) { out.number(*request.max_tokens); });
  if (request.temperature) body.member("temperature", [&](Out& out) { out.number(*request.temperature); });
  body.finish();
}

}  // namespace

std::string openai_responses_request_body(const OpenAiResponsesConfig& config, const CompletionRequest& request) {
  std::string text;
  // Comes before the writer is built, so that text already has its room when the writer starts to
  // fill it.
  detail::reserve_for_memos(text, request.messages, &kEncoding);
  detail::BodyWriter body(text, request.additional_params);
  write_body(body, config, request);
  return text;
}

// The checks run from the most telling to the least. A reply with status "failed" and an error
// object reports that object's message; the generic "the response failed" is left for one without
// it. A body that cannot be read returns early through TRY.
std::expected<CompletionResponse, CompletionError> parse_openai_responses_response(std::string body) {
  ResponseWire wire = TRY(detail::read_body<ResponseWire>(body));
  if (wire.error) return std::unexpected(CompletionError::provider_error(std::move(wire.error->message)));
  if (wire.status == "failed") return std::unexpected(CompletionError::provider_error("the response failed"));
  if (wire.status == "incomplete") {
    // For example, a reason of "max_output_tokens" gives "the response is incomplete
    // (max_output_tokens)". Output that did arrive is given up with it.
    const std::string reason = wire.incomplete_details && wire.incomplete_details->reason
                                   ? *wire.incomplete_details->reason
                                   : "no reason given";
    return std::unexpected(CompletionError::unusable("the response is incomplete (" + reason + ")"));
  }
  // Only a missing list is an error; an empty one gives a successful response with no parts.
  if (!wire.output) return std::unexpected(CompletionError::unreadable("the response has no `output` list"));
  CompletionResponse response;
  response.id = std::move(wire.id);
  // Items of types not named below are skipped without an error.
  for (ItemWire& item : *wire.output) {
    if (item.type == "message") {
      add_message_text(response.choice, item);
    } else if (item.type == "function_call") {
      ToolCall call;
      // A missing call_id becomes "" for now and is dealt with after the loop. Missing arguments
      // become "{}", while arguments that are present but empty stay empty.
      call.id = item.call_id.value_or("");
      call.item_id = std::move(item.id);
      call.name = item.name.value_or("");
      call.arguments = item.arguments ? std::move(item.arguments->text) : std::string("{}");
      response.choice.emplace_back(std::move(call));
    } else if (item.type == "reasoning") {
      // Kept even without readable content: a later request must carry it
      // back ahead of the calls it led to.
      response.choice.emplace_back(reasoning_of(item));
    }
  }
  // Runs once all items are in, because a made-up id must not equal the id of a later call either.
  detail::assign_missing_ids(response.choice);
  if (wire.usage) {
    Usage& u = response.usage;
    u.input_tokens = wire.usage->input_tokens;
    u.output_tokens = wire.usage->output_tokens;
    u.total_tokens = wire.usage->total_tokens;
    // With 11 input and 4 output tokens and no total, the total becomes 15.
    if (u.total_tokens == 0) u.total_tokens = u.input_tokens + u.output_tokens;
    if (wire.usage->input_tokens_details) {
      u.cache_read_input_tokens = wire.usage->input_tokens_details->cached_tokens.value_or(0);
    }
  }
  // Moved last, when nothing reads the body any more; the wire structs hold their own strings.
  response.raw = std::move(body);
  return response;
}

OpenAiResponsesModel::OpenAiResponsesModel(OpenAiResponsesConfig config, std::shared_ptr<HttpTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

// A coroutine that keeps references to the request and to this model's config and transport, so
// the request and the model must both live until it has finished. The parser is passed along to
// turn the reply into the result.
boost::asio::awaitable<std::expected<CompletionResponse, CompletionError>> OpenAiResponsesModel::complete(
    const CompletionRequest& request) {
  co_return co_await detail::post_completion(
      *transport_, config_.base_url, "/responses", detail::bearer_json_headers(config_.api_key),
      detail::gathered_body(request.messages, request.additional_params,
                            [&](detail::BodyWriter& body) { write_body(body, config_, request); }),
      parse_openai_responses_response);
}

// Uses the same message writer as the request body, so history written ahead of time has the form
// of the items in "input".
bool OpenAiResponsesModel::write_history(std::span<const Message> history, std::string& items) const {
  return detail::write_history_items(history, items, write_message);
}

// The address is the identity and the value behind it is not used; it is the same key the request
// body passes for its memos.
const void* OpenAiResponsesModel::history_encoding() const { return &kEncoding; }

}  // namespace corvane::llm
