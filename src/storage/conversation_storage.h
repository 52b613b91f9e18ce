// The interface through which the program saves, loads, lists and deletes
// stored conversations. Implementations are shared by every session of the
// process and may be called from several threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "storage/conversation.h"
#include "storage/conversation_claim.h"
#include "storage/staged_text.h"
#include "util/error.h"
#include "util/file.h"
#include "util/json/text_writer.h"
#include "util/uuid.h"

namespace corvane::storage {

// A conversation file as a save wrote it, open for reading, so that a later
// save of the same conversation can take unchanged stretches from it: a
// save after it either puts a new file in its name, leaving these bytes as
// they are, or patches this one in place around the stretch it took, which
// later saves build on.
struct SavedFile {
  util::Fd fd;
  // Often the last hold on a version a later save has replaced: freeing
  // its pages is left to another thread.
  ~SavedFile() { util::close_in_background(std::move(fd)); }
};

// What a save writes: `text`, with `reused` (a stretch of the file an
// earlier save wrote) put in at byte `at` of it; or, with `staged` (from
// the storage's stage), the whole text already written there and
// neither of the others.
struct ConversationText {
  struct Reused {
    std::shared_ptr<const SavedFile> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::size_t at = 0;
  };
  util::json::Pieces text;
  std::optional<Reused> reused;
  std::shared_ptr<StagedText> staged = nullptr;
};

class ConversationStorage {
 public:
  virtual ~ConversationStorage() = default;

  // Replaces the stored conversation whole with `text`, the bytes
  // conversation_pieces gives for `record` (whose messages are not read:
  // what lists show comes from the rest); a failure leaves the earlier
  // version whole, or the new one where the failure came after the new
  // bytes were safe on disk. On success, the file as written, for later
  // saves to take from; null from a storage that keeps none.
  [[nodiscard]] virtual std::expected<std::shared_ptr<const SavedFile>, util::Error> save_text(
      const Conversation& record, const ConversationText& text) const = 0;
  // A file for a save's whole text to be written into as it is built
  // (json::Out over it, flushed), for save_text to put in place; null from
  // a storage that takes the text in memory. Dropped unsaved, it leaves
  // nothing behind.
  [[nodiscard]] virtual std::expected<std::shared_ptr<StagedText>, util::Error> stage(const util::Uuid& id) const {
    (void)id;
    return nullptr;
  }
  // The conversation's stored file as it is now, open for reading, for a
  // later save to take unchanged stretches from once they are known to be
  // what it would write; null from a storage that keeps none.
  [[nodiscard]] virtual std::expected<std::shared_ptr<const SavedFile>, util::Error> open_stored(
      const util::Uuid& id) const {
    (void)id;
    return nullptr;
  }
  // save_text of the conversation's own bytes.
  [[nodiscard]] std::expected<void, util::Error> save(const Conversation& conversation) const {
    ConversationText text;
    auto staged = stage(conversation.id);
    if (!staged) return std::unexpected(std::move(staged).error());
    if (*staged) {
      write_conversation(**staged, conversation);
      text.staged = std::move(*staged);
    } else {
      text.text = conversation_pieces(conversation);
    }
    auto saved = save_text(conversation, text);
    if (!saved) return std::unexpected(std::move(saved).error());
    return {};
  }
  [[nodiscard]] virtual std::expected<Conversation, util::Error> load(const util::Uuid& id) const = 0;
  // Newest first by updated_at; equal times in no defined order.
  [[nodiscard]] virtual std::expected<std::vector<ConversationSummary>, util::Error> list() const = 0;
  // Deletes the stored conversation ("delete" is taken in C++).
  [[nodiscard]] virtual std::expected<void, util::Error> remove(const util::Uuid& id) const = 0;
  // Never fails: anything unreadable is false.
  [[nodiscard]] virtual bool exists(const util::Uuid& id) const = 0;
  // Keeps the conversation for the caller while the claim lives: every
  // other claim on it, from this process or another sharing the storage,
  // is refused (conversation_claim.h). Never waits. A storage that keeps
  // no claims hands out ones that hold nothing.
  [[nodiscard]] virtual std::expected<ConversationClaim, ConversationClaim::Error> claim(const util::Uuid& id) const {
    (void)id;
    return ConversationClaim();
  }
};

}  // namespace corvane::storage
