// A conversation store whose listing the test sets (rows or a failure) and
// which stores nothing, for code that only lists conversations.
#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "storage/conversation_storage.h"

namespace corvane::test {

class ListedStorage : public storage::ConversationStorage {
 public:
  std::expected<std::vector<storage::ConversationSummary>, util::Error> listing;

  std::expected<std::shared_ptr<const storage::SavedFile>, util::Error> save_text(
      const storage::Conversation&, const storage::ConversationText&) const override {
    return nullptr;
  }
  std::expected<storage::Conversation, util::Error> load(const util::Uuid&) const override {
    return std::unexpected(util::Error("not stored"));
  }
  std::expected<std::vector<storage::ConversationSummary>, util::Error> list() const override { return listing; }
  std::expected<void, util::Error> remove(const util::Uuid&) const override { return {}; }
  bool exists(const util::Uuid&) const override { return false; }
};

}  // namespace corvane::test
