// The store operations behind the document tools: indexing one file and
// recording a root under the database's lock, and the search.

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <system_error>
#include <utility>

#include "runtime/blocking.h"
#include "vector/ids.h"
#include "vector/parse.h"
#include "vector/reconcile.h"
#include "vector/store.h"
#include "vector/vecdb/database.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;

// Decides whether the freshness check and the recorded state apply at all; a database outside a
// repository has neither.
bool in_repo(const DbPath& db) { return anchored_root_of(db.path()).has_value(); }

runtime::Awaitable<std::expected<void, VectorStoreError>> fresh_or_error(const VectorStore& store, const DbPath& db) {
  // Outside a repository there is nothing to compare with, so this is a success without any work.
  if (!in_repo(db)) co_return std::expected<void, VectorStoreError>();
  auto fresh = co_await ensure_fresh(store, db);
  if (!fresh) co_return std::unexpected(VectorStoreError::reconcile(fresh.error().to_string()));
  co_return std::expected<void, VectorStoreError>();
}

runtime::Awaitable<std::expected<void, VectorStoreError>> state_or_error(
    const DbPath& db, std::optional<std::string> head = std::nullopt) {
  auto recorded = co_await record_state(db.path(), std::move(head));
  // The caller's database work is already done by now and is not undone, so this error means that
  // the state was not recorded, not that nothing was written.
  if (!recorded) co_return std::unexpected(VectorStoreError::reconcile(recorded.error().to_string()));
  co_return std::expected<void, VectorStoreError>();
}

// An empty record means that the store exists but holds none, which callers must tell apart from a
// store that is absent.
struct Opened {
  DbHandle db;
  std::optional<VectorMetadata> record;
};

// The database with its record, when its file exists (none when not).
runtime::Awaitable<std::expected<std::optional<Opened>, VectorStoreError>> open_existing(const VectorStore& store,
                                                                                         const DbPath& db) {
  auto handle = co_await store.db_if_exists(db);
  if (!handle) co_return std::unexpected(std::move(handle).error());
  if (!*handle) co_return std::optional<Opened>();
  DbHandle open = *handle;
  // Reading the record blocks, so it runs on the blocking pool, and the closure carries its own
  // handle there.
  auto load = [open] { return load_metadata(*open); };
  auto record = co_await runtime::spawn_blocking(std::move(load));
  if (!record) co_return std::unexpected(std::move(record).error());
  co_return Opened{std::move(open), std::move(*record)};
}

// The commit "state.json" names while the file is as it was recorded; none
// when git gave none then or anything changed since.
std::optional<std::string> recorded_head(const DbPath& db) {
  // A state file that cannot be read counts the same as one that is missing: either way no commit
  // can be vouched for, and the caller falls back to the full check.
  auto state = read_state(db.path());
  if (!state || !*state || (*state)->last_head.empty() || db_stamp_changed(db.path(), **state)) return std::nullopt;
  return std::move((*state)->last_head);
}

// The check of ensure_fresh for a database this call already found fresh:
// nothing owed, and the file and HEAD as recorded then. A database another
// writer changed since goes through ensure_fresh again.
bool still_fresh(const DbPath& db, const IndexPass& pass) {
  // A pass without a commit, as on its first file or when none could be read back, cannot vouch
  // for the store.
  if (!pass.head || is_pending(db.path())) return false;
  // Both commits come from the state file, one read now and one earlier in the pass, so equality
  // means that nobody has recorded another commit in between.
  const auto head = recorded_head(db);
  return head && *head == *pass.head;
}

// A missing, negative or fractional index reads as 0, so a row with odd metadata still makes a
// hit: 3 gives 3, while -1 and 2.5 give 0.
std::uint64_t chunk_index_of(const MetadataMap& row) {
  const auto it = row.find("chunk_index");
  if (it == row.end()) return 0;
  // Unsigned is tested first because is_number_integer is true for unsigned numbers as well, and
  // one above the signed range would come out wrong if read as signed.
  if (it->second.is_number_unsigned()) return it->second.get<std::uint64_t>();
  if (it->second.is_number_integer() && it->second.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->second.get<std::int64_t>());
  }
  return 0;
}

}  // namespace

