// The reconcile state kept beside a repository-anchored database, in its
// state folder ("vectors.db" -> "vectors.db.corvane"): "state.json" (the
// commit and file stamp of the last reconcile) and the "pending" marker (a
// reconcile is owed). Also the git queries the freshness check needs and
// the reconcile error type. Nothing here takes a lock: callers hold the
// database's vector_lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runtime/awaitable.h"
#include "util/json/codecs.h"
#include "vector/errors.h"

namespace corvane::vector {

struct ReconcileError {
  enum class Kind { Git, VectorStore, Interrupted, Corrupt, NoManifest, Deferred, InvalidManifest, NotInRepo, Newer };
  Kind kind = Kind::Git;
  std::string text{};                               // Git, Interrupted, Deferred, InvalidManifest; Corrupt: the detail
  std::string path{};                               // Corrupt, NoManifest, NotInRepo: the database as displayed
  std::shared_ptr<const VectorStoreError> inner{};  // VectorStore, Newer: the cause

  [[nodiscard]] std::string to_string() const;
};

struct ReconcileState {
  std::string last_head{};  // HEAD when recorded, "" when git failed
  std::uint64_t db_size = 0;
  std::uint64_t db_mtime = 0;         // nanoseconds since the epoch
  std::uint64_t last_reconciled = 0;  // seconds since the epoch
  friend bool operator==(const ReconcileState&, const ReconcileState&) = default;
};

// "{db}.corvane", or "{db}.db.corvane" for a file without an extension.
[[nodiscard]] std::filesystem::path state_dir_for(const std::filesystem::path& db);

// Creates the state folder when missing, with a ".gitignore" of "*" inside,
// so that git never shows its files (markers, probe copies) as untracked.
[[nodiscard]] std::expected<void, std::string> make_state_dir(const std::filesystem::path& db);

[[nodiscard]] bool is_pending(const std::filesystem::path& db);
// true writes the marker (creating the folder); false removes it if there.
[[nodiscard]] std::expected<void, std::string> set_pending(const std::filesystem::path& db, bool pending);
// None when there is no "state.json"; the error is the reader's text.
[[nodiscard]] std::expected<std::optional<ReconcileState>, std::string> read_state(const std::filesystem::path& db);
// The state JSON as written: pretty, two spaces, no final line feed.
[[nodiscard]] std::string state_text(const ReconcileState& state);
// Records HEAD and the file's stamp now, and remembers that stamp as Usable.
// A known `head` is recorded as it is, without running git.
runtime::Awaitable<std::expected<void, ReconcileError>> record_state(const std::filesystem::path& db,
                                                                     std::optional<std::string> head = std::nullopt);
[[nodiscard]] bool db_stamp_changed(const std::filesystem::path& db, const ReconcileState& state);

// The nearest folder above the database that holds ".git", or NotInRepo.
[[nodiscard]] std::expected<std::filesystem::path, ReconcileError> repo_root(const std::filesystem::path& db);
// "git rev-parse HEAD" in the root, trimmed.
runtime::Awaitable<std::expected<std::string, ReconcileError>> git_head(const std::filesystem::path& root);
// Unmerged index entries, or a merge or rebase in progress (found through
// git's own paths, so that a linked work tree is seen too).
runtime::Awaitable<bool> git_worktree_unstable(const std::filesystem::path& root);

[[nodiscard]] ReconcileError corrupt_error(const std::filesystem::path& db, std::string detail);

}  // namespace corvane::vector

namespace corvane::util::json {
template <>
struct Codec<vector::ReconcileState> : Described<vector::ReconcileState> {};
extern template struct Described<vector::ReconcileState>;
}  // namespace corvane::util::json
