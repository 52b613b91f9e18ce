// Writes a conversation's messages as the items of its open message list,
// byte for byte as writing them one by one does. A long list is cut into
// runs of about the same size that helper threads lay out at once while
// the calling thread puts them in, in order, and lays out any run no
// helper has taken yet itself: it never waits on work nobody does, so it
// finishes even when no thread can be had. Runs laid out and not yet put
// in are few and small (kAhead of at most kMaxRun bytes each). Any thread.
#pragma once

#include <cstddef>
#include <span>

#include "storage/message.h"
#include "util/json_out.h"

namespace corvane::storage {

struct MessageListPlan {
  // Lists shorter than this, as written, are laid out by the caller alone.
  std::size_t parallel_from = std::size_t{2} << 20;
  // At most this many helpers beside the caller.
  std::size_t helpers = 3;
};

// `list`: a writer whose innermost open container is the message list.
void write_message_list(util::json::Out& list, std::span<const Message> messages, MessageListPlan plan = {});

}  // namespace corvane::storage
