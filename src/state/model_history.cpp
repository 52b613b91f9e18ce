/*
 * Turns the rows of a chat into the messages sent to a model. convert_history_to_model() walks the
 * rows in order, sends user and summary rows on directly, and gathers each run of assistant-side
 * rows, which is split by response and converted segment by segment. It neither filters rows nor
 * repairs missing results; is_history_row() and sanitize_tool_pairs() do that and have to be
 * applied by the caller beforehand. resumption_prompt() converts a single row with the same
 * helpers.
 */
#include "state/model_history.h"

#include <string>
#include <utility>

#include "content/image_media_type.h"
#include "log/log.h"
#include "state/chat_records.h"
#include "state/state_log.h"
#include "util/base64.h"
#include "util/json/pull_reader.h"
#include "util/json/tree_writer.h"
#include "util/text.h"

namespace corvane::state {

namespace {

using storage::MessageSource;
using storage::ThinkingBlock;
using ui::ChatMessage;
using ui::MessageRole;

// A summary goes out as a user message, so this prefix is what tells the model that the user did
// not write it.
constexpr std::string_view kSummaryPrefix = "[Conversation summary] ";

std::string_view media_type_text(content::ImageMediaType type) {
  switch (type) {
    case content::ImageMediaType::Png: return "image/png";
    case content::ImageMediaType::Jpeg: return "image/jpeg";
    case content::ImageMediaType::Gif: return "image/gif";
    case content::ImageMediaType::WebP: return "image/webp";
  }
  // Reached only by a value outside the four enumerators.
  return "image/png";
}

bool is_assistant_side(const ChatMessage& row) {
  return row.role == MessageRole::Agent || row.role == MessageRole::ToolCall || row.role == MessageRole::ToolResult;
}

// The tool names what the framework pairs on when the model gave no id.
std::string part_id(const ChatMessage& row) { return row.call_id.value_or(*row.tool_name); }

// The row must have a tool name, even when it has a call id, because part_id() dereferences the
// name before choosing. The callers check this first.
llm::ToolCall tool_call_part(const ChatMessage& row) {
  llm::ToolCall call;
  call.id = part_id(row);
  // Marks an id that is really the tool name, not one the model gave.
  call.local_id = !row.call_id.has_value();
  call.name = *row.tool_name;
  // Arguments that are not one JSON value are sent as an empty object
  // rather than failing the turn; they are the model's, so they are read
  // with the nesting limit and written back compact, never as a document.
  auto arguments = util::json::parse_value(row.tool_args.value_or("{}"));
  if (arguments) {
    // Drops the default only once parsing has succeeded, so a failed parse keeps it.
    call.arguments.clear();
    util::json::Out out(call.arguments, util::json::Layout::Compact);
    util::json::write_tree(out, *arguments);
  }
  return call;
}

llm::ToolResult tool_result_part(const ChatMessage& row) {
  // Uses the same id rule as the call, so the two still match when both lack a call id. A missing
  // result is sent as empty output.
  return llm::ToolResult{part_id(row), llm::tool_result_content_from_output(row.tool_result.value_or(""))};
}

llm::Message summary_message(const ChatMessage& row) {
  return llm::Message::user(std::string(kSummaryPrefix) + row.content);
}

// Only blocks the provider can check go back: a readable block needs its
// signature, a redacted one carries its data whole.
void append_reasoning(std::vector<llm::AssistantContent>& parts, const std::vector<ThinkingBlock>& blocks) {
  for (const auto& block : blocks) {
    if (block.kind == ThinkingBlock::Kind::Redacted) {
      parts.emplace_back(llm::Reasoning{std::nullopt, {llm::ReasoningItem::redacted(block.data)}});
    } else if (!block.signature.empty()) {
      parts.emplace_back(llm::Reasoning{std::nullopt, {llm::ReasoningItem::readable(block.text, block.signature)}});
    }
  }
}

// Rows [begin, end) of `rows`, read in place.
class Range {
 public:
  // Keeps a reference to the rows, which must outlive the range. Positions in operator[] and sub()
  // count from the range's own start, and front() needs a range that is not empty.
  Range(const ui::ChatRows& rows, std::size_t begin, std::size_t end) : rows_(rows), begin_(begin), end_(end) {}
  [[nodiscard]] std::size_t size() const { return end_ - begin_; }
  [[nodiscard]] const ChatMessage& operator[](std::size_t i) const { return rows_[begin_ + i]; }
  [[nodiscard]] const ChatMessage& front() const { return rows_[begin_]; }
  [[nodiscard]] auto begin() const { return rows_.begin() + static_cast<std::ptrdiff_t>(begin_); }
  [[nodiscard]] auto end() const { return rows_.begin() + static_cast<std::ptrdiff_t>(end_); }
  [[nodiscard]] Range sub(std::size_t at, std::size_t n) const { return Range(rows_, begin_ + at, begin_ + at + n); }

