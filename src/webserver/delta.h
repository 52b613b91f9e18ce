// Incremental chat sync for one socket and the trimming of what a state
// message carries. A client that holds the first n chat rows says so with
// an attach cursor; while that anchor holds, each state carries only the
// rows from n on. Once the anchor cannot be trusted (another history
// epoch, a shorter chat, a cursor that does not fit) the socket gets whole
// states for good.
//
// Threads: a SocketDelta is shared by the socket's reader (rebase) and
// its forwarder (suffix_base); its mutex is held only for the comparisons
// and never together with the state manager's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "state/state_manager.h"
#include "ui/app_state.h"
#include "ui/attach_cursor.h"
#include "ui/outbound.h"

namespace corvane::webserver {

// Whether the cursor fits the session's chat now (rows, epoch and the
// timestamp text of row n-1).
[[nodiscard]] bool validated_prefix(const ui::AttachCursor& cursor, const state::StateManager& state);

class SocketDelta {
 public:
  // Anchored at a fitting `since`; whole states for good after one that
  // does not fit; unanchored without one.
  [[nodiscard]] static std::shared_ptr<SocketDelta> at_attach(const std::optional<ui::AttachCursor>& since,
                                                              const state::StateManager& state);
  // Moves the anchor to a fitting cursor; anything else, or a socket
  // already on whole states, ends incremental sync for good.
  void rebase(const std::optional<ui::AttachCursor>& since, const state::StateManager& state);
  // The first chat row this snapshot should carry; none: send it whole.
  [[nodiscard]] std::optional<std::uint64_t> suffix_base(const ui::AppState& snapshot);

 private:
  std::mutex mu_;  // guards cursor_ and full_only_; a leaf
  std::optional<ui::AttachCursor> cursor_;
  bool full_only_ = false;
};

// Drops what the browser never shows: every tool result row's arguments
// and result, and every tool call's arguments except a few keys of a few
// tools (paths of the file tools, role and parent task of delegate, the
// whole todo arguments).
[[nodiscard]] ui::AppState project_state_for_client(ui::AppState state);

// What one snapshot becomes for this socket: the rows from its anchor on
// (all of them without one), trimmed for the client, with the index of the
// first row carried.
[[nodiscard]] ui::StateUpdate client_update(const ui::AppState& snapshot, SocketDelta& delta);

}  // namespace corvane::webserver
