// ConversationStorage over one directory: a pretty JSON file per
// conversation ("{id}.json"), a lock file beside it while a session has it
// open ("{id}.lock", conversation_claim.h), and a compact index of summaries
// ("index.json") that spares a list from reading every file while the set
// of file names is unchanged. Every file is replaced atomically, or, when a
// save only adds to the conversation file on disk, patched in place through
// a journal (patch_journal.h), so a crash never leaves one half-written. A
// save returns once the conversation file
// and its directory are synced; the index is synced neither as a file nor
// in its directory, so after a power cut an older index can come back, or
// one empty or cut short: a list rebuilds it when it does not parse or its
// names differ, else a summary can be behind until that conversation's
// next save.
//
// A save hands back the file it wrote, open for reading (SavedFile), for
// the caller's next save to take unchanged stretches from; while the
// caller holds it, that version's disk space stays in use even after a
// later save replaced the file.
//
// The storage keeps the index it last read or wrote in memory, with the
// file's bytes: each index step reads the file and parses it only when its
// bytes are not those, so another process's index, or one edited in place,
// is always seen; a write rewrites the text of the changed entry only. A
// save of a conversation whose file name the index's fingerprint is known
// to cover leaves the fingerprint as it is without listing the folder
// (see index_upsert).
//
// Threads: any, and several processes may share one directory. The index
// lock serialises every read-modify-write of the index within the process
// (list, the index step of save and remove) and guards the copy in memory;
// writing a conversation file, load and exists take no lock. Every write
// has a temporary file of its own, so concurrent saves never tear a file:
// the last rename wins. Across processes an index update can be lost,
// which the fingerprint catches: the next list rebuilds.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/conversation_index.h"
#include "storage/conversation_storage.h"

namespace corvane::storage {

class FileStorage final : public ConversationStorage {
 public:
  // Creates the directory (mode 0700, with its parents) when it is missing
  // and removes temporary files left by an interrupted save (never one a
  // running process is still writing).
  [[nodiscard]] static std::expected<std::shared_ptr<FileStorage>, util::Error> open(std::filesystem::path dir);

  // The temporary file of the conversation's next version, created now.
  [[nodiscard]] std::expected<std::shared_ptr<StagedText>, util::Error> stage(const util::Uuid& id) const override;
  // Keeps the written file open for the next save to take from.
  [[nodiscard]] std::expected<std::shared_ptr<const SavedFile>, util::Error> save_text(
      const Conversation& record, const ConversationText& text) const override;
  [[nodiscard]] std::expected<std::shared_ptr<const SavedFile>, util::Error> open_stored(
      const util::Uuid& id) const override;
  [[nodiscard]] std::expected<Conversation, util::Error> load(const util::Uuid& id) const override;
  [[nodiscard]] std::expected<std::vector<ConversationSummary>, util::Error> list() const override;
  [[nodiscard]] std::expected<void, util::Error> remove(const util::Uuid& id) const override;
  [[nodiscard]] bool exists(const util::Uuid& id) const override;
  // The lock file "{id}.lock" beside the conversation's file.
  [[nodiscard]] std::expected<ConversationClaim, ConversationClaim::Error> claim(const util::Uuid& id) const override;

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  explicit FileStorage(std::filesystem::path dir) : dir_(std::move(dir)) {}  // use open()

 private:
  // The index as read from "index.json" or written there, the file's
  // bytes, and the text of its entries once an index step made it.
  struct CachedIndex {
    std::string bytes;
    ConversationIndex index;
    std::optional<IndexText> text;

    // Changes the entry in both the index and its text.
    void put(const util::Uuid& id, ConversationSummary summary);
    void erase(const util::Uuid& id);
  };
  // A set of conversation file names (sorted) and its fingerprint: once
  // computed, true for good, whatever the folder holds since.
  struct KnownNames {
    std::string fingerprint;
    std::vector<std::string> names;
  };

  // Removes temporary files left by saves that were cut short and lock
  // files no process holds, and completes the saves that were patching a
  // file when a process ended.
  void finish_interrupted_saves() const;
  // Writes `text` to a new file put in `target`'s place.
  [[nodiscard]] std::expected<std::shared_ptr<const SavedFile>, util::Error> replace_file(
      const std::filesystem::path& target, const ConversationText& text) const;
  // Names (lossily decoded) of the entries that count as conversation files, sorted.
  [[nodiscard]] std::vector<std::string> conversation_file_names() const;

  // All below: REQUIRES index_mutex_ held.
  // The index on disk, nullopt when there is none that parses; taken out
  // of the copy in memory when the file still has its bytes.
  [[nodiscard]] std::optional<CachedIndex> read_index() const;
  // Writes `next`'s index; on success it becomes the copy in memory, on
  // failure there is none.
  [[nodiscard]] std::expected<void, util::Error> write_index(CachedIndex next) const;
  [[nodiscard]] std::expected<void, util::Error> index_upsert(const Conversation& conversation) const;
  [[nodiscard]] std::expected<ConversationIndex, util::Error> rebuild_index() const;
  // `names` (sorted) have `fingerprint`.
  void remember(std::string fingerprint, std::vector<std::string> names) const;
  [[nodiscard]] std::filesystem::path file_of(const util::Uuid& id) const;

  std::filesystem::path dir_;
  mutable std::mutex index_mutex_;  // guards index.json and the two below
  mutable std::optional<CachedIndex> cached_;
  mutable std::optional<KnownNames> known_;
};

// Whether a directory entry name is a conversation file: not hidden, at
// least five bytes, ending in ".json", and not "index.json".
[[nodiscard]] bool is_conversation_file_name(std::string_view name);

}  // namespace corvane::storage
