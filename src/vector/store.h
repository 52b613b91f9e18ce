// The vector store of one profile: where its database file lies, its
// embeddings settings and client, and the operations on its database.
// Databases are opened on demand through a process-wide registry, so every
// caller of one file shares one open database, and one asynchronous lock
// per file (vector_lock) lets the writers take turns.
//
// Threads: a VectorStore is an immutable shared handle; any task may use
// it. The registry and the lock map are each behind a short blocking mutex
// never held across a wait; every database call and the reading of
// documents run on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/resolve/resolved_profile.h"
#include "runtime/async_mutex.h"
#include "runtime/awaitable.h"
#include "vector/embeddings.h"
#include "vector/errors.h"
#include "vector/metadata.h"

namespace corvane::vector {

namespace vecdb {
class Database;
}

// The path of one database file, lexically normalised: the key of the
// registry and of the lock map.
class DbPath {
 public:
  explicit DbPath(const std::filesystem::path& path);
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string shown() const;
  friend bool operator==(const DbPath&, const DbPath&) = default;
  friend auto operator<=>(const DbPath& a, const DbPath& b) { return a.path_.compare(b.path_) <=> 0; }

 private:
  std::filesystem::path path_;
};

using DbHandle = std::shared_ptr<vecdb::Database>;

// The result of indexing one file.
struct IndexOutcome {
  enum class Kind { Indexed, Updated, Unchanged };
  Kind kind = Kind::Unchanged;
  std::size_t chunks = 0;  // Indexed, Updated: rows written
  friend bool operator==(const IndexOutcome&, const IndexOutcome&) = default;
};

// What indexing may write: the database's record (absent when it has none
// yet) and the file's source id.
struct DbWrite {
  std::optional<VectorMetadata> metadata{};
  std::string source{};
};

// What one doc_index call knows of the repository after its first file:
// the commit HEAD named when the database was last found fresh.
struct IndexPass {
  std::optional<std::string> head{};
};

// One search result: a chunk with its document, position, score and the
// user metadata its document was indexed with.
struct Hit {
  std::string source{};
  std::uint64_t chunk_index = 0;
  std::string text{};
  float score = 0;         // cosine similarity, higher is nearer
  MetadataMap metadata{};  // without the reserved keys
};

class VectorStore {
 public:
  // Touches no file and no network.
  [[nodiscard]] static VectorStore open(const config::VectorSpec& spec, EmbeddingsClient client);

  // The database file: the settled path, or the relative one joined to the
  // canonical `base` (the working directory when `base` is empty).
  [[nodiscard]] DbPath db_path_for(const std::filesystem::path& base) const;
  [[nodiscard]] EmbeddingFingerprint fingerprint() const;
  [[nodiscard]] std::expected<void, VectorStoreError> check_fingerprint(const DbPath& db,
                                                                        const EmbeddingFingerprint& stored) const;
  [[nodiscard]] const EmbeddingsClient& embeddings() const;
  [[nodiscard]] std::size_t dimensions() const;

  // The shared open database, creating the file (and its folder) if missing.
  runtime::Awaitable<std::expected<DbHandle, VectorStoreError>> db(const DbPath& db) const;
  // The same when something exists at the path; null when nothing does.
  runtime::Awaitable<std::expected<DbHandle, VectorStoreError>> db_if_exists(const DbPath& db) const;

  // Indexes one file: Unchanged without a request when its text and
  // metadata hash as stored; otherwise its chunks are embedded in one
  // request and written in one atomic batch, then surplus rows deleted.
  // REQUIRES: the caller holds vector_lock(db).
  runtime::Awaitable<std::expected<IndexOutcome, VectorStoreError>> index_file_inner(const DbPath& db,
                                                                                     const std::filesystem::path& path,
                                                                                     const MetadataMap& metadata) const;
  // Whether the database may be written, its record and the file's source
  // id; refuses legacy, newer and damaged databases before anything is read.
  runtime::Awaitable<std::expected<DbWrite, VectorStoreError>> write_plan_for(const DbPath& db,
                                                                              const std::filesystem::path& path) const;
  // The content hash stored with row 0 of the source, if any.
  runtime::Awaitable<std::expected<std::optional<std::string>, VectorStoreError>> stored_hash(
      const DbPath& db, const std::string& source) const;
  // Deletes the source's rows from index `from` up to the first missing one,
  // in one transaction.
  // REQUIRES: the caller holds vector_lock(db).
  runtime::Awaitable<std::expected<void, VectorStoreError>> delete_chunks_from(const DbPath& db,
                                                                               const std::string& source,
                                                                               std::uint64_t from) const;
  // Deletes every row of all `sources` in one transaction.
  // REQUIRES: the caller holds vector_lock(db).
  runtime::Awaitable<std::expected<void, VectorStoreError>> delete_sources(const DbPath& db,
                                                                           std::vector<std::string> sources) const;

  // The document tools' operations; each takes vector_lock(db) itself and
  // first brings a database inside a git work tree in step with it
  // (ensure_fresh, reconcile.h).
  //
  // Indexes one supported file and records the reconcile state after it.
  // A file the last reconcile indexed anew (note_reindexed) and that is
  // unchanged since counts as that reconcile's outcome. With `pass`, the
  // files of one call after the first check git no more: as long as the
  // database is as this call left it, the commit found then still holds.
  runtime::Awaitable<std::expected<IndexOutcome, VectorStoreError>> index_file(const DbPath& db,
                                                                               const std::filesystem::path& path,
                                                                               const MetadataMap& metadata,
                                                                               IndexPass* pass = nullptr) const;
  // Puts `path` among the manifest's roots (replacing its entry), when the
  // database and its record exist.
  runtime::Awaitable<std::expected<void, VectorStoreError>> record_root(const DbPath& db,
                                                                        const std::filesystem::path& path,
                                                                        bool recursive,
                                                                        const MetadataMap& metadata) const;
  // `head`, when known, is recorded without asking git.
  // REQUIRES: the caller holds vector_lock(db).
  runtime::Awaitable<std::expected<void, VectorStoreError>> record_state_after_index(
      const DbPath& db, std::optional<std::string> head = std::nullopt) const;
  // The k chunks nearest to the query, best first; none when there is no
  // database file.
  runtime::Awaitable<std::expected<std::vector<Hit>, VectorStoreError>> search(const DbPath& db, std::string query,
                                                                               std::size_t k) const;
  // The search proper. REQUIRES: the caller holds vector_lock(db), and the
  // database is fresh.
  runtime::Awaitable<std::expected<std::vector<Hit>, VectorStoreError>> search_fresh(const DbPath& db,
                                                                                     std::string query,
                                                                                     std::size_t k) const;

 private:
  struct Inner;
  explicit VectorStore(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const Inner> inner_{};
};

// Drops the registry's entry, so that the next db() opens the file anew;
// holders keep their database.
void close_db_handle(const DbPath& db);
// The one lock of the database file, for the life of the process.
[[nodiscard]] std::shared_ptr<runtime::AsyncMutex> vector_lock(const DbPath& db);
// Opens or creates the file with the store's settings. Blocking.
[[nodiscard]] std::expected<DbHandle, VectorStoreError> create_db(const std::filesystem::path& path,
                                                                  std::size_t dimension);

// The fingerprint in record form, for messages:
// EmbeddingFingerprint { schema: 2, model: "m", dimensions: 3, ... }
[[nodiscard]] std::string fingerprint_text(const EmbeddingFingerprint& fingerprint);

}  // namespace corvane::vector
