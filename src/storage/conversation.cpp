/*
 * Creates conversations, derives their list summaries and converts them to and from JSON. Field
 * tables tie keys to members and say which keys may be absent. The piecewise writers all end in
 * the last write_conversation overload, which takes every field from the record except the
 * messages; those come from a callback, so the list can have another source than the record
 * itself. These writers and to_pretty_json both use the pretty layout.
 */
#include "storage/conversation.h"

#include <cmath>

#include "storage/message_list.h"
#include "util/json/field_table.h"

namespace corvane::storage {

// Returns a random number from 1 to 2^53 - 1, built from half of a fresh version 4 UUID. Zero is
// drawn again, so a caller never receives it.
std::uint64_t draw_history_epoch() {
  // Every integer up to 2^53 fits a double exactly, so the value survives JSON readers that keep
  // numbers as doubles.
  constexpr std::uint64_t kMask = (std::uint64_t{1} << 53) - 1;
  for (;;) {
    const auto bytes = util::Uuid::new_v4().bytes();
    std::uint64_t n = 0;
    // Bytes 8 to 15 are folded with the highest first. Byte 8 starts with the UUID's fixed variant
    // bits, and the mask drops that whole byte and the top three bits of byte 9, leaving only
    // random bits. Bytes 80 00 00 00 00 00 00 01 (hex) give 1; with a last byte of 00 the masked
    // value is 0 and the loop draws again.
    for (std::size_t i = 8; i < 16; ++i) n = (n << 8) | bytes[i];
    if ((n & kMask) != 0) return n & kMask;
  }
}

Conversation Conversation::create(std::string name, std::string provider_name, std::string model, std::string cwd) {
  Conversation c;
  c.id = util::Uuid::new_v4();
  c.history_epoch = draw_history_epoch();
  c.name = std::move(name);
  c.created_at = util::Timestamp::now();
  // Copied rather than read from the clock again, so both times of a new conversation are exactly
  // equal.
  c.updated_at = c.created_at;
  c.provider_name = std::move(provider_name);
  c.model = std::move(model);
  c.cwd = std::move(cwd);
  c.todos = TodoList::new_list();
  return c;
}

// The summary's name is the one to display: with name "chat" and title "Fix build" it is "Fix
// build", and without a title it is "chat". The title is also kept apart, so a reader can tell the
// two cases. The message count comes from the metadata and not from the list, so it is right only
// while the metadata is kept up to date.
ConversationSummary ConversationSummary::of(const Conversation& c) {
  return ConversationSummary{
      .id = c.id,
      .name = c.title.value_or(c.name),
      .title = c.title,
      .created_at = c.created_at,
      .updated_at = c.updated_at,
      .message_count = c.metadata.message_count,
      .provider_name = c.provider_name,
      .model = c.model,
      .cwd = c.cwd,
      .profile = c.profile,
  };
}

std::string to_pretty_json(const Conversation& conversation) {
  return util::json::to_text(conversation, util::json::Layout::Pretty);
}

util::json::Result<Conversation> parse_conversation(std::string_view text) {
  return util::json::read_text(text, &util::json::read<Conversation>);
}

}  // namespace corvane::storage

