/*
 * Writes the messages sent to a frontend as compact JSON, either as one string or as a list of
 * text pieces, and reads them back. Both writers and the reader go through the single field table
 * at the end, so a kind's members are described once. Writing can fail, and each writer then
 * returns the error in place of the text. The app state is held by a shared pointer that may be
 * null, which the comparison and the snapshot codec both allow for.
 */
#include "protocol/outbound_message.h"

#include <algorithm>
#include <span>

#include "ui/app_state.h"
#include "util/json/field_table.h"
#include "util/json/text_writer.h"

namespace corvane::protocol {

// Compares from cheap to costly: the number first, then the pointers, and the whole app state only
// when two different objects are held. Two null states are equal through the pointer check; one
// null state against a real one is unequal and is never dereferenced.
bool OutboundMessage::State::operator==(const State& o) const {
  if (messages_from != o.messages_from) return false;
  if (state == o.state) return true;
  return state && o.state && *state == *o.state;
}

std::expected<std::string, util::Error> to_json_text(const OutboundMessage& message) {
  return util::json::to_checked_text(message, util::json::Layout::Compact);
}

std::expected<util::json::ReferringPieces, util::Error> to_text_pieces(const OutboundMessage& message,
                                                                       std::string_view end) {
  util::json::ReferringPieces pieces;
  util::json::Out out(pieces, util::json::Layout::Compact);
  util::json::write(out, message);
  // A failed write returns the error alone, so the caller never gets the pieces of half a message.
  if (out.failure()) return std::unexpected(util::Error(*out.failure()));
  // Flushed before `end` is added, so that `end` follows the whole message.
  out.flush();
  if (!end.empty()) {
    // The first call asks for room for `end`, and the second reports those bytes as used and asks
    // for no more. For a one-byte `end` the calls are next(0, 1) and next(1, 0).
    const std::span<char> room = pieces.next(0, end.size());
    std::copy(end.begin(), end.end(), room.begin());
    (void)pieces.next(end.size(), 0);
  }
  return pieces;
}

util::json::Result<OutboundMessage> parse_outbound(std::string_view text) {
  // Unlike InboundMessage::parse, this sets no limit on the length of the text.
  return util::json::read_text(text, &util::json::read<OutboundMessage>);
}

}  // namespace corvane::protocol

namespace corvane::util::json {
namespace {

using protocol::OutboundMessage;

// The snapshot as the AppState writer writes it, read into a fresh one.
struct SnapshotCodec {
  static Result<ui::SharedAppState> read(Reader& reader) { return ui::read_shared_app_state(reader); }
  static void write(Out& out, const ui::SharedAppState& state) {
    // A null pointer is written as JSON null, so the `state` member is always there.
    if (state) {
      json::write(out, *state);
    } else {
      out.null();
    }
  }
};

constexpr auto kReady =
    fields("struct variant OutboundMessage::Ready", defaulted_field("v", &OutboundMessage::Ready::v));
constexpr auto kAttached =
    fields("struct variant OutboundMessage::Attached", field("convo", &OutboundMessage::Attached::convo));
constexpr auto kModelsAvailable = fields("struct variant OutboundMessage::ModelsAvailable",
                                         field("active", &OutboundMessage::ModelsAvailable::active),
                                         field("models", &OutboundMessage::ModelsAvailable::models));
// `messages_from` is left out when it is empty, whereas `state` is a required member on reading.
constexpr auto kState = fields("struct variant OutboundMessage::State",
                               field("state", &OutboundMessage::State::state).with(SnapshotCodec{}),
                               optional_field("messages_from", &OutboundMessage::State::messages_from).omit_default());
// Only `items` is required; `machines` and `error` are written only when they hold something.
constexpr auto kConversationsList = fields(
    "struct variant OutboundMessage::ConversationsList", field("items", &OutboundMessage::ConversationsList::items),
    defaulted_field("machines", &OutboundMessage::ConversationsList::machines).omit_default(),
    optional_field("error", &OutboundMessage::ConversationsList::error).omit_default());
constexpr auto kRecentDirs =
    fields("struct variant OutboundMessage::RecentDirs", field("dirs", &OutboundMessage::RecentDirs::dirs));
// `parent` and `error` lack omit_default, so they are written even when empty, unlike `error` in
// the conversations list.
constexpr auto kDirListing =
    fields("struct variant OutboundMessage::DirListing", field("path", &OutboundMessage::DirListing::path),
           optional_field("parent", &OutboundMessage::DirListing::parent),
           field("entries", &OutboundMessage::DirListing::entries),
           optional_field("error", &OutboundMessage::DirListing::error));
constexpr auto kError =
    fields("struct variant OutboundMessage::Error", field("message", &OutboundMessage::Error::message));

}  // namespace

// The last two kinds have no fields and consist of their type name alone.
template <>
inline constexpr auto kFields<OutboundMessage> =
    tagged("type", "internally tagged enum OutboundMessage", &OutboundMessage::value, alternative("ready", kReady),
           alternative("attached", kAttached), alternative("models_available", kModelsAvailable),
           alternative("state", kState), alternative("conversations_list", kConversationsList),
           alternative("recent_dirs", kRecentDirs), alternative("dir_listing", kDirListing),
           alternative("error", kError), unit_alternative<OutboundMessage::Heartbeat>("heartbeat"),
           unit_alternative<OutboundMessage::NoLocalProfile>("no_local_profile"));
// Has to follow the table above, since the codec's code is generated from it here.
template struct Described<OutboundMessage>;

}  // namespace corvane::util::json
