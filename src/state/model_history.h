// How the chat becomes what the model sees: the model never reads the
// stored conversation, only the framework messages made here from the chat
// rows before each call. Pure functions over copied rows; the one blocking
// step is reading attached image files, so callers convert after releasing
// any lock. Any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "llm/message.h"
#include "state/upload_store.h"
#include "ui/chat_rows.h"

namespace corvane::state {

// The result given to a call that has none recorded after it.
inline constexpr std::string_view kNoResultRecorded =
    "INTERRUPTED: no result was recorded for this call (turn was cancelled). Its side effects may have happened; "
    "check before redoing.";

// Rows the model may see: not compacted (its summary row stands in), not a
// sub-agent's (it had its own conversation), not a system notice.
[[nodiscard]] bool is_history_row(const ui::ChatMessage& row);

// The rows (shared, not copied) in which every call is directly followed by its result: a result
// right after its call (same call id, or both without one) stays with it,
// a call without one gets kNoResultRecorded, a result anywhere else is
// dropped; other rows are copied as they are.
[[nodiscard]] ui::ChatRows sanitize_tool_pairs(const ui::ChatRows& rows);

// A user row's parts: with vision, one image per readable image attachment
// of a known image type (unreadable files are skipped with a warning),
// then always one text part: the row's text and the attachment note,
// separated by an empty line when both are there.
[[nodiscard]] std::vector<llm::UserContent> user_content_from_chat_message(const ui::ChatMessage& row,
                                                                           bool supports_vision,
                                                                           const UploadStore& uploads);

// The framework messages of history rows in chat order. Rows of one model
// response (same response id; results in between) become one assistant
// message of reasoning (only with `wire_reasoning`, only blocks the
// provider can verify), the response's first non-blank text and its calls,
// each result then in a user message of its own. Rows without a response
// id go one message each. A summary row is sent as user text.
[[nodiscard]] std::vector<llm::Message> convert_history_to_model(const ui::ChatRows& rows, bool wire_reasoning,
                                                                 bool supports_vision, const UploadStore& uploads);

// The message a retried attempt resumes with, made from the newest history
// row by its role.
[[nodiscard]] llm::Message resumption_prompt(const ui::ChatMessage& row, bool supports_vision,
                                             const UploadStore& uploads);

}  // namespace corvane::state
