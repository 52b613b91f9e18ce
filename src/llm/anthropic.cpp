/*
 * Turns a completion request into an Anthropic Messages API body and reads the reply back into a
 * CompletionResponse. On the way out, messages become lists of pointers to content blocks, which
 * are joined by role and reordered before being written as JSON; the request must outlive those
 * pointers. On the way in, the body is read into wire structs with mostly optional members, and
 * each block is then checked and converted by its type. AnthropicModel joins the two halves in one
 * POST.
 */
#include "llm/anthropic.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <utility>
#include <variant>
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

// One content block to send, pointing into the request.
using Block = std::variant<const Text*, const Image*, const ToolCall*, const ToolResult*, const ReasoningItem*>;

// One message as it will be sent, possibly joined from several messages of the request. The blocks
// are borrowed, not copied, so large image data is not duplicated here.
struct Entry {
  bool user = true;
  std::vector<Block> blocks;
};

void write_cache_control(Out& out, AnthropicCache cache) {
  out.key("cache_control");
  out.begin_object();
  out.key("type");
  out.string("ephemeral");
  // The lifetime is written only for Auto1h; other settings leave `ttl` out and get the service's
  // default.
  if (cache == AnthropicCache::Auto1h) {
    out.key("ttl");
    out.string("1h");
  }
  out.end_object();
}

void write_text_block(Out& out, std::string_view text, std::optional<AnthropicCache> cache = {}) {
  out.begin_object();
  out.key("type");
  out.string("text");
  out.key("text");
  out.string(text);
  if (cache) write_cache_control(out, *cache);
  out.end_object();
}

void write_image_block(Out& out, const Image& image, std::optional<AnthropicCache> cache = {}) {
  out.begin_object();
  out.key("type");
  out.string("image");
  out.key("source");
  out.begin_object();
  out.key("type");
  out.string("base64");
  out.key("media_type");
  out.string(image.media_type);
  out.key("data");
  out.string(image.data);
  out.end_object();
  if (cache) write_cache_control(out, *cache);
  out.end_object();
}

// Writes members into an object that write_block has already opened, and leaves it open. The
// caller closes it after adding the cache marker, if there is one.
void write_tool_result(Out& out, const ToolResult& result) {
  out.key("type");
  out.string("tool_result");
  out.key("tool_use_id");
  out.string(result.id);
  out.key("content");
  // A single text part is sent as a plain string, even an empty one. Other contents become an
  // array of blocks, where empty text is left out because the API refuses empty text blocks.
  if (result.content.size() == 1 && std::holds_alternative<Text>(result.content.front())) {
    out.string(std::get<Text>(result.content.front()).text);
    return;
  }
  out.begin_array();
  for (const auto& part : result.content) {
    if (const auto* text = std::get_if<Text>(&part)) {
      if (!text->text.empty()) write_text_block(out, text->text);
    } else {
      write_image_block(out, std::get<Image>(part));
    }
  }
  out.end_array();
}

// `cache`: the block ends the prefix a cache marker goes after.
void write_block(Out& out, const Block& block, std::optional<AnthropicCache> cache) {
  if (const auto* text = std::get_if<const Text*>(&block)) {
    write_text_block(out, (*text)->text, cache);
    return;
  }
  if (const auto* image = std::get_if<const Image*>(&block)) {
    write_image_block(out, **image, cache);
    return;
  }
  // Text and images were written in full above. The remaining kinds share this object, so the
  // cache marker and the closing brace are handled once at the end.
  out.begin_object();
  if (const auto* call = std::get_if<const ToolCall*>(&block)) {
    out.key("type");
    out.string("tool_use");
    out.key("id");
    out.string((*call)->id);
    out.key("name");
    out.string((*call)->name);
    out.key("input");
    detail::write_arguments_object(out, (*call)->arguments);
  } else if (const auto* result = std::get_if<const ToolResult*>(&block)) {
    write_tool_result(out, **result);
  } else {
    const ReasoningItem& item = *std::get<const ReasoningItem*>(block);
    if (item.kind == ReasoningItem::Kind::Redacted) {
      out.key("type");
      out.string("redacted_thinking");
      out.key("data");
      out.string(item.text);
    } else {
      out.key("type");
      out.string("thinking");
      out.key("thinking");
      out.string(item.text);
      out.key("signature");
      // The dereference relies on assistant_blocks, which lets a readable item through only if it
      // has a non-empty signature. A block built elsewhere would have to keep that rule.
      out.string(*item.signature);
    }
  }
  if (cache) write_cache_control(out, *cache);
  out.end_object();
}