runtime::Awaitable<std::expected<IndexOutcome, VectorStoreError>> VectorStore::index_file(const DbPath& db,
                                                                                          const fs::path& path,
                                                                                          const MetadataMap& metadata,
                                                                                          IndexPass* pass) const {
  // Refused before the lock, so an unsupported file neither waits for other work nor sets off a
  // freshness check.
  if (!parse::is_supported(path)) {
    co_return std::unexpected(VectorStoreError::from(
        ParseError{.kind = ParseError::Kind::Unsupported, .extension = parse::extension_of(path)}));
  }
  // Held until the coroutine ends, across every wait below, so that check, write and recording are
  // one step to others who take this lock.
  auto held = co_await vector_lock(db)->lock();
  const bool repo = in_repo(db);
  // A pass over many files hands the same IndexPass to each call, and this test lets the later
  // ones skip ensure_fresh.
  const bool known_fresh = repo && pass && still_fresh(db, *pass);
  if (!known_fresh) {
    if (auto fresh = co_await fresh_or_error(*this, db); !fresh) co_return std::unexpected(std::move(fresh).error());
    // This may be none, in which case the next file of the pass goes through the full check again.
    if (repo && pass) pass->head = recorded_head(db);
  }
  auto outcome = co_await index_file_inner(db, path, metadata);
  // No state is recorded after a failure. If the file had already been changed, its stamp no
  // longer matches the recorded one, and still_fresh sends the next call through ensure_fresh.
  if (!outcome) co_return outcome;
  // An unchanged file wrote nothing: the recorded state still holds.
  if (repo && !(known_fresh && outcome->kind == IndexOutcome::Kind::Unchanged)) {
    // The commit that the check was made against is passed on, as HEAD may have moved since.
    // Without one, record_state is left to find it.
    auto head = pass ? pass->head : std::nullopt;
    if (auto recorded = co_await record_state_after_index(db, std::move(head)); !recorded) {
      co_return std::unexpected(std::move(recorded).error());
    }
    // The write gave the file a new stamp, which has just been recorded; reading the commit back
    // through it lets the next file pass still_fresh.
    if (pass) pass->head = recorded_head(db);
  }
  // An outcome noted for this source replaces Unchanged, so the caller hears of work done on the
  // file before this call's own look at it. If no source id can be formed, Unchanged simply
  // stands.
  if (outcome->kind == IndexOutcome::Kind::Unchanged) {
    if (auto source = source_id(StoreAnchor::derive(db.path()), path)) {
      if (auto noted = take_reindexed(db, *source)) co_return *noted;
    }
  }
  co_return outcome;
}

runtime::Awaitable<std::expected<void, VectorStoreError>> VectorStore::record_state_after_index(
    const DbPath& db, std::optional<std::string> head) const {
  // An empty file indexed into no database leaves no database behind, so
  // nothing is opened (and created) here for it.
  auto opened = co_await open_existing(*this, db);
  if (!opened) co_return std::unexpected(std::move(opened).error());
  // No file, or a store without a record, is a success that records nothing.
  if (!*opened || !(*opened)->record) co_return std::expected<void, VectorStoreError>();
  co_return co_await state_or_error(db, std::move(head));
}

