// The interface through which the program saves, loads, lists and deletes
// stored conversations. Implementations are shared by every session of the
// process and may be called from several threads at once.
#pragma once

#include <expected>
#include <vector>

#include "storage/conversation.h"
#include "util/error.h"
#include "util/uuid.h"

namespace corvane::storage {

class ConversationStorage {
 public:
  virtual ~ConversationStorage() = default;

  // Replaces the stored conversation whole with `text`, the bytes
  // conversation_pieces gives for `record` (whose messages are not read:
  // what lists show comes from the rest); a failure leaves the earlier
  // version intact.
  [[nodiscard]] virtual std::expected<void, util::Error> save_text(const Conversation& record,
                                                                   const util::json::Pieces& text) const = 0;
  // save_text of the conversation's own bytes.
  [[nodiscard]] std::expected<void, util::Error> save(const Conversation& conversation) const {
    return save_text(conversation, conversation_pieces(conversation));
  }
  [[nodiscard]] virtual std::expected<Conversation, util::Error> load(const util::Uuid& id) const = 0;
  // Newest first by updated_at; equal times in no defined order.
  [[nodiscard]] virtual std::expected<std::vector<ConversationSummary>, util::Error> list() const = 0;
  // Deletes the stored conversation ("delete" is taken in C++).
  [[nodiscard]] virtual std::expected<void, util::Error> remove(const util::Uuid& id) const = 0;
  // Never fails: anything unreadable is false.
  [[nodiscard]] virtual bool exists(const util::Uuid& id) const = 0;
};

}  // namespace corvane::storage