// The pointers lead into `message`, which has to stay alive and unchanged while the blocks are in
// use. A message with only empty text gives an empty list, and entries_of then drops it.
std::vector<Block> user_blocks(const UserMessage& message) {
  std::vector<Block> blocks;
  for (const auto& part : message.content) {
    if (const auto* text = std::get_if<Text>(&part)) {
      if (!text->text.empty()) blocks.emplace_back(text);
    } else if (const auto* image = std::get_if<Image>(&part)) {
      blocks.emplace_back(image);
    } else {
      blocks.emplace_back(&std::get<ToolResult>(part));
    }
  }
  return blocks;
}

std::vector<Block> assistant_blocks(const AssistantMessage& message) {
  std::vector<Block> blocks;
  for (const auto& part : message.content) {
    if (const auto* text = std::get_if<Text>(&part)) {
      if (!text->text.empty()) blocks.emplace_back(text);
    } else if (const auto* call = std::get_if<ToolCall>(&part)) {
      blocks.emplace_back(call);
    } else {
      // Only signed thinking and redacted thinking can be sent back.
      for (const auto& item : std::get<Reasoning>(part).items) {
        const bool signed_text = item.kind == ReasoningItem::Kind::Text && item.signature && !item.signature->empty();
        if (signed_text || item.kind == ReasoningItem::Kind::Redacted) blocks.emplace_back(&item);
      }
    }
  }
  return blocks;
}

// Consecutive messages of one role joined, empty ones left out, tool
// results first in each user message.
std::vector<Entry> entries_of(const std::vector<Message>& messages) {
  std::vector<Entry> out;
  for (const auto& message : messages) {
    const bool user = message.is_user();
    std::vector<Block> blocks = user ? user_blocks(*message.as_user()) : assistant_blocks(*message.as_assistant());
    // Dropped before roles are compared, so the neighbours of an empty message can join. User "a",
    // an assistant message with only unsigned thinking, then user "b" become one user entry with
    // two blocks.
    if (blocks.empty()) continue;
    if (out.empty() || out.back().user != user) out.push_back(Entry{user, {}});
    auto& into = out.back().blocks;
    into.insert(into.end(), blocks.begin(), blocks.end());
  }
  // Done after joining, so results from a later message also move ahead of text from an earlier
  // one. The partition is stable: text, result c1, image, result c2 become c1, c2, text, image.
  // Assistant entries hold no results and keep their order.
  for (auto& entry : out) {
    std::stable_partition(entry.blocks.begin(), entry.blocks.end(),
                          [](const Block& b) { return std::holds_alternative<const ToolResult*>(b); });
  }
  return out;
}

void write_messages(Out& out, const std::vector<Message>& messages, AnthropicCache cache) {
  const std::vector<Entry> entries = entries_of(messages);
  // Only these two settings mark the conversation itself. The system prompt and the tool list are
  // marked for each setting except Off.
  const bool mark_last = cache == AnthropicCache::Auto || cache == AnthropicCache::Auto1h;
  out.begin_array();
  for (std::size_t e = 0; e < entries.size(); ++e) {
    out.begin_object();
    out.key("role");
    out.string(entries[e].user ? "user" : "assistant");
    out.key("content");
    out.begin_array();
    const auto& blocks = entries[e].blocks;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      // True for one block at most: the last block of the last entry. The comparisons add 1 to the
      // index rather than take 1 from the size, which would wrap on an empty list.
      const bool last = mark_last && e + 1 == entries.size() && b + 1 == blocks.size();
      write_block(out, blocks[b], last ? std::optional(cache) : std::nullopt);
    }
    out.end_array();
    out.end_object();
  }
  out.end_array();
}

// ---- Response --------------------------------------------------------------

// A content block of any type; which members a type needs is checked when
// it is turned into a part.
struct WireBlock {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<util::json::Value> input;
  std::optional<std::string> thinking;
  std::optional<std::string> signature;
  std::optional<std::string> data;
};

// The cache counters are optional because a reply may leave them out; they count as 0 when the
// usage is added up.
struct WireUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<std::uint64_t> cache_read_input_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
};

struct WireResponse {
  std::optional<std::string> id;
  std::optional<std::vector<WireBlock>> content;
  std::optional<std::string> stop_reason;
  std::optional<WireUsage> usage;
  std::optional<detail::ErrorField> error;
};

}  // namespace
}  // namespace corvane::llm

