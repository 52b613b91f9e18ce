// The bridge that lets this machine's web client drive a conversation that
// lives on another machine: the socket session hands a connection whose
// attach names a remote target to relay::run for the rest of its life.
//
//  1. Dial the target (dial(), ws_stream.h) and send it the attach frame.
//  2. Handshake, within Times::handshake: collect `attached` until the
//     remote's `ready`, which must speak protocol v1; a remote `error`, a
//     lost connection or the time running out refuses the browser.
//  3. Relay until one side goes: browser frames are checked and forwarded
//     (a few are answered here: the conversation list, kill, refusals);
//     remote frames are passed on, states through the latest-state slot
//     with their image links and profile names made local.
//  4. End: "lost" (the remote closed or failed, or sent nothing, or took
//     no frame, for Times::idle; a silent remote is probed after
//     Times::probe) tells the browser so; "stop" (the browser left, or its
//     writer ended) closes the remote within Times::close, quietly. Either
//     way the outbound channel is closed and the writer waited for.
// Every ending before step 3 sends exactly one `error` and closes the
// connection. The bridge never dials again: the web client reconnects.
//
// Threads: run() is awaited on the connection's strand; it reads the local
// source and the remote from tasks of its own on that strand, and nothing
// outlives it but the answer tasks it starts, which hold clones of the
// outbound sender and of the answer functions.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/profiles/profile_info.h"
#include "protocol/outbound_message.h"
#include "remote/directory.h"
#include "runtime/awaitable.h"
#include "ui/app_state.h"
#include "ui/attach_cursor.h"
#include "ui/outbound.h"

namespace corvane::remote::relay {

using Out = protocol::OutboundMessage;
using Tx = ui::OutboundTx<Out>;

inline constexpr std::uint32_t kProtocolVersion = 1;

// What this machine knows of the target.
struct LocalView {
  // The name the browser knows it by: the remote profile's name, or the
  // "profile@machine" address of a device. In every text and image link.
  std::string name;
  std::string profile;                        // what the remote agent opens
  std::vector<config::ProfileInfo> profiles;  // this machine's list as the browser shows it
  std::optional<std::string> agent;           // the agent the remote profile pins
};

// What the browser's attach asked for.
struct AttachAsk {
  std::optional<std::string> convo;
  std::optional<std::string> agent;
  std::optional<ui::AttachCursor> since;
};

struct Times {
  std::chrono::milliseconds handshake{std::chrono::seconds(10)};
  // The remote beats every 20 s: this long without a frame from it, or
  // without it taking one, and it is lost.
  std::chrono::milliseconds idle{std::chrono::seconds(75)};
  // This long without a frame from it, and the remote is sent a blank text
  // frame, which an agent ignores: a remote that went away then fails the
  // send or ends the connection (a device behind the cloud's relay is
  // answered as unreachable), long before `idle` runs out.
  std::chrono::milliseconds probe{std::chrono::seconds(30)};
  std::chrono::milliseconds close{std::chrono::seconds(5)};
};

struct LocalFrame {
  bool text = true;
  std::string data;
};

// The local connection and what the bridge answers itself.
struct Local {
  // The next frame from the browser; none once it closed or failed.
  std::function<runtime::Awaitable<std::optional<LocalFrame>>()> next;
  Tx tx;
  // The connection's writer, which drains `tx` and ends once the channel
  // is closed: its end, and whether it has ended.
  std::function<runtime::Awaitable<void>()> writer_done;
  std::function<bool()> writer_finished;
  // `request_conversations`: the list to send.
  std::function<runtime::Awaitable<Out::ConversationsList>()> list;
  // `kill_session` (conversation, optional profile): the list to send
  // afterwards, or none.
  std::function<runtime::Awaitable<std::optional<Out::ConversationsList>>(std::string, std::optional<std::string>)>
      kill;
};

[[nodiscard]] runtime::Awaitable<void> run(Client client, LocalView view, AttachAsk ask, Local local, Times times = {});

// The pieces of the bridge, for its tests.

// {"type":"attach", ...} for the remote: the view's profile, relayed, the
// browser's conversation and cursor, the pinned agent over the browser's.
[[nodiscard]] std::string attach_frame(const LocalView& view, const AttachAsk& ask);

// What the bridge does with one browser text frame.
struct Inbound {
  struct Ignore {};
  struct List {};
  struct Kill {
    std::string convo;
    std::optional<std::string> profile;
  };
  struct Reply {  // an `error` with this text
    std::string message;
  };
  struct Forward {  // this text to the remote
    std::string text;
  };
  std::variant<Ignore, List, Kill, Reply, Forward> value;
};
[[nodiscard]] Inbound classify_inbound(std::string_view text, const LocalView& view);

// A name as one path segment: ASCII letters, digits and "-._~" kept, every
// other byte "%XX" in upper-case hex.
[[nodiscard]] std::string path_segment(std::string_view name);

// The remote's snapshot as this machine shows it: image links that start
// with one "/" under "/r/{name}", the catalog replaced by the view's
// profiles (the view's entry with the remote profile's agents, only the
// pinned one when one is pinned), the remote profile selected shown as the
// view's name. Rows without an image link are shared, not rebuilt.
[[nodiscard]] ui::AppState localize_state(ui::AppState state, const LocalView& view);

// "Lost the connection to remote profile '{name}'. Reconnecting…"
[[nodiscard]] std::string lost_text(std::string_view name);

}  // namespace corvane::remote::relay
