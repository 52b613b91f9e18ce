// Which socket attaches go to another machine through the bridge: a
// "profile@machine" address (a device of the cloud account), or a remote
// profile of config.yaml (read anew), or with no profile named and no
// local profile, the home entry when it is remote. An attach that came
// through a bridge or a peer's stream may not go on to a remote profile,
// nor may any attach while the server is pinned to one profile.
//
// Threads: any; choose_bridge reads config.yaml on the blocking pool.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "protocol/inbound.h"
#include "remote/directory.h"
#include "remote/relay.h"
#include "runtime/awaitable.h"

namespace corvane::webserver {

struct SocketContext;

struct BridgeTarget {
  remote::Client client;
  remote::relay::LocalView view;
};

// None: the attach stays on this machine. A text: the refusal.
using BridgeChoice = std::optional<std::expected<BridgeTarget, std::string>>;

// `relayed`: the attach says it came through a bridge, or a peer device
// sent it.
[[nodiscard]] runtime::Awaitable<BridgeChoice> choose_bridge(const SocketContext& context,
                                                             const protocol::InboundMessage::Attach& attach,
                                                             bool relayed);

}  // namespace corvane::webserver
