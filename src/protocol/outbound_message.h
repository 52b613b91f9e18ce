// OutboundMessage: the one set of messages a session sends to a frontend,
// the same over every transport (a WebSocket text frame, a line of
// --stdio output, a frame the remote bridge reads from another machine's
// agent and passes on). Its compact JSON text and the reader of that text.
// Plain values (a state message shares its snapshot, never copying it);
// writing and reading are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/conversation_list.h"
#include "protocol/dir_listing.h"
#include "protocol/model_info.h"
#include "ui/outbound.h"
#include "util/error.h"
#include "util/json/codecs.h"
#include "util/json/text_writer.h"

namespace corvane::protocol {

// The protocol version this program speaks, sent in `ready`.
inline constexpr std::uint32_t kProtocolVersion = 1;

struct OutboundMessage {
  struct Ready {
    std::uint32_t v = 0;  // 0 when a peer's ready has none
    [[nodiscard]] bool operator==(const Ready&) const = default;
  };
  struct Attached {
    std::string convo;
    [[nodiscard]] bool operator==(const Attached&) const = default;
  };
  struct ModelsAvailable {
    std::string active;  // the alias the session uses now
    std::vector<ModelInfo> models;
    [[nodiscard]] bool operator==(const ModelsAvailable&) const = default;
  };
  // Made from the outbound channel's latest-state slot, never queued.
  struct State {
    ui::SharedAppState state;                    // never null in a message made here
    std::optional<std::uint64_t> messages_from;  // none: the chat is whole
    // Snapshots compare by content, not by handle.
    [[nodiscard]] bool operator==(const State& o) const;
  };
  struct ConversationsList {
    std::vector<ConversationSummaryWire> items;  // newest first
    std::vector<MachineStatusWire> machines;     // left out when empty
    std::optional<std::string> error;            // a listing or kill that failed; left out when none
    [[nodiscard]] bool operator==(const ConversationsList&) const = default;
  };
  struct RecentDirs {
    std::vector<std::string> dirs;
    [[nodiscard]] bool operator==(const RecentDirs&) const = default;
  };
  using DirListing = protocol::DirListing;  // parent and error written as null when absent
  struct Error {
    std::string message;  // meant for the user
    [[nodiscard]] bool operator==(const Error&) const = default;
  };
  struct Heartbeat {
    [[nodiscard]] bool operator==(const Heartbeat&) const = default;
  };
  struct NoLocalProfile {
    [[nodiscard]] bool operator==(const NoLocalProfile&) const = default;
  };

  std::variant<Ready, Attached, ModelsAvailable, State, ConversationsList, RecentDirs, DirListing, Error, Heartbeat,
               NoLocalProfile>
      value;

  // What the outbound channel needs of its message type.
  [[nodiscard]] bool is_state() const { return std::holds_alternative<State>(value); }
  [[nodiscard]] static OutboundMessage from_state(ui::StateUpdate update) {
    return OutboundMessage{State{std::move(update.state), update.messages_from}};
  }

  [[nodiscard]] bool operator==(const OutboundMessage&) const = default;
};

// Compact JSON: "type" first, then the kind's members in their order, no
// whitespace. Fails only when the snapshot holds a value with no JSON text.
[[nodiscard]] std::expected<std::string, util::Error> to_json_text(const OutboundMessage& message);

// The message's compact JSON text, as to_json_text writes it, followed by
// `end`, in pieces for a vectored write: the chat rows' kept texts are
// referred to, not copied, so a state line costs no buffer of its size and
// the pieces are valid while `message` lives unchanged. Fails as
// to_json_text does.
[[nodiscard]] std::expected<util::json::ReferringPieces, util::Error> to_text_pieces(const OutboundMessage& message,
                                                                                     std::string_view end = {});

// One message from one JSON text: "type" anywhere, unknown members
// skipped, a member twice, a missing required member or a value of the
// wrong type refused, nothing after the value. Used for a remote agent's
// frames.
[[nodiscard]] util::json::Result<OutboundMessage> parse_outbound(std::string_view text);

}  // namespace corvane::protocol

namespace corvane::util::json {
template <>
struct Codec<protocol::OutboundMessage> : Described<protocol::OutboundMessage> {};
extern template struct Described<protocol::OutboundMessage>;
}  // namespace corvane::util::json
