#include "ui/chat_message.h"

#include <array>
#include <utility>

#include "ui/json_support.h"
#include "ui/tool_summary.h"

namespace corvane::ui {
namespace {

using detail::array_of;
using nlohmann::ordered_json;

constexpr std::array<std::string_view, 6> kRoles{"user", "agent", "system", "toolcall", "toolresult", "summary"};

// Frontends get the readable texts only: signatures and redacted payloads
// never leave the process.
ordered_json thinking_for_wire(const std::vector<storage::ThinkingBlock>& blocks) {
  ordered_json out = ordered_json::array();
  for (const auto& block : blocks) {
    if (block.kind == storage::ThinkingBlock::Kind::Thinking) out.push_back(ordered_json{{"text", block.text}});
  }
  return out;
}

ChatMessage stamped(MessageRole role, std::string content) {
  ChatMessage row;
  row.role = role;
  row.content = std::move(content);
  row.timestamp = LocalTime::now();
  return row;
}

}  // namespace

std::string_view to_string(MessageRole role) { return kRoles[static_cast<std::size_t>(role)]; }

ChatMessage ChatMessage::error(std::string text) { return stamped(MessageRole::System, std::move(text)); }

ChatMessage ChatMessage::tool_call(std::string tool_name, std::string args, std::optional<std::string> call_id) {
  ChatMessage row = stamped(MessageRole::ToolCall, tool_call_summary(tool_name, args));
  row.tool_name = std::move(tool_name);
  row.tool_args = std::move(args);
  row.call_id = std::move(call_id);
  return row;
}

ChatMessage ChatMessage::tool_result_row(std::string tool_name, std::string args, std::string result,
                                     std::optional<std::string> call_id) {
  ResultSummary summary = tool_result_summary(tool_name, result);
  ChatMessage row = stamped(MessageRole::ToolResult, std::move(summary.content));
  if (summary.image) row.images.push_back(std::move(*summary.image));
  row.tool_name = std::move(tool_name);
  row.tool_args = std::move(args);
  row.tool_result = std::move(result);
  row.call_id = std::move(call_id);
  return row;
}

ChatMessage ChatMessage::user_from_background(std::string text, std::vector<std::uint32_t> proc_ids) {
  ChatMessage row = stamped(MessageRole::User, std::move(text));
  row.source = storage::MessageSource::background(std::move(proc_ids));
  return row;
}

ordered_json to_json(const ChatMessage& row) {
  ordered_json out = ordered_json::object();
  out["role"] = to_string(row.role);
  out["content"] = row.content;
  if (!row.attachments.empty()) out["attachments"] = array_of(row.attachments);
  if (!row.images.empty()) out["images"] = array_of(row.images);
  out["timestamp"] = row.timestamp.to_string();
  if (row.tool_name) out["tool_name"] = *row.tool_name;
  if (row.tool_args) out["tool_args"] = *row.tool_args;
  if (row.tool_result) out["tool_result"] = *row.tool_result;
  if (row.call_id) out["call_id"] = *row.call_id;
  out["compacted"] = row.compacted;
  if (!row.source.is_human()) out["source"] = to_json(row.source);
  if (!row.thinking.empty()) out["thinking"] = thinking_for_wire(row.thinking);
  if (row.response_id) out["response_id"] = *row.response_id;
  return out;
}

}  // namespace corvane::ui

namespace corvane::util::json {
namespace {

using storage::ThinkingBlock;

Result<ThinkingBlock> read_wire_thinking(Reader& reader) {
  ThinkingBlock block;  // readable, with an empty signature
  StructReader s("struct ThinkingWireText");
  s.required("text", block.text);
  TRY(s.read(reader));
  return block;
}

}  // namespace

Result<ui::MessageRole> Codec<ui::MessageRole>::read(Reader& reader) {
  return static_cast<ui::MessageRole>(TRY(reader.unit_variant(ui::kRoles)));
}

Result<ui::ChatMessage> Codec<ui::ChatMessage>::read(Reader& reader) {
  ui::ChatMessage row;
  StructReader s("struct ChatMessage");
  s.required("role", row.role)
      .required("content", row.content)
      .defaulted("attachments", row.attachments)
      .defaulted("images", row.images)
      .required("timestamp", row.timestamp)
      .optional("tool_name", row.tool_name)
      .optional("tool_args", row.tool_args)
      .optional("tool_result", row.tool_result)
      .optional("call_id", row.call_id)
      .defaulted("compacted", row.compacted)
      .defaulted("source", row.source)
      .defaulted("thinking", row.thinking,
                 [](Reader& r) { return read_vector(r, read_wire_thinking); })
      .defaulted("response_id", row.response_id);
  TRY(s.read(reader));
  return row;
}

}  // namespace corvane::util::json
