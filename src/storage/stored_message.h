// One stored message of a conversation: what the user sent, a reply, a tool
// call, a tool result or a compaction summary. Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "storage/attachment.h"
#include "storage/message_source.h"
#include "storage/thinking_block.h"
#include "util/json/codecs.h"
#include "util/json/id_time_codecs.h"
#include "util/timestamp.h"

namespace corvane::storage {

struct Message {
  struct User {
    std::string content;
    std::vector<Attachment> attachments;
    bool compacted = false;  // folded into a later summary; still shown
    MessageSource source;
    util::Timestamp timestamp;
    [[nodiscard]] bool operator==(const User&) const = default;
  };
  struct Assistant {
    std::string content;
    bool compacted = false;
    MessageSource source;
    std::vector<ThinkingBlock> thinking;
    util::Timestamp timestamp;
    std::optional<std::uint64_t> response_id;
    [[nodiscard]] bool operator==(const Assistant&) const = default;
  };
  struct ToolCall {
    std::string tool_name;
    std::string arguments;  // JSON text as the model sent it
    std::optional<std::string> call_id;
    bool compacted = false;
    MessageSource source;
    std::vector<ThinkingBlock> thinking;
    util::Timestamp timestamp;
    std::optional<std::uint64_t> response_id;
    [[nodiscard]] bool operator==(const ToolCall&) const = default;
  };
  struct ToolResult {
    std::string tool_name;
    std::string arguments;
    std::string result;
    std::optional<std::string> call_id;
    bool compacted = false;
    MessageSource source;
    util::Timestamp timestamp;
    [[nodiscard]] bool operator==(const ToolResult&) const = default;
  };
  struct Summary {
    std::string content;
    util::Timestamp timestamp;
    [[nodiscard]] bool operator==(const Summary&) const = default;
  };

  std::variant<User, Assistant, ToolCall, ToolResult, Summary> value;

  [[nodiscard]] bool operator==(const Message&) const = default;
};

}  // namespace corvane::storage

// Written as an object led by "role" ("User", "Assistant", "ToolCall",
// "ToolResult", "Summary"); keys holding their defaults are left out. Reads
// the object ("role" anywhere in it) or an array led by the role.
namespace corvane::util::json {
template <>
struct Codec<storage::Message> : Described<storage::Message> {};
extern template struct Described<storage::Message>;
}  // namespace corvane::util::json