namespace corvane::util::json {

// Specialisations have to stand in the namespace of their template, and before the first use that
// would instantiate it. That is why the unnamed namespace is closed here and opened again below,
// and why the block comes before the response that holds a list of them.
template <>
inline constexpr auto kFields<llm::WireBlock> =
    fields("struct ContentBlock", field("type", &llm::WireBlock::type), optional_field("text", &llm::WireBlock::text),
           optional_field("id", &llm::WireBlock::id), optional_field("name", &llm::WireBlock::name),
           optional_field("input", &llm::WireBlock::input), optional_field("thinking", &llm::WireBlock::thinking),
           optional_field("signature", &llm::WireBlock::signature), optional_field("data", &llm::WireBlock::data));
template <>
struct Codec<llm::WireBlock> : Described<llm::WireBlock> {};

template <>
inline constexpr auto kFields<llm::WireUsage> =
    fields("struct Usage", defaulted_field("input_tokens", &llm::WireUsage::input_tokens),
           defaulted_field("output_tokens", &llm::WireUsage::output_tokens),
           optional_field("cache_read_input_tokens", &llm::WireUsage::cache_read_input_tokens),
           optional_field("cache_creation_input_tokens", &llm::WireUsage::cache_creation_input_tokens));
template <>
struct Codec<llm::WireUsage> : Described<llm::WireUsage> {};

// Every member may be missing, so an error reply without content and a normal reply without an
// error can both be read. What must be there is checked in parse_anthropic_response.
template <>
inline constexpr auto kFields<llm::WireResponse> =
    fields("struct MessagesResponse", optional_field("id", &llm::WireResponse::id),
           optional_field("content", &llm::WireResponse::content),
           optional_field("stop_reason", &llm::WireResponse::stop_reason),
           defaulted_field("usage", &llm::WireResponse::usage).with(llm::detail::UsageOrUnknown<llm::WireUsage>{}),
           optional_field("error", &llm::WireResponse::error));
template <>
struct Codec<llm::WireResponse> : Described<llm::WireResponse> {};

}  // namespace corvane::util::json

