// The chat completions format as both chat clients use it (internal to
// llm/): OpenAI chat completions, spoken by llama.cpp servers, and
// OpenRouter, which adds reasoning fields.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "llm/completion.h"
#include "llm/message.h"
#include "net/request.h"
#include "util/json/text_writer.h"

namespace corvane::llm::detail {

// Writes members of its own into the entry of an assistant message (the
// entry is open; "role", "content" and "tool_calls" are written).
using AssistantExtra = std::function<void(util::json::Out&, const AssistantMessage&)>;

// The request body for `model` (openai_chat.h says how). `encoding` names
// the form the messages take with `extra` (for their memos: an address
// each client keeps for it).
[[nodiscard]] std::string chat_request_body(std::string_view model, const CompletionRequest& request,
                                            const void* encoding, const AssistantExtra& extra = {});
// The same body as pieces, its kept history referred to (gathered_body).
[[nodiscard]] std::shared_ptr<const net::GatheredBody> chat_request_pieces(std::string_view model,
                                                                           const CompletionRequest& request,
                                                                           const void* encoding,
                                                                           const AssistantExtra& extra = {});
// Appends these messages as chat_request_body writes them (CompletionModel::write_history).
bool write_chat_history(std::span<const Message> history, std::string& items, const AssistantExtra& extra = {});

// A response body: the first choice's text and tool calls (calls without
// an id get one, assign_missing_ids), usage; and that message's reasoning
// as OpenRouter gives it: one Reasoning part per entry of
// "reasoning_details", each item keeping its entry (ReasoningItem::original),
// or the "reasoning" text when there are none.
struct ChatReading {
  CompletionResponse response;
  std::vector<Reasoning> reasoning;
};
[[nodiscard]] std::expected<ChatReading, CompletionError> read_chat_response(std::string body);

}  // namespace corvane::llm::detail
