// Indexing one file into a store's database and deleting a file's rows.

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <utility>

#include "runtime/blocking.h"
#include "util/json/codecs.h"
#include "vector/chunk.h"
#include "vector/classify.h"
#include "vector/ids.h"
#include "vector/parse.h"
#include "vector/store.h"
#include "vector/vecdb/database.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;

// Caller metadata goes in first and the four built-in fields after it, so a key of the same name
// would be overwritten and could not replace the real source, index, text or hash.
std::string row_text(const MetadataMap& clean, const std::string& source, std::size_t index, const std::string& text,
                     const std::string& hash) {
  nlohmann::ordered_json row = nlohmann::ordered_json::object();
  for (const auto& [key, value] : clean) row[key] = value;
  row["source"] = source;
  row["chunk_index"] = index;
  row["text"] = text;
  row["sha256"] = hash;
  // Compact output. With the replace handler, bytes that are not valid UTF-8 become the
  // replacement character; the default handler would throw on such a document.
  return row.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Appends the ids of the source's rows from chunk `from` up to the first
// missing one: a file's rows have no gaps, so nothing needs a scan.
std::expected<void, VectorStoreError> present_chunks(vecdb::Database& db, const std::string& source, std::uint64_t from,
                                                     std::vector<std::string>& ids) {
  // With rows 0 to 4 stored and `from` at 3, the ids of 3 and 4 are appended and the absent row 5
  // ends the loop. If row `from` itself is absent, nothing is appended and the call still
  // succeeds.
  for (std::uint64_t i = from;; ++i) {
    std::string id = chunk_id(source, i);
    auto there = db.contains(id);
    if (!there) return std::unexpected(VectorStoreError::database(std::move(there).error()));
    if (!*there) return {};
    ids.push_back(std::move(id));
  }
}

// One transaction (and one pass over the graph) for all of them.
std::expected<void, VectorStoreError> remove_ids(vecdb::Database& db, const std::vector<std::string>& ids) {
  // Nothing to remove counts as success and does not touch the database.
  if (ids.empty()) return {};
  if (auto removed = db.remove_batch(ids); !removed) {
    return std::unexpected(VectorStoreError::database(std::move(removed).error()));
  }
  return {};
}

}  // namespace

// Decides whether a write may go ahead, before the document is read or embedded. A missing or
// empty database gives a plan without metadata, which later tells index_file_inner to save a first
// record; a usable one must pass the anchor and fingerprint checks; the other kinds are refused.
// The source id is worked out last, for a database already accepted.
runtime::Awaitable<std::expected<DbWrite, VectorStoreError>> VectorStore::write_plan_for(const DbPath& db,
                                                                                         const fs::path& path) const {
  const StoreAnchor anchor = StoreAnchor::derive(db.path());
  const DbKind kind = co_await classify_db(db.path());
  DbWrite plan;
  switch (kind.value) {
    case DbKind::Missing:
    case DbKind::Empty: break;
    case DbKind::Usable: {
      auto handle = co_await db_if_exists(db);
      if (!handle) co_return std::unexpected(std::move(handle).error());
      // No handle, or further down no record, is treated like a missing database: the plan just
      // stays without metadata.
      if (!*handle) break;
      DbHandle open = *handle;
      auto load = [open] { return load_metadata(*open); };
      auto record = co_await runtime::spawn_blocking(std::move(load));
      if (!record) co_return std::unexpected(std::move(record).error());
      if (!*record) break;
      // A record of the other anchor would mix relative and absolute source ids in one file, and
      // another fingerprint would put vectors of a different model or chunk size beside the new
      // ones.
      if (auto ok = check_anchor_metadata(db.path(), **record, anchor); !ok) co_return std::unexpected(ok.error());
      if (auto ok = check_fingerprint(db, (*record)->fingerprint); !ok) co_return std::unexpected(ok.error());
      plan.metadata = std::move(*record);
      break;
    }
    case DbKind::Legacy: co_return std::unexpected(VectorStoreError::migration_required(db.shown()));
    case DbKind::Newer: co_return std::unexpected(VectorStoreError::metadata_newer(kind.newer_schema));
    case DbKind::Corrupt:
      co_return std::unexpected(
          VectorStoreError::invalid_metadata("vector DB " + db.shown() + " is damaged; refusing to write to it"));
  }
  auto source = source_id(anchor, path);
  if (!source) co_return std::unexpected(std::move(source).error());
  plan.source = std::move(*source);
  co_return plan;
}

