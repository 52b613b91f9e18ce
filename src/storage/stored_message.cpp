/*
 * Binds each message alternative to a table of JSON keys and members, and lets a tagged table
 * choose among those tables by "role". Reading and writing both run from these tables through
 * Described<Message>, which the header's Codec inherits, so the two directions cannot drift apart.
 * The order of entries is part of the stored format: in the array form a value is known only by
 * its place, so moving an entry or inserting one in the middle changes what stored arrays mean.
 */
#include "storage/stored_message.h"

#include "util/json/field_table.h"

namespace corvane::util::json {

using storage::Message;

// Fields in declaration order; which of them may be missing follows the
// stored form: call_id is absent when missing from an object but needed in
// the array form, response_id may be missing from either.
template <>
inline constexpr auto kFields<Message::User> = fields(
    "struct variant Message::User", field("content", &Message::User::content),
    defaulted_field("attachments", &Message::User::attachments).omit_default(),
    defaulted_field("compacted", &Message::User::compacted).omit_default(),
    defaulted_field("source", &Message::User::source).omit_default(), field("timestamp", &Message::User::timestamp));

// In the array form the role is followed by content, compacted, source, thinking, timestamp and
// response_id, in that order. Since response_id stands last and has a default, an array may end at
// the timestamp.
template <>
inline constexpr auto kFields<Message::Assistant> =
    fields("struct variant Message::Assistant", field("content", &Message::Assistant::content),
           defaulted_field("compacted", &Message::Assistant::compacted).omit_default(),
           defaulted_field("source", &Message::Assistant::source).omit_default(),
           defaulted_field("thinking", &Message::Assistant::thinking).omit_default(),
           field("timestamp", &Message::Assistant::timestamp),
           defaulted_field("response_id", &Message::Assistant::response_id).omit_default());

// An absent call_id and an empty one stay distinct: "" is written back, null is not. In an array
// null must still hold the place, or every later value would shift by one.
template <>
inline constexpr auto kFields<Message::ToolCall> =
    fields("struct variant Message::ToolCall", field("tool_name", &Message::ToolCall::tool_name),
           field("arguments", &Message::ToolCall::arguments),
           optional_field("call_id", &Message::ToolCall::call_id).omit_default(),
           defaulted_field("compacted", &Message::ToolCall::compacted).omit_default(),
           defaulted_field("source", &Message::ToolCall::source).omit_default(),
           defaulted_field("thinking", &Message::ToolCall::thinking).omit_default(),
           field("timestamp", &Message::ToolCall::timestamp),
           defaulted_field("response_id", &Message::ToolCall::response_id).omit_default());

// There is no default for result, so an object without it is refused rather than read as an empty
// result.
template <>
inline constexpr auto kFields<Message::ToolResult> =
    fields("struct variant Message::ToolResult", field("tool_name", &Message::ToolResult::tool_name),
           field("arguments", &Message::ToolResult::arguments), field("result", &Message::ToolResult::result),
           optional_field("call_id", &Message::ToolResult::call_id).omit_default(),
           defaulted_field("compacted", &Message::ToolResult::compacted).omit_default(),
           defaulted_field("source", &Message::ToolResult::source).omit_default(),
           field("timestamp", &Message::ToolResult::timestamp));

// Has no compacted or source entry; such a key on a stored summary is skipped like an unknown one.
template <>
inline constexpr auto kFields<Message::Summary> = fields("struct variant Message::Summary",
                                                         field("content", &Message::Summary::content),
                                                         field("timestamp", &Message::Summary::timestamp));

// The role names are stored text and match by exact case: "user" is refused. This table must
// follow the five above, because its initializer uses them.
template <>
inline constexpr auto kFields<Message> = tagged("role", "internally tagged enum Message", &Message::value,
                                                alternative("User", kFields<Message::User>),
                                                alternative("Assistant", kFields<Message::Assistant>),
                                                alternative("ToolCall", kFields<Message::ToolCall>),
                                                alternative("ToolResult", kFields<Message::ToolResult>),
                                                alternative("Summary", kFields<Message::Summary>));
// The one instantiation that the header's extern template declaration refers to; it has to stand
// below the tables it reads.
template struct Described<Message>;

}  // namespace corvane::util::json