 private:
  const ui::ChatRows& rows_;
  std::size_t begin_, end_;
};

void convert_segment(const Range& segment, bool wire_reasoning, std::vector<llm::Message>& out) {
  // The first row decides for the whole segment. Without a response id nothing shows which rows
  // belong together, so each becomes its own message in row order, and reasoning is left out.
  if (!segment.front().response_id) {
    for (const auto& row : segment) {
      if (row.role == MessageRole::Agent) {
        out.push_back(llm::Message::assistant(row.content));
      } else if (row.tool_name && row.role == MessageRole::ToolCall) {
        out.push_back(llm::Message::assistant(std::vector<llm::AssistantContent>{tool_call_part(row)}));
      } else if (row.tool_name && row.role == MessageRole::ToolResult) {
        out.push_back(llm::Message::user(std::vector<llm::UserContent>{tool_result_part(row)}));
      }
    }
    return;
  }
  std::vector<llm::AssistantContent> parts;
  if (wire_reasoning) {
    // Reasoning is collected from every row and placed ahead of text and calls. Call a, result a,
    // call b, result b of one response thus become one assistant message with both calls, followed
    // by two user messages with the results.
    for (const auto& row : segment) append_reasoning(parts, row.thinking);
  }
  for (const auto& row : segment) {
    if (row.role != MessageRole::Agent) continue;
    // Later replies of the same response add nothing.
    if (!util::trim_whitespace(row.content).empty()) parts.emplace_back(llm::Text{row.content});
    // Stops at the first reply even if it is blank, so a blank first reply means no text part at
    // all.
    break;
  }
  for (const auto& row : segment) {
    if (row.role == MessageRole::ToolCall && row.tool_name) parts.emplace_back(tool_call_part(row));
  }
  // A response with only blank text and no calls would give an empty message, so none is sent.
  if (!parts.empty()) out.push_back(llm::Message::assistant(std::move(parts)));
  for (const auto& row : segment) {
    if (row.role == MessageRole::ToolResult && row.tool_name) {
      out.push_back(llm::Message::user(std::vector<llm::UserContent>{tool_result_part(row)}));
    }
  }
}

// A run of assistant-side rows split where the response changes; a result
// belongs to the response before it.
void convert_run(const Range& run, bool wire_reasoning, std::vector<llm::Message>& out) {
  std::size_t start = 0;
  while (start < run.size()) {
    std::size_t end = start + 1;
    // Results join whatever their own response id is. For call (1), result, reply (1), call (2),
    // result, the segments are [0, 3) and [3, 5). Rows without a response id compare equal and
    // share a segment.
    while (end < run.size() &&
           (run[end].role == MessageRole::ToolResult || run[end].response_id == run[start].response_id)) {
      ++end;
    }
    convert_segment(run.sub(start, end - start), wire_reasoning, out);
    start = end;
  }
}

}  // namespace

bool is_history_row(const ChatMessage& row) {
  // Leaves out rows that were compacted, rows a sub-agent produced and system rows.
  return !row.compacted && row.source.kind != MessageSource::Kind::SubAgent && row.role != MessageRole::System;
}

// Makes every call be followed directly by exactly one result. For call c1, call c2, result c1,
// neither call has its result right after it, so both get an interrupted result and the late
// result of c1 is dropped.
ui::ChatRows sanitize_tool_pairs(const ui::ChatRows& rows) {
  ui::ChatRows out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ChatMessage& row = rows[i];
    if (row.role == MessageRole::ToolResult) continue;  // its call did not come right before it
    out.push_back(rows.row(i));
    if (row.role != MessageRole::ToolCall) continue;
    if (i + 1 < rows.size() && rows[i + 1].role == MessageRole::ToolResult && rows[i + 1].call_id == row.call_id) {
      // Steps over the result just paired; otherwise the next round would meet it as a stray one.
      ++i;
      out.push_back(rows.row(i));
    } else {
      out.push_back(interrupted_result(row, std::string(kNoResultRecorded)));
    }
  }
  return out;
}