// Reads row 0 alone, which is enough because every row of a file carries the same hash. No
// database, no row, unreadable metadata and an empty hash all give an empty optional, not an
// error, so the caller goes on to index the file; only a failed read is an error.
runtime::Awaitable<std::expected<std::optional<std::string>, VectorStoreError>> VectorStore::stored_hash(
    const DbPath& db, const std::string& source) const {
  auto handle = co_await db_if_exists(db);
  if (!handle) co_return std::unexpected(std::move(handle).error());
  if (!*handle) co_return std::optional<std::string>();
  DbHandle open = *handle;
  auto get_row = [open, id = chunk_id(source, 0)] { return open->get(id); };
  auto row = co_await runtime::spawn_blocking(std::move(get_row));
  if (!row) co_return std::unexpected(VectorStoreError::database(std::move(row).error()));
  if (!*row) co_return std::optional<std::string>();
  const auto metadata = row_metadata((*row)->metadata);
  if (!metadata) co_return std::optional<std::string>();
  std::string hash = string_field(*metadata, "sha256");
  if (hash.empty()) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move(hash));
}

// Removes a source's rows from chunk `from` on: 0 clears the whole file, and the new row count
// clears what is left after it shrank. A database that does not exist is a success and is not
// created. The record's list of sources is not touched.
runtime::Awaitable<std::expected<void, VectorStoreError>> VectorStore::delete_chunks_from(const DbPath& db,
                                                                                          const std::string& source,
                                                                                          std::uint64_t from) const {
  auto handle = co_await db_if_exists(db);
  if (!handle) co_return std::unexpected(std::move(handle).error());
  if (!*handle) co_return std::expected<void, VectorStoreError>();
  DbHandle open = *handle;
  // Named, not a temporary: g++ 12 destroys a temporary that lives across
  // a co_await twice.
  auto remove_rows = [open, source, from]() -> std::expected<void, VectorStoreError> {
    std::vector<std::string> ids;
    if (auto found = present_chunks(*open, source, from, ids); !found) return found;
    return remove_ids(*open, ids);
  };
  co_return co_await runtime::spawn_blocking(std::move(remove_rows));
}

runtime::Awaitable<std::expected<void, VectorStoreError>> VectorStore::delete_sources(
    const DbPath& db, std::vector<std::string> sources) const {
  auto handle = co_await db_if_exists(db);
  if (!handle) co_return std::unexpected(std::move(handle).error());
  if (!*handle) co_return std::expected<void, VectorStoreError>();
  DbHandle open = *handle;
  // Ids of all the sources are gathered before the one removal, so a lookup that fails on a later
  // source returns with nothing removed.
  auto remove_rows = [open, sources = std::move(sources)]() -> std::expected<void, VectorStoreError> {
    std::vector<std::string> ids;
    for (const std::string& source : sources) {
      if (auto found = present_chunks(*open, source, 0, ids); !found) return found;
    }
    return remove_ids(*open, ids);
  };
  co_return co_await runtime::spawn_blocking(std::move(remove_rows));
}

