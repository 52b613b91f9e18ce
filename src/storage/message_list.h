// Writes a conversation's messages as the items of its open message list,
// byte for byte as writing them one by one does. A long list is cut into
// runs of about the same size that helper threads lay out at once while
// the calling thread puts them in, in order, and lays out any run no
// helper has taken yet itself: it never waits on work nobody does, so it
// finishes even when no thread can be had. Runs laid out and not yet put
// in are few and small (kAhead of at most kMaxRun bytes each). Any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "storage/stored_message.h"
#include "util/json/text_writer.h"

namespace corvane::storage {

struct MessageListPlan {
  // Lists shorter than this, as written, are laid out by the caller alone.
  std::size_t parallel_from = std::size_t{512} << 10;
  // At most this many helpers beside the caller.
  std::size_t helpers = 3;
};

// What a list is written from: `count()` entries in order, each giving at
// most one message.
class MessageFeed {
 public:
  virtual ~MessageFeed() = default;
  [[nodiscard]] virtual std::size_t count() const = 0;
  // About the bytes entry `i` takes as written, to cut the list into runs.
  [[nodiscard]] virtual std::size_t rough_size(std::size_t i) const = 0;
  // Writes the messages of entries [begin, end) into `out`, calling
  // `ended(out.size())` after each one. Called from several threads at once
  // for different ranges.
  virtual void write(std::size_t begin, std::size_t end, util::json::Out& out,
                     const std::function<void(std::size_t)>& ended) const = 0;
};

// `list`: a writer whose innermost open container is the message list.
// `ended`, when set, gets list.size() as it is after each message, as
// writing them one by one would give it.
void write_message_list(util::json::Out& list, const MessageFeed& source, MessageListPlan plan = {},
                        const std::function<void(std::size_t)>& ended = {});
void write_message_list(util::json::Out& list, std::span<const Message> messages, MessageListPlan plan = {});

// About the bytes `message` takes in a list (without touching its texts).
[[nodiscard]] std::size_t rough_message_size(const Message& message);

}  // namespace corvane::storage
