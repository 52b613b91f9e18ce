// One row of the chat that frontends show: a user input, a reply, a notice,
// a tool call, a tool result or a compaction summary, with its JSON form.
// Plain value (copies are deep); any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/attachment.h"
#include "storage/message_source.h"
#include "storage/thinking_block.h"
#include "ui/local_time.h"
#include "util/json/codecs.h"
#include "util/json/sparse_list_codec.h"
#include "util/optional_text.h"
#include "util/sparse_list.h"

namespace corvane::ui {

enum class MessageRole { User, Agent, System, ToolCall, ToolResult, Summary };
inline constexpr std::array<std::string_view, 6> kMessageRoles{"user",     "agent",      "system",
                                                               "toolcall", "toolresult", "summary"};

[[nodiscard]] std::string_view to_string(MessageRole role);

struct ChatMessage {
  MessageRole role = MessageRole::User;
  bool compacted = false;  // shown, but no longer sent to the model (beside the role: no padding of its own)
  std::string content;     // for tool rows the summary built from the fields below
  // Empty in most rows: each takes the room of a pointer then.
  util::SparseList<storage::Attachment> attachments;
  util::SparseList<storage::ImageRef> images;
  LocalTime timestamp;
  // Absent from most rows, which are held by the ten thousand: each takes
  // the room of a pointer.
  util::OptionalText tool_name;
  util::OptionalText tool_args;    // the model's JSON argument text
  util::OptionalText tool_result;  // the whole result text
  util::OptionalText call_id;      // pairs a call row with its result row
  storage::MessageSource source;
  util::SparseList<storage::ThinkingBlock> thinking;
  std::optional<std::uint64_t> response_id;

  // Row builders; each row is stamped with the local time now. Callers
  // set source, thinking, response id and the rest where they know better.

  // A "system" notice carrying `text` unchanged.
  [[nodiscard]] static ChatMessage error(std::string text);
  // A "toolcall" row whose content is the call summary (tool_summary.h).
  [[nodiscard]] static ChatMessage tool_call(std::string tool_name, std::string args,
                                             std::optional<std::string> call_id);
  // A "toolresult" row whose content is the result summary; a "view_image"
  // result that carries an image reference brings that image along. (Named
  // apart from the tool_result field.)
  [[nodiscard]] static ChatMessage tool_result_row(std::string tool_name, std::string args, std::string result,
                                                   std::optional<std::string> call_id);
  // A "user" row made from the output of background processes.
  [[nodiscard]] static ChatMessage user_from_background(std::string text, std::vector<std::uint32_t> proc_ids);

  [[nodiscard]] bool operator==(const ChatMessage&) const = default;
};

}  // namespace corvane::ui

// Written: role, content, attachments (when any), images (when any),
// timestamp, the four tool texts (when present), compacted, source (unless
// human), thinking as [{"text":…}] for readable blocks only (when the row
// has any block), response_id (when present). Read: role, content and
// timestamp (into local time) required; thinking entries come back as
// readable blocks with empty signatures.
namespace corvane::util::json {
template <>
struct Codec<ui::MessageRole> : NamedEnum<ui::MessageRole, ui::kMessageRoles> {};
template <>
struct Codec<ui::ChatMessage> : Described<ui::ChatMessage> {};
extern template struct Described<ui::ChatMessage>;
}  // namespace corvane::util::json