// The caller holds the database's lock for the whole call: plan, hash lookup and writes are
// separate steps with suspensions between them, and another writer could make an earlier answer
// stale. The steps run from cheap to costly, with refusals first, then the hash comparison, then
// embedding; the database is opened for writing only after the vectors have arrived.
runtime::Awaitable<std::expected<IndexOutcome, VectorStoreError>> VectorStore::index_file_inner(
    const DbPath& db, const fs::path& path, const MetadataMap& metadata) const {
  auto plan = co_await write_plan_for(db, path);
  if (!plan) co_return std::unexpected(std::move(plan).error());
  // Refers into the plan, which therefore must not be reassigned or moved as a whole further down.
  const std::string& source = plan->source;
  // Reading and parsing a document may take a while: not on the event loop.
  auto extract = [&path] { return parse::extract_text(path); };
  auto text = co_await runtime::spawn_blocking(std::move(extract));
  if (!text) co_return std::unexpected(VectorStoreError::from(std::move(text).error()));
  // Cleaned before hashing, so that a reserved key sent by the caller affects neither the rows nor
  // the question of whether the file has changed.
  const MetadataMap clean = sanitize_metadata(metadata);
  const std::string hash = content_hash(*text, clean);
  auto stored = co_await stored_hash(db, source);
  if (!stored) co_return std::unexpected(std::move(stored).error());
  if (*stored && **stored == hash) co_return IndexOutcome{IndexOutcome::Kind::Unchanged, 0};
  // A stored hash is the sign that rows exist. It decides between Updated and Indexed, and whether
  // old rows have to be cleared.
  const bool replacing = stored->has_value();

  std::vector<std::string> chunks = chunk::split(*text);
  // A blank document has no chunks. If it was never stored, nothing is written and no database
  // appears; if it was, its rows go but its source stays in the record.
  if (chunks.empty()) {
    if (!replacing) co_return IndexOutcome{IndexOutcome::Kind::Indexed, 0};
    auto deleted = co_await delete_chunks_from(db, source, 0);
    if (!deleted) co_return std::unexpected(std::move(deleted).error());
    if (auto stamp = file_stat(db.path())) remember_classification(db.path(), *stamp, DbKind{DbKind::Usable});
    co_return IndexOutcome{IndexOutcome::Kind::Updated, 0};
  }

  // A copy, because embed takes its inputs over while the chunk texts are needed again for the
  // rows.
  std::vector<std::string> inputs = chunks;
  auto vectors = co_await embeddings().embed(std::move(inputs));
  if (!vectors) co_return std::unexpected(VectorStoreError::from(std::move(vectors).error()));

  std::vector<vecdb::Entry> entries;
  entries.reserve(chunks.size());
  // Pairs vector i with chunk i, which relies on embed giving one vector per input; a wrong count
  // has already come back as an error above.
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    entries.push_back(vecdb::Entry{.id = chunk_id(source, i),
                                   .vector = std::move((*vectors)[i]),
                                   .metadata = row_text(clean, source, i, chunks[i], hash)});
  }
  // Taken now because the entries are moved into the insert job below, while the count is still
  // needed for the cleanup and the result.
  const std::size_t n = entries.size();

  auto handle = co_await this->db(db);
  if (!handle) co_return std::unexpected(std::move(handle).error());
  DbHandle open = *handle;
  // The first record is saved before any row, because rows without a record mark a database as
  // legacy and every later write would be refused. If the insert then fails, a record without rows
  // remains, which the next call can build on.
  if (!plan->metadata) {
    const VectorMetadata record{
        .anchor = StoreAnchor::derive(db.path()).is_repo() ? AnchorKind::Repo : AnchorKind::Local,
        .fingerprint = fingerprint(),
        .manifest = VectorManifest{.roots = {}, .sources = {source}}};
    auto save = [open, &record] { return save_metadata(*open, record); };
    if (auto saved = co_await runtime::spawn_blocking(std::move(save)); !saved) {
      co_return std::unexpected(std::move(saved).error());
    }
  }
  // One transaction: either every row of the file, row 0 with its new hash
  // included, is in the file, or none is.
  auto insert_rows = [open, entries = std::move(entries)]() { return open->insert_batch(entries); };
  auto inserted = co_await runtime::spawn_blocking(std::move(insert_rows));
  if (!inserted) co_return std::unexpected(VectorStoreError::database(std::move(inserted).error()));
  if (plan->metadata) {
    auto& sources = plan->metadata->manifest.sources;
    // Only a source not yet listed causes a second save, so updating a known file leaves the
    // record alone. The list is kept sorted: adding b to a, c gives a, b, c.
    if (std::find(sources.begin(), sources.end(), source) == sources.end()) {
      VectorMetadata copy = *plan->metadata;
      copy.manifest.sources.push_back(source);
      std::sort(copy.manifest.sources.begin(), copy.manifest.sources.end());
      auto save = [open, &copy] { return save_metadata(*open, copy); };
      if (auto saved = co_await runtime::spawn_blocking(std::move(save)); !saved) {
        co_return std::unexpected(std::move(saved).error());
      }
    }
  }
  // Ids depend only on source and index, so the insert has already replaced rows 0 to n - 1. Going
  // from 5 chunks to 3 leaves rows 3 and 4 to remove; after growth the first lookup misses and
  // nothing is deleted.
  if (replacing) {
    auto deleted = co_await delete_chunks_from(db, source, n);
    if (!deleted) co_return std::unexpected(std::move(deleted).error());
  }
  // This process wrote the file under the lock: its new stamp is a usable
  // store, so the next classification need not copy it.
  if (auto stamp = file_stat(db.path())) remember_classification(db.path(), *stamp, DbKind{DbKind::Usable});
  co_return IndexOutcome{replacing ? IndexOutcome::Kind::Updated : IndexOutcome::Kind::Indexed, n};
}

}  // namespace corvane::vector
