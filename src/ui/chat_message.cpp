#include "ui/chat_message.h"

#include <utility>

#include "ui/tool_summary.h"
#include "util/json/field_table.h"

namespace corvane::ui {
namespace {

ChatMessage stamped(MessageRole role, std::string content) {
  ChatMessage row;
  row.role = role;
  row.content = std::move(content);
  row.timestamp = LocalTime::now();
  return row;
}

}  // namespace

std::string_view to_string(MessageRole role) { return kMessageRoles[static_cast<std::size_t>(role)]; }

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

}  // namespace corvane::ui

namespace corvane::util::json {
namespace {

using storage::ThinkingBlock;
using ui::ChatMessage;

constexpr auto kWireThinking = fields("struct ThinkingWireText", field("text", &ThinkingBlock::text));

// Frontends get the readable texts only: signatures and redacted payloads
// never leave the process. What comes back is readable, without signature.
struct WireThinking {
  static Result<std::vector<ThinkingBlock>> read(Reader& reader) {
    return read_vector(reader, [](Reader& r) { return read_record(r, kWireThinking); });
  }
  static void write(Out& out, const std::vector<ThinkingBlock>& blocks) {
    out.begin_array();
    for (const auto& block : blocks) {
      if (block.kind == ThinkingBlock::Kind::Thinking) write_record(out, block, kWireThinking);
    }
    out.end_array();
  }
};

}  // namespace

template <>
inline constexpr auto kFields<ChatMessage> =
    fields("struct ChatMessage", field("role", &ChatMessage::role), field("content", &ChatMessage::content),
           defaulted_field("attachments", &ChatMessage::attachments).omit_default(),
           defaulted_field("images", &ChatMessage::images).omit_default(), field("timestamp", &ChatMessage::timestamp),
           optional_field("tool_name", &ChatMessage::tool_name).omit_default(),
           optional_field("tool_args", &ChatMessage::tool_args).omit_default(),
           optional_field("tool_result", &ChatMessage::tool_result).omit_default(),
           optional_field("call_id", &ChatMessage::call_id).omit_default(),
           defaulted_field("compacted", &ChatMessage::compacted),
           defaulted_field("source", &ChatMessage::source).omit_default(),
           defaulted_field("thinking", &ChatMessage::thinking).with(WireThinking{}).omit_default(),
           defaulted_field("response_id", &ChatMessage::response_id).omit_default());
template struct Described<ChatMessage>;

}  // namespace corvane::util::json
