// The chat rows of a stored conversation, rebuilt so that they look exactly
// like the rows made live: tool rows go through the same builders, so their
// summaries follow today's rules. Pure; any thread.
#pragma once

#include <vector>

#include "storage/conversation.h"
#include "ui/chat_message.h"

namespace corvane::ui {

// One row per stored message, in stored order, stamped with the stored
// instant in the machine's local time.
[[nodiscard]] std::vector<ChatMessage> chat_messages_from_conversation(const storage::Conversation& conversation);

}  // namespace corvane::ui
