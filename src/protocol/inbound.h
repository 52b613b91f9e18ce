// InboundMessage: the one message type a frontend sends to the agent, the
// same over every transport (a WebSocket text frame, a line of --stdio
// input, a frame passed on by another machine's bridge). Each transport
// hands the text of one message to InboundMessage::parse and decides itself
// what the message sets in motion. Plain values; parse is pure and may be
// called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/attach_cursor.h"
#include "ui/ui_action.h"
#include "util/json/codecs.h"
#include "util/uuid.h"

namespace corvane::protocol {

// Longest message text taken: a pasted input of this size is already far
// past what any model window holds.
inline constexpr std::size_t kMaxInboundBytes = std::size_t{4} << 20;

struct InboundMessage {
  // Opens a conversation's live session on this connection (the first
  // message of a socket). `convo` stays text: turning it into an id is the
  // receiver's work.
  struct Attach {
    std::optional<std::string> convo;  // none: a new conversation
    std::optional<std::string> profile;
    std::optional<std::string> agent;
    bool relayed = false;  // forwarded by another agent for a client of its own
    std::optional<ui::AttachCursor> since;
    [[nodiscard]] bool operator==(const Attach&) const = default;
  };
  struct SendMessage {
    std::string text;  // may be empty
    std::vector<util::Uuid> attachments;
    [[nodiscard]] bool operator==(const SendMessage&) const = default;
  };
  // The session's own actions, as the session takes them (never typed:
  // a typed "/pause" comes as the text of a send_message).
  using Stop = ui::UiAction::Stop;
  using Pause = ui::UiAction::Pause;
  using Resume = ui::UiAction::Resume;
  using SwitchModel = ui::UiAction::SwitchModel;
  using SwitchCwd = ui::UiAction::SwitchCwd;
  struct ListDir {
    std::string path;
    [[nodiscard]] bool operator==(const ListDir&) const = default;
  };
  struct RequestConversations {
    [[nodiscard]] bool operator==(const RequestConversations&) const = default;
  };
  struct RequestRecentDirs {
    [[nodiscard]] bool operator==(const RequestRecentDirs&) const = default;
  };
  // A sub-agent name given twice in `subagent_models` keeps its last value.
  using Select = ui::SelectForm;
  struct KillSession {
    std::string convo;
    std::optional<std::string> profile;
    [[nodiscard]] bool operator==(const KillSession&) const = default;
  };
  struct Shutdown {
    [[nodiscard]] bool operator==(const Shutdown&) const = default;
  };
  struct SyncAnchor {
    std::optional<ui::AttachCursor> since;
    [[nodiscard]] bool operator==(const SyncAnchor&) const = default;
  };

  std::variant<Attach, SendMessage, Stop, Pause, Resume, SwitchModel, SwitchCwd, ListDir, RequestConversations,
               RequestRecentDirs, Select, KillSession, Shutdown, SyncAnchor>
      value;

  // One message from the complete text of one message, or the reader's
  // description of the first fault (one line; to_string() for display).
  // Faults found while reading the text end in " at line L column C";
  // faults in a kind's fields, found once the object is whole, carry no
  // position. A text over kMaxInboundBytes is refused unread.
  [[nodiscard]] static util::json::Result<InboundMessage> parse(std::string_view text);

  [[nodiscard]] bool operator==(const InboundMessage&) const = default;
};

// The accepted "type" names in the order the unknown-kind error lists them;
// "rebase" is a second name of sync_anchor.
[[nodiscard]] std::span<const std::string_view> inbound_type_names();

// Compact JSON, "type" first and the fields in declaration order (what the
// remote bridge sends); `since` is left out when there is no cursor.
[[nodiscard]] std::string to_json_text(const InboundMessage& message);

}  // namespace corvane::protocol

namespace corvane::util::json {
// Read with every rule of InboundMessage::parse except the size cap;
// written as to_json_text writes it.
template <>
struct Codec<protocol::InboundMessage> {
  static Result<protocol::InboundMessage> read(Reader& reader);
  static void write(Out& out, const protocol::InboundMessage& message);
};
}  // namespace corvane::util::json