namespace corvane::util::json {
namespace {

using storage::Conversation;
using storage::ConversationMetadata;
using storage::ConversationSummary;
using storage::LaneMetadata;

// Costs: a NaN or an infinity is stored as 0.0, which reads back.
struct FiniteOrZero {
  static Result<double> read(Reader& reader) { return read_f64(reader); }
  // JSON has no literal for either value, so writing one as it is would make the text unreadable.
  static void write(Out& out, double value) { out.number(std::isfinite(value) ? value : 0.0); }
};

}  // namespace

// Only "lane" is required; the counters and the cost may be absent.
template <>
inline constexpr auto kFields<LaneMetadata> = fields("struct LaneMetadata", field("lane", &LaneMetadata::lane),
                                                     defaulted_field("input_tokens", &LaneMetadata::input_tokens),
                                                     defaulted_field("output_tokens", &LaneMetadata::output_tokens),
                                                     defaulted_field("api_calls", &LaneMetadata::api_calls),
                                                     defaulted_field("cost", &LaneMetadata::cost).with(FiniteOrZero{}));
template struct Described<LaneMetadata>;

template <>
inline constexpr auto kFields<ConversationMetadata> =
    fields("struct ConversationMetadata", defaulted_field("message_count", &ConversationMetadata::message_count),
           defaulted_field("total_input_tokens", &ConversationMetadata::total_input_tokens),
           defaulted_field("total_output_tokens", &ConversationMetadata::total_output_tokens),
           defaulted_field("total_api_calls", &ConversationMetadata::total_api_calls),
           defaulted_field("total_cost", &ConversationMetadata::total_cost).with(FiniteOrZero{}),
           defaulted_field("lanes", &ConversationMetadata::lanes).omit_default(),
           defaulted_field("last_orchestrator_input_tokens", &ConversationMetadata::last_orchestrator_input_tokens)
               .omit_default());
template struct Described<ConversationMetadata>;

// A file without "todos" reads with an empty list numbering from 0.
template <>
inline constexpr auto kFields<Conversation> =
    fields("struct Conversation", field("id", &Conversation::id),
           defaulted_field("history_epoch", &Conversation::history_epoch), field("name", &Conversation::name),
           defaulted_field("title", &Conversation::title),
           defaulted_field("title_provisional", &Conversation::title_provisional),
           field("created_at", &Conversation::created_at), field("updated_at", &Conversation::updated_at),
           field("messages", &Conversation::messages), defaulted_field("provider_name", &Conversation::provider_name),
           field("model", &Conversation::model), defaulted_field("cwd", &Conversation::cwd),
           field("metadata", &Conversation::metadata), defaulted_field("todos", &Conversation::todos),
           defaulted_field("agent", &Conversation::agent).alias("pipeline").omit_default(),
           defaulted_field("profile", &Conversation::profile).omit_default(),
           defaulted_field("subagent_models", &Conversation::subagent_models).omit_default());
template struct Described<Conversation>;

// The defaults differ from the conversation's own table: here an unset title is left out and the
// profile is not, while there it is the other way round.
template <>
inline constexpr auto kFields<ConversationSummary> = fields(
    "struct ConversationSummary", field("id", &ConversationSummary::id), field("name", &ConversationSummary::name),
    defaulted_field("title", &ConversationSummary::title).omit_default(),
    field("created_at", &ConversationSummary::created_at), field("updated_at", &ConversationSummary::updated_at),
    field("message_count", &ConversationSummary::message_count),
    defaulted_field("provider_name", &ConversationSummary::provider_name), field("model", &ConversationSummary::model),
    field("cwd", &ConversationSummary::cwd), defaulted_field("profile", &ConversationSummary::profile));
template struct Described<ConversationSummary>;

}  // namespace corvane::util::json

namespace corvane::storage {

util::json::Pieces conversation_pieces(const Conversation& conversation) {
  util::json::Pieces text;
  write_conversation(text, conversation);
  return text;
}

// The messages held in `record` are not written; the list holds just what `write_messages` puts
// out.
util::json::Pieces conversation_pieces(const Conversation& record,
                                       const std::function<void(util::json::Out&)>& write_messages) {
  util::json::Pieces text;
  write_conversation(text, record, write_messages);
  return text;
}

// Passes only the elements of the list, as the overload below writes the brackets around them.
void write_conversation(util::json::Sink& sink, const Conversation& conversation) {
  write_conversation(sink, conversation,
                     [&](util::json::Out& list) { write_message_list(list, conversation.messages); });
}

void write_conversation(util::json::Sink& sink, const Conversation& record,
                        const std::function<void(util::json::Out&)>& write_messages) {
  util::json::Out out(sink, util::json::Layout::Pretty);
  // Goes through the same field table as the reader, so a key added there is written here too.
  // Only the member named here, the messages, has its value replaced by the lambda.
  util::json::write_record_with(out, record, util::json::kFields<Conversation>, &Conversation::messages,
                                [&](util::json::Out& list) {
                                  // The array is opened and closed here, so `write_messages` must
                                  // write elements alone; if it writes none, the result is an
                                  // empty array, which still satisfies the required "messages"
                                  // key.
                                  list.begin_array();
                                  write_messages(list);
                                  list.end_array();
                                });
  // Hands on what `out` still holds, so the sink has the complete text when this returns.
  out.flush();
}

}  // namespace corvane::storage
