/*
 * Turns the text of one frontend message into an InboundMessage and back. parse checks the length
 * and hands the text to the Codec, which reads the type name first, keeps the other members aside,
 * maps the name's index to a place in the variant and then reads that kind's fields from what was
 * kept. Writing runs through the same field tables, so both directions share one description of
 * each kind. The name list, the kInbound table and the variant must stay in step, because the kind
 * travels between them as a bare index.
 */
#include "protocol/inbound.h"

#include <array>

#include <fmt/format.h>

#include "util/json/field_table.h"
#include "util/json/id_time_codecs.h"

namespace corvane::protocol {
namespace {

using util::json::Result;

// The order counts: a name is known by its index here, which variant_of turns into a place in the
// variant. A new kind takes the same position in this list, in the variant and in kInbound, and
// one put in before "rebase" moves kRebase as well.
constexpr std::array<std::string_view, 15> kTypeNames{"attach",
                                                      "send_message",
                                                      "stop",
                                                      "pause",
                                                      "resume",
                                                      "switch_model",
                                                      "switch_cwd",
                                                      "list_dir",
                                                      "request_conversations",
                                                      "request_recent_dirs",
                                                      "select",
                                                      "kill_session",
                                                      "shutdown",
                                                      "rebase",
                                                      "sync_anchor"};

}  // namespace

std::span<const std::string_view> inbound_type_names() { return kTypeNames; }

Result<InboundMessage> InboundMessage::parse(std::string_view text) {
  // The length is checked before any parsing, so an over-long text is never read. The limit itself
  // still passes: 4194304 bytes are taken, 4194305 are not.
  if (text.size() > kMaxInboundBytes) {
    return std::unexpected(util::json::custom(
        fmt::format("message of {} bytes is over the limit of {} bytes", text.size(), kMaxInboundBytes)));
  }
  // Exactly one value is taken: blanks around it are fine, but a second object after it is a
  // fault.
  return util::json::read_text(text, &util::json::read<InboundMessage>);
}

std::string to_json_text(const InboundMessage& message) {
  return util::json::to_text(message, util::json::Layout::Compact);
}

}  // namespace corvane::protocol

namespace corvane::util::json {
namespace {

using protocol::InboundMessage;

// `since` takes any value and never fails: only a well-formed cursor
// object counts, anything else is no cursor.
struct LenientCursor {
  static Result<std::optional<ui::AttachCursor>> read(Reader& reader) {
    // TRY passes on only a fault in reading the value itself. A value that reads but is no cursor,
    // such as "x" or [1], becomes an empty optional and the message goes through.
    return ui::parse_cursor_value(TRY(reader.value()));
  }
  static void write(Out& out, const std::optional<ui::AttachCursor>& cursor) { json::write(out, cursor); }
};

// Uuids read one by one, so a bad id names the UUID reader's fault.
struct UuidList {
  static Result<std::vector<Uuid>> read(Reader& reader) { return read_vector(reader, &read_uuid); }
  static void write(Out& out, const std::vector<Uuid>& ids) { json::write(out, ids); }
};

// The three optional fields may be missing or null and are written as null when empty. `relayed`
// may be missing, which gives false, but null is refused. An empty `since` is not written at all,
// so a bare attach comes out with four members after its type.
constexpr auto kAttach =
    fields("struct variant InboundMessage::Attach", optional_field("convo", &InboundMessage::Attach::convo),
           optional_field("profile", &InboundMessage::Attach::profile),
           optional_field("agent", &InboundMessage::Attach::agent),
           defaulted_field("relayed", &InboundMessage::Attach::relayed),
           defaulted_field("since", &InboundMessage::Attach::since).with(LenientCursor{}).omit_default());

// `text` must be present, though it may be empty; `attachments` may be missing, which gives an
// empty list, but may not be null.
constexpr auto kSendMessage =
    fields("struct variant InboundMessage::SendMessage", field("text", &InboundMessage::SendMessage::text),
           defaulted_field("attachments", &InboundMessage::SendMessage::attachments).with(UuidList{}));

constexpr auto kSwitchModel =
    fields("struct variant InboundMessage::SwitchModel", field("alias", &InboundMessage::SwitchModel::alias));
constexpr auto kSwitchCwd =
    fields("struct variant InboundMessage::SwitchCwd", field("path", &InboundMessage::SwitchCwd::path));
constexpr auto kListDir =
    fields("struct variant InboundMessage::ListDir", field("path", &InboundMessage::ListDir::path));

// `subagent_models` may be missing but not null, while `model` may be either; both are written
// even when empty, as {} and null.
constexpr auto kSelect =
    fields("struct variant InboundMessage::Select", field("profile", &InboundMessage::Select::profile),
           field("agent", &InboundMessage::Select::agent), optional_field("model", &InboundMessage::Select::model),
           defaulted_field("subagent_models", &InboundMessage::Select::subagent_models));

constexpr auto kKillSession =
    fields("struct variant InboundMessage::KillSession", field("convo", &InboundMessage::KillSession::convo),
           optional_field("profile", &InboundMessage::KillSession::profile));

constexpr auto kSyncAnchor =
    fields("struct variant InboundMessage::SyncAnchor",
           defaulted_field("since", &InboundMessage::SyncAnchor::since).with(LenientCursor{}).omit_default());

// One alternative per variant type, in the variant's order; "rebase" is
// mapped onto sync_anchor before the fields are read.
constexpr auto kInbound = tagged(
    "type", "internally tagged enum InboundMessage", &InboundMessage::value, alternative("attach", kAttach),
    alternative("send_message", kSendMessage), unit_alternative<InboundMessage::Stop>("stop"),
    unit_alternative<InboundMessage::Pause>("pause"), unit_alternative<InboundMessage::Resume>("resume"),
    alternative("switch_model", kSwitchModel), alternative("switch_cwd", kSwitchCwd), alternative("list_dir", kListDir),
    unit_alternative<InboundMessage::RequestConversations>("request_conversations"),
    unit_alternative<InboundMessage::RequestRecentDirs>("request_recent_dirs"), alternative("select", kSelect),
    alternative("kill_session", kKillSession), unit_alternative<InboundMessage::Shutdown>("shutdown"),
    alternative("sync_anchor", kSyncAnchor));

// The place in the variant of accepted name `index`: the names follow the
// variant up to "rebase", which with "sync_anchor" names one alternative.
constexpr std::size_t kRebase = 13;
// For example, shutdown is name 12 and stays 12, rebase is 13 and stays 13, and sync_anchor is
// name 14 and also gives 13.
constexpr std::size_t variant_of(std::size_t index) { return index <= kRebase ? index : index - 1; }

}  // namespace

Result<InboundMessage> Codec<InboundMessage>::read(Reader& reader) {
  const auto names = protocol::inbound_type_names();
  // The type may come last in the object, so the remaining members are held in tagged.content
  // until the kind is known.
  Tagged tagged = TRY(read_tagged(reader, kInbound.tag, kInbound.expected, names));
  // Field faults are found once the whole object is read: they carry no
  // position of their own.
  ValueReader fields(tagged.content);
  // tagged.variant still counts "rebase" as a name of its own. Unmapped, sync_anchor would ask for
  // place 14, while the last alternative is at 13.
  return read_alternative(kInbound, variant_of(tagged.variant), fields);
}

// The name written comes from the alternative held, so a message read as "rebase" goes out as
// "sync_anchor".
void Codec<InboundMessage>::write(Out& out, const InboundMessage& message) { write_record(out, message, kInbound); }

}  // namespace corvane::util::json
