// Test fixture of the state manager's tests: a manager over a FileStorage
// in a temporary folder, a manual clock, helpers to read back what
// subscribers and the conversation file got, and a storage to put a test's
// own steps in front of the files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "runtime/manual_clock.h"
#include "state/state_manager.h"
#include "storage/file_storage.h"
#include "testing/temp_dir.h"

namespace corvane::test {

// Everything queued for a subscriber so far.
inline std::vector<ui::SharedAppState> drain(runtime::Receiver<ui::SharedAppState>& rx) {
  std::vector<ui::SharedAppState> out;
  while (auto snapshot = rx.try_receive()) out.push_back(std::move(*snapshot));
  return out;
}

// The file storage, with a test's own save or delete in front of it.
class StorageOverFiles : public storage::ConversationStorage {
 public:
  explicit StorageOverFiles(std::shared_ptr<storage::FileStorage> inner) : inner_(std::move(inner)) {}

  std::expected<std::shared_ptr<const storage::SavedFile>, util::Error> save_text(
      const storage::Conversation& c, const storage::ConversationText& text) const override {
    return inner_->save_text(c, text);
  }
  std::expected<std::shared_ptr<const storage::SavedFile>, util::Error> open_stored(
      const util::Uuid& id) const override {
    return inner_->open_stored(id);
  }
  std::expected<storage::Conversation, util::Error> load(const util::Uuid& id) const override {
    return inner_->load(id);
  }
  std::expected<std::vector<storage::ConversationSummary>, util::Error> list() const override { return inner_->list(); }
  std::expected<void, util::Error> remove(const util::Uuid& id) const override { return inner_->remove(id); }
  bool exists(const util::Uuid& id) const override { return inner_->exists(id); }

 protected:
  std::shared_ptr<storage::FileStorage> inner_;
};

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::FileStorage::open(dir_ / "conversations");
    ASSERT_TRUE(opened) << opened.error().full();
    storage_ = *opened;
    manager_ = make_manager(storage_);
  }

  std::shared_ptr<state::StateManager> make_manager(
      std::shared_ptr<const storage::ConversationStorage> storage,
      std::optional<runtime::BroadcastSender<state::TurnEnd>> turn_end = {}) {
    state::StateManager::Options options;
    options.storage = std::move(storage);
    options.uploads = state::UploadStore{dir_ / "uploads", {}};
    options.turn_end_tx = std::move(turn_end);
    options.clock = &clock_;
    return state::StateManager::create(std::move(options));
  }

  // The current conversation (of `manager`, else the fixture's) as a fresh
  // storage reads it from disk.
  std::optional<storage::Conversation> stored(const state::StateManager* manager = nullptr) {
    auto id = (manager != nullptr ? manager : manager_.get())->conversations().get_current_conversation_id();
    if (!id) return std::nullopt;
    auto reopened = storage::FileStorage::open(dir_ / "conversations");
    if (!reopened) return std::nullopt;
    auto loaded = (*reopened)->load(*id);
    if (!loaded) {
      ADD_FAILURE() << loaded.error().full();
      return std::nullopt;
    }
    return std::move(*loaded);
  }

  test::TempDir dir_;
  runtime::ManualClock clock_;
  std::shared_ptr<storage::FileStorage> storage_;
  std::shared_ptr<state::StateManager> manager_;
};

// The fixture with a subscriber whose first snapshot is already taken.
class PublishedStateTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    rx_.emplace(manager_->session().subscribe());
    drain(*rx_);
  }
  // Publications since the last call.
  std::size_t published() { return drain(*rx_).size(); }

  std::optional<runtime::Receiver<ui::SharedAppState>> rx_;
};

}  // namespace corvane::test
