// The stored conversation record and the summary that lists carry. A
// Conversation is a plain value: the session that owns it hands out whole
// copies; the file storage writes it as pretty JSON and reads it back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/stored_message.h"
#include "storage/todo_list.h"
#include "util/json/codecs.h"
#include "util/json/id_time_codecs.h"
#include "util/json/text_writer.h"
#include "util/timestamp.h"
#include "util/uuid.h"

namespace corvane::storage {

// Usage of one lane: the main agent ("orchestrator") or a sub-agent role.
struct LaneMetadata {
  std::string lane;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t api_calls = 0;
  double cost = 0.0;
  [[nodiscard]] bool operator==(const LaneMetadata&) const = default;
};

struct ConversationMetadata {
  std::uint64_t message_count = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t total_api_calls = 0;
  double total_cost = 0.0;
  std::vector<LaneMetadata> lanes;
  std::optional<std::uint64_t> last_orchestrator_input_tokens;
  [[nodiscard]] bool operator==(const ConversationMetadata&) const = default;
};

struct Conversation {
  util::Uuid id;
  std::uint64_t history_epoch = 0;  // below 2^53; renewed when the history is rewritten
  std::string name;
  std::optional<std::string> title;
  bool title_provisional = false;
  util::Timestamp created_at;
  util::Timestamp updated_at;
  std::vector<Message> messages;  // oldest first
  std::string provider_name;
  std::string model;
  std::string cwd;
  ConversationMetadata metadata;
  TodoList todos;  // a file without "todos" reads with next id 0
  std::optional<std::string> agent;
  std::optional<std::string> profile;
  std::map<std::string, std::string> subagent_models;  // role -> model alias, byte order

  // A fresh id and history epoch, created_at == updated_at == now, a todo
  // list numbering from 1, everything else empty.
  [[nodiscard]] static Conversation create(std::string name, std::string provider_name, std::string model,
                                           std::string cwd);

  [[nodiscard]] bool operator==(const Conversation&) const = default;
};

// A random number in [1, 2^53): the low 53 bits of the last eight bytes of
// a fresh version-4 UUID, drawn again while they are zero.
[[nodiscard]] std::uint64_t draw_history_epoch();

// The list entry of a stored conversation; shares nothing with it.
struct ConversationSummary {
  util::Uuid id;
  std::string name;  // the title when there is one
  std::optional<std::string> title;
  util::Timestamp created_at;
  util::Timestamp updated_at;
  std::uint64_t message_count = 0;  // metadata's count, not messages.size()
  std::string provider_name;
  std::string model;
  std::string cwd;
  std::optional<std::string> profile;

  [[nodiscard]] static ConversationSummary of(const Conversation& conversation);
  [[nodiscard]] bool operator==(const ConversationSummary&) const = default;
};

// The conversation file's bytes (the same as the JSON export): pretty JSON,
// keys in field order. A cost that is NaN or infinite is written as 0.0:
// JSON has no text for it and the file would not read back.
[[nodiscard]] std::string to_pretty_json(const Conversation& conversation);

// The same bytes in pieces (util/json/text_writer.h), written in one pass with
// no block of the file's size: what a save writes.
[[nodiscard]] util::json::Pieces conversation_pieces(const Conversation& conversation);
// The bytes of `record` with the message list written by `write_messages`,
// which writes each message (json::write(out, message)) in order;
// record.messages is not read. For a caller that holds the messages in
// another form and need not build the list.
[[nodiscard]] util::json::Pieces conversation_pieces(const Conversation& record,
                                                     const std::function<void(util::json::Out&)>& write_messages);

// The same bytes handed to `sink` (flushed): the two above over any sink.
void write_conversation(util::json::Sink& sink, const Conversation& conversation);
void write_conversation(util::json::Sink& sink, const Conversation& record,
                        const std::function<void(util::json::Out&)>& write_messages);

// A whole conversation file: one value, then only blanks.
[[nodiscard]] util::json::Result<Conversation> parse_conversation(std::string_view text);

}  // namespace corvane::storage

// A summary is written with `title` left out when absent and `profile` null
// when absent.
namespace corvane::util::json {
template <>
struct Codec<storage::LaneMetadata> : Described<storage::LaneMetadata> {};
extern template struct Described<storage::LaneMetadata>;
template <>
struct Codec<storage::ConversationMetadata> : Described<storage::ConversationMetadata> {};
extern template struct Described<storage::ConversationMetadata>;
template <>
struct Codec<storage::Conversation> : Described<storage::Conversation> {};
extern template struct Described<storage::Conversation>;
template <>
struct Codec<storage::ConversationSummary> : Described<storage::ConversationSummary> {};
extern template struct Described<storage::ConversationSummary>;
}  // namespace corvane::util::json
