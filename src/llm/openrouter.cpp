/*
 * Writes reasoning into chat completion requests and puts it at the front of parsed replies,
 * leaving the rest of the format to the shared chat code in `detail`. The request body, complete()
 * and write_history() hand that code the same write_reasoning_details hook, so reasoning is
 * written alike on all three paths. No mutable state is shared between them.
 */
#include "llm/openrouter.h"

#include <boost/asio/awaitable.hpp>

#include <utility>
#include <vector>

#include "llm/chat_completion.h"
#include "llm/provider_http.h"
#include "llm/wire_parts.h"
#include "util/expected.h"
#include "util/json/tree_writer.h"

namespace corvane::llm {

namespace {

using util::json::Out;

// An item that kept its original detail is written from that tree alone; kind, text, signature and
// `id` are not consulted.
void write_detail(Out& out, const ReasoningItem& item, const std::optional<std::string>& id) {
  if (item.original) {
    util::json::write_tree(out, *item.original);
    return;
  }
  out.begin_object();
  // The key is written ahead of the switch, so each case must begin by writing the type's value.
  out.key("type");
  switch (item.kind) {
    case ReasoningItem::Kind::Text:
      out.string("reasoning.text");
      out.key("text");
      out.string(item.text);
      if (item.signature && !item.signature->empty()) {
        out.key("signature");
        out.string(*item.signature);
      }
      break;
    case ReasoningItem::Kind::Summary:
      out.string("reasoning.summary");
      out.key("summary");
      out.string(item.text);
      break;
    case ReasoningItem::Kind::Encrypted:
    case ReasoningItem::Kind::Redacted:
      out.string("reasoning.encrypted");
      out.key("data");
      out.string(item.text);
      break;
  }
  // The id belongs to the whole Reasoning part, so each detail built from its items repeats it.
  if (id) {
    out.key("id");
    out.string(*id);
  }
  out.end_object();
}

void write_reasoning_details(Out& out, const AssistantMessage& message) {
  bool any = false;
  for (const auto& part : message.content) {
    const auto* reasoning = std::get_if<Reasoning>(&part);
    if (reasoning == nullptr) continue;
    for (const auto& item : reasoning->items) {
      // The array is opened at the first item, so a message without reasoning items gets no
      // `reasoning_details` member instead of an empty list.
      if (!any) {
        out.key("reasoning_details");
        out.begin_array();
        any = true;
      }
      write_detail(out, item, reasoning->id);
    }
  }
  if (any) out.end_array();
}

// What the memos of messages keep this client's text under.
constexpr char kEncoding = 0;

}  // namespace

std::string openrouter_request_body(const OpenRouterConfig& config, const CompletionRequest& request) {
  return detail::chat_request_body(config.model, request, &kEncoding, write_reasoning_details);
}

std::expected<CompletionResponse, CompletionError> parse_openrouter_response(std::string body) {
  auto reading = TRY(detail::read_chat_response(std::move(body)));
  CompletionResponse& response = reading.response;
  response.choice.insert(response.choice.begin(), std::make_move_iterator(reading.reasoning.begin()),
                         std::make_move_iterator(reading.reasoning.end()));
  // `response` is a reference, so without the move the return would copy it.
  return std::move(response);
}

OpenRouterModel::OpenRouterModel(OpenRouterConfig config, std::shared_ptr<HttpTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

// The coroutine holds `request` by reference and uses the model's members, so both must outlive
// the awaited call.
boost::asio::awaitable<std::expected<CompletionResponse, CompletionError>> OpenRouterModel::complete(
    const CompletionRequest& request) {
  co_return co_await detail::post_completion(
      *transport_, config_.base_url, "/chat/completions", detail::bearer_json_headers(config_.api_key),
      detail::chat_request_pieces(config_.model, request, &kEncoding, write_reasoning_details),
      parse_openrouter_response);
}

bool OpenRouterModel::write_history(std::span<const Message> history, std::string& items) const {
  return detail::write_chat_history(history, items, write_reasoning_details);
}

// The address is the identity, not the value 0; it is the same one the request builders above pass
// on.
const void* OpenRouterModel::history_encoding() const { return &kEncoding; }

}  // namespace corvane::llm