runtime::Awaitable<std::expected<void, VectorStoreError>> VectorStore::record_root(const DbPath& db,
                                                                                   const fs::path& path, bool recursive,
                                                                                   const MetadataMap& metadata) const {
  // The record is read, changed and written back as a whole, so the lock must span all of it;
  // otherwise two callers could each save a copy lacking the other's root.
  auto held = co_await vector_lock(db)->lock();
  auto opened = co_await open_existing(*this, db);
  if (!opened) co_return std::unexpected(std::move(opened).error());
  if (!*opened || !(*opened)->record) co_return std::expected<void, VectorStoreError>();
  const DbHandle open = (*opened)->db;
  VectorMetadata record = std::move(*(*opened)->record);
  const StoreAnchor anchor = StoreAnchor::derive(db.path());
  // Checked before the id is made, because ids are relative to the anchor and those of two anchors
  // must not mix in one manifest.
  if (auto ok = check_anchor_metadata(db.path(), record, anchor); !ok) co_return std::unexpected(ok.error());
  auto id = source_id(anchor, path);
  if (!id) co_return std::unexpected(std::move(id).error());
  ManifestRoot root{.root = std::move(*id), .recursive = recursive, .metadata = sanitize_metadata(metadata)};
  auto& roots = record.manifest.roots;
  // One entry is kept per id and the latest call wins: a root recorded as recursive and then again
  // as not recursive ends as a single entry that is not.
  auto same = std::find_if(roots.begin(), roots.end(), [&](const ManifestRoot& r) { return r.root == root.root; });
  if (same != roots.end()) {
    *same = std::move(root);
  } else {
    roots.push_back(std::move(root));
  }
  // Sorting by id makes the saved order independent of the order in which roots were added.
  std::stable_sort(roots.begin(), roots.end(),
                   [](const ManifestRoot& a, const ManifestRoot& b) { return a.root < b.root; });
  // The record is captured by reference and lives in this frame, so the job is awaited at once
  // rather than left to run on.
  auto save = [open, &record] { return save_metadata(*open, record); };
  if (auto saved = co_await runtime::spawn_blocking(std::move(save)); !saved) {
    co_return std::unexpected(std::move(saved).error());
  }
  // Saving changed the file, so its recorded stamp must be renewed, or the next check would take
  // this write for someone else's.
  if (anchor.is_repo()) co_return co_await state_or_error(db);
  co_return std::expected<void, VectorStoreError>();
}

runtime::Awaitable<std::expected<std::vector<Hit>, VectorStoreError>> VectorStore::search(const DbPath& db,
                                                                                          std::string query,
                                                                                          std::size_t k) const {
  std::error_code ec;
  // No database means no hits rather than an error, and neither the lock nor an embedding call is
  // spent on it.
  if (!fs::exists(db.path(), ec) || ec) co_return std::vector<Hit>();
  auto held = co_await vector_lock(db)->lock();
  if (auto fresh = co_await fresh_or_error(*this, db); !fresh) co_return std::unexpected(std::move(fresh).error());
  co_return co_await search_fresh(db, std::move(query), k);
}

runtime::Awaitable<std::expected<std::vector<Hit>, VectorStoreError>> VectorStore::search_fresh(const DbPath& db,
                                                                                                std::string query,
                                                                                                std::size_t k) const {
  // Neither locks nor checks freshness: search has done both before it calls this. The file may
  // have gone since then, which again gives no hits.
  auto opened = co_await open_existing(*this, db);
  if (!opened) co_return std::unexpected(std::move(opened).error());
  if (!*opened) co_return std::vector<Hit>();
  const DbHandle open = (*opened)->db;
  // A store from before the current format carries no fingerprint to compare.
  if (const auto& record = (*opened)->record) {
    // Compared before the query is embedded, so a store built with other settings is refused
    // without the cost of an embedding call.
    if (auto ok = check_fingerprint(db, record->fingerprint); !ok) co_return std::unexpected(ok.error());
  }
  std::vector<std::string> texts{std::move(query)};
  auto vectors = co_await embeddings().embed(std::move(texts));
  if (!vectors) co_return std::unexpected(VectorStoreError::from(std::move(vectors).error()));
  // One text was sent, so the first vector is the query's; it moves into the closure along with a
  // handle of its own.
  auto find = [open, vector = std::move(vectors->front()), k] { return open->search(vector, k); };
  auto found = co_await runtime::spawn_blocking(std::move(find));
  if (!found) co_return std::unexpected(VectorStoreError::database(std::move(found).error()));
  std::vector<Hit> hits;
  hits.reserve(found->size());
  for (const vecdb::Hit& row : *found) {
    // Metadata that cannot be read becomes an empty map, so the row keeps its place and score in
    // the results instead of failing the search.
    MetadataMap meta = row_metadata(row.metadata).value_or(MetadataMap{});
    Hit hit{.source = string_field(meta, "source"),
            .chunk_index = chunk_index_of(meta),
            .text = string_field(meta, "text"),
            .score = row.score};
    // This comes last because it moves the map away, and the source, index and text above are read
    // from it.
    hit.metadata = strip_reserved(std::move(meta));
    hits.push_back(std::move(hit));
  }
  co_return hits;
}

}  // namespace corvane::vector