std::vector<llm::UserContent> user_content_from_chat_message(const ChatMessage& row, bool supports_vision,
                                                             const UploadStore& uploads) {
  // The attachment note goes into the text whether or not the model can see images. With content
  // "hi" and note "n" the text is "hi", a blank line, then "n".
  const std::string note = model_note(uploads, row.attachments);
  std::string text;
  if (note.empty()) {
    text = row.content;
  } else if (row.content.empty()) {
    text = note;
  } else {
    text = row.content + "\n\n" + note;
  }
  std::vector<llm::UserContent> parts;
  if (supports_vision) {
    for (const auto& attachment : row.attachments) {
      if (attachment.kind != storage::AttachmentKind::Image) continue;
      const auto media = content::media_type_from_mime(attachment.mime);
      if (!media) continue;
      auto bytes = uploads.read(attachment);
      if (!bytes) {
        log::warn(kLogTarget, "attachment file missing; skipping image part attachment={} error={}",
                  attachment.id.to_string(), bytes.error().full());
        // An unreadable file costs only its image part; the message still goes out, with its text
        // after the images.
        continue;
      }
      parts.emplace_back(llm::Image{util::base64_encode(*bytes), std::string(media_type_text(*media))});
    }
  }
  parts.emplace_back(llm::Text{std::move(text)});
  return parts;
}

std::vector<llm::Message> convert_history_to_model(const ui::ChatRows& rows, bool wire_reasoning, bool supports_vision,
                                                   const UploadStore& uploads) {
  std::vector<llm::Message> out;
  std::size_t i = 0;
  while (i < rows.size()) {
    const ChatMessage& row = rows[i];
    switch (row.role) {
      case MessageRole::User:
        out.push_back(llm::Message::user(user_content_from_chat_message(row, supports_vision, uploads)));
        break;
      case MessageRole::Summary: out.push_back(summary_message(row)); break;
      case MessageRole::System: break;
      case MessageRole::ToolResult:
        // A result that follows no assistant-side row.
        if (row.tool_name) out.push_back(llm::Message::user(std::vector<llm::UserContent>{tool_result_part(row)}));
        break;
      case MessageRole::Agent:
      case MessageRole::ToolCall: {
        std::size_t end = i + 1;
        while (end < rows.size() && is_assistant_side(rows[end])) ++end;
        convert_run(Range(rows, i, end), wire_reasoning, out);
        // `end` is already the next unread row, so the `continue` must skip the increment below or
        // that row would be lost.
        i = end;
        continue;
      }
    }
    ++i;
  }
  return out;
}

// Always gives exactly one message. Tool rows without a name fall back to their plain content
// here, whereas the history conversion leaves them out.
llm::Message resumption_prompt(const ChatMessage& row, bool supports_vision, const UploadStore& uploads) {
  switch (row.role) {
    case MessageRole::User: return llm::Message::user(user_content_from_chat_message(row, supports_vision, uploads));
    case MessageRole::Agent: return llm::Message::assistant(row.content);
    case MessageRole::ToolCall:
      if (!row.tool_name) return llm::Message::assistant(row.content);
      return llm::Message::assistant(std::vector<llm::AssistantContent>{tool_call_part(row)});
    case MessageRole::ToolResult:
      if (!row.tool_name) return llm::Message::user(row.content);
      return llm::Message::user(std::vector<llm::UserContent>{tool_result_part(row)});
    case MessageRole::Summary: return summary_message(row);
    case MessageRole::System: break;  // never a history row
  }
  return llm::Message::user(row.content);
}

}  // namespace corvane::state
