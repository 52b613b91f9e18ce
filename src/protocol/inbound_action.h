// What an inbound message asks of the session, the same for every
// frontend: the UiAction to send on the session's channel. A message's
// text is classified here, at the edge, as the terminal classifies what is
// typed into it; `shutdown` is the command "/exit", so it runs in its turn
// after what was sent before it. Pure; any thread.
#pragma once

#include <optional>

#include "protocol/inbound.h"
#include "ui/ui_action.h"

namespace corvane::protocol {

// None for the messages a frontend answers itself (the listings) or acts
// on in its own transport (attach, kill_session, sync_anchor).
[[nodiscard]] std::optional<ui::UiAction> to_ui_action(InboundMessage message);

}  // namespace corvane::protocol