namespace corvane::llm {

namespace {

// Moves the member out, so each one can be taken only once. For a tool_use block at index 2
// without an id, the message reads "content[2]: a tool_use block needs `id`". `block` is the owner
// of `member` and is read only for its type.
std::expected<std::string, CompletionError> needed(std::optional<std::string>& member, std::size_t index,
                                                   const WireBlock& block, std::string_view key) {
  if (!member) {
    return std::unexpected(CompletionError::unreadable("content[" + std::to_string(index) + "]: a " + block.type +
                                                       " block needs `" + std::string(key) + "`"));
  }
  return std::move(*member);
}

// The part a block gives; nothing for a block of another type.
std::expected<std::optional<AssistantContent>, CompletionError> content_of(WireBlock& block, std::size_t index) {
  using Part = std::optional<AssistantContent>;
  if (block.type == "text") return Part(Text{TRY(needed(block.text, index, block, "text"))});
  if (block.type == "tool_use") {
    ToolCall call;
    call.id = TRY(needed(block.id, index, block, "id"));
    call.name = TRY(needed(block.name, index, block, "name"));
    // The input is kept as compact JSON text. A block without `input` is not an error: the
    // arguments keep their default value.
    if (block.input) call.arguments = detail::compact_text(*block.input);
    return Part(std::move(call));
  }
  if (block.type == "thinking") {
    std::string text = TRY(needed(block.thinking, index, block, "thinking"));
    // A missing signature is accepted here, but such an item is not sent back in later requests,
    // as assistant_blocks keeps only signed text.
    return Part(Reasoning{std::nullopt, {ReasoningItem::readable(std::move(text), std::move(block.signature))}});
  }
  if (block.type == "redacted_thinking") {
    return Part(Reasoning{std::nullopt, {ReasoningItem::redacted(TRY(needed(block.data, index, block, "data")))}});
  }
  // An unknown type gives an empty part, not an error, so a reply with a new kind of block can
  // still be read for the rest.
  return Part();
}

}  // namespace

std::string anthropic_request_body(const AnthropicConfig& config, const CompletionRequest& request) {
  std::string text;
  detail::BodyWriter body(text, request.additional_params);
  const AnthropicCache cache = config.cache;
  body.string_member("model", config.model);
  // The API requires max_tokens, so it is written even if the request sets none, with the
  // configured default in its place.
  body.member("max_tokens", [&](Out& out) { out.number(request.max_tokens.value_or(config.default_max_tokens)); });
  if (!request.preamble.empty()) {
    body.member("system", [&](Out& out) {
      // A cache marker can only sit on a block, so the system prompt becomes an array of one text
      // block when caching is on and stays a plain string otherwise.
      if (cache == AnthropicCache::Off) {
        out.string(request.preamble);
        return;
      }
      out.begin_array();
      write_text_block(out, request.preamble, cache);
      out.end_array();
    });
  }
  body.member("messages", [&](Out& out) { write_messages(out, request.messages, cache); });
  if (!request.tools.empty()) {
    body.member("tools", [&](Out& out) {
      out.begin_array();
      for (std::size_t i = 0; i < request.tools.size(); ++i) {
        const ToolDefinition& tool = request.tools[i];
        out.begin_object();
        out.key("name");
        out.string(tool.name);
        out.key("description");
        out.string(tool.description);
        out.key("input_schema");
        util::json::write_tree(out, tool.parameters);
        // A marker covers everything up to the block that carries it, so one on the last tool is
        // enough for the whole list. With three tools only index 2 gets it.
        if (cache != AnthropicCache::Off && i + 1 == request.tools.size()) write_cache_control(out, cache);
        out.end_object();
      }
      out.end_array();
    });
  }
  if (request.temperature) body.member("temperature", [&](Out& out) { out.number(*request.temperature); });
  body.finish();
  return text;
}

std::expected<CompletionResponse, CompletionError> parse_anthropic_response(std::string body) {
  WireResponse wire = TRY(detail::read_body<WireResponse>(body));
  // Checked before the content, since an error reply has no content list and would otherwise be
  // reported as unreadable, losing the provider's message.
  if (wire.error) return std::unexpected(CompletionError::provider_error(std::move(wire.error->message)));
  if (!wire.content) {
    return std::unexpected(CompletionError::unreadable("the response has no `content` list of blocks"));
  }
  CompletionResponse response;
  response.id = std::move(wire.id);
  for (std::size_t i = 0; i < wire.content->size(); ++i) {
    // The outer result carries a malformed block straight out of the function; the inner optional
    // is empty for a skipped type. The index is the position in the wire list, so it can be higher
    // than the position in `choice`.
    if (auto part = TRY(content_of((*wire.content)[i], i))) response.choice.push_back(std::move(*part));
  }
  // Reported as an error because an empty choice has no tool calls and would look like a finished
  // reply with no text. If some content did arrive before the limit, the cut-off response is
  // returned as it is.
  if (wire.stop_reason == "max_tokens" && response.choice.empty()) {
    return std::unexpected(CompletionError::unusable("the response reached its max_tokens limit before any content"));
  }
  if (wire.usage) {
    Usage& u = response.usage;
    u.input_tokens = wire.usage->input_tokens;
    u.output_tokens = wire.usage->output_tokens;
    u.cache_read_input_tokens = wire.usage->cache_read_input_tokens.value_or(0);
    u.cache_creation_input_tokens = wire.usage->cache_creation_input_tokens.value_or(0);
    // The API counts cached input apart from input_tokens, so all four are added. Input 10, output
    // 5, cache read 100 and cache creation 20 give 135.
    u.total_tokens = u.input_tokens + u.output_tokens + u.cache_read_input_tokens + u.cache_creation_input_tokens;
  }
  // Moved last, once nothing reads the body any more, so the response keeps the reply's text
  // without a copy.
  response.raw = std::move(body);
  return response;
}

AnthropicModel::AnthropicModel(AnthropicConfig config, std::shared_ptr<HttpTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

boost::asio::awaitable<std::expected<CompletionResponse, CompletionError>> AnthropicModel::complete(
    const CompletionRequest& request) {
  std::vector<HttpHeader> headers{{"content-type", "application/json", false},
                                  {"anthropic-version", config_.version, false},
                                  {"x-api-key", config_.api_key, true}};
  // The body is built in full before the request is posted. The parser is passed as a function,
  // which leaves the exchange itself to the shared helper.
  co_return co_await detail::post_completion(*transport_, config_.base_url, "/v1/messages", std::move(headers),
                                             anthropic_request_body(config_, request), parse_anthropic_response);
}

}  // namespace corvane::llm
