/*
 * Decides whether a vector database inside a git work tree still matches that tree, and brings it
 * back in step when it does not. A turn start tries the database's lock and calls ensure_fresh,
 * which goes from cheap checks to run_reconcile. That enters reconcile_impl, which sets the
 * pending marker, compares stored hashes with those of the files discover_sources finds, indexes
 * and deletes, saves the new source list, then clears the marker and records the state. Outcomes
 * of reindexed files go into a process-wide map, from which take_reindexed removes them one at a
 * time.
 */
#include "vector/reconcile.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "runtime/blocking.h"
#include "util/text.h"
#include "vector/classify.h"
#include "vector/ids.h"
#include "vector/listing.h"
#include "vector/parse.h"
#include "vector/vecdb/database.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, ReconcileError>;

constexpr std::string_view kUnreadable =
    "file is not a readable vector store (bad magic, unreadable rows, or corrupt v2 metadata)";
constexpr std::string_view kUnmerged = "git index has unmerged entries (merge or rebase in progress)";

ReconcileError with_text(ReconcileError::Kind kind, std::string text) {
  return ReconcileError{.kind = kind, .text = std::move(text)};
}
ReconcileError interrupted(std::string text) { return with_text(ReconcileError::Kind::Interrupted, std::move(text)); }
// The inner error sits behind a shared pointer to const, so copies of the ReconcileError share one
// VectorStoreError.
ReconcileError wrapped(VectorStoreError error) {
  return ReconcileError{.kind = ReconcileError::Kind::VectorStore,
                        .inner = std::make_shared<const VectorStoreError>(std::move(error))};
}
ReconcileError newer(std::uint32_t schema) {
  return ReconcileError{.kind = ReconcileError::Kind::Newer,
                        .inner = std::make_shared<const VectorStoreError>(VectorStoreError::metadata_newer(schema))};
}
ReconcileError no_manifest(const DbPath& db) {
  return ReconcileError{.kind = ReconcileError::Kind::NoManifest, .path = db.shown()};
}

// Sets or clears the marker. A failure to do so becomes an Interrupted error, so callers can
// return the result as their own.
Result pending(const DbPath& db, bool on) {
  if (auto set = set_pending(db.path(), on); !set) return std::unexpected(interrupted(std::move(set).error()));
  return {};
}

// Marks the database pending, then fails with `error` (or with the
// marker's own failure, which replaces it).
Result pending_then(const DbPath& db, ReconcileError error) {
  if (auto set = pending(db, true); !set) return set;
  return std::unexpected(std::move(error));
}

// Loads the record on a blocking thread. The lambda holds its own copy of the handle, so the load
// does not lean on the caller's.
runtime::Awaitable<std::expected<std::optional<VectorMetadata>, VectorStoreError>> load_record(DbHandle open) {
  auto load = [open] { return load_metadata(*open); };
  co_return co_await runtime::spawn_blocking(std::move(load));
}

// Compares with the state folder both as spelled and as resolved, since `file` arrives canonical
// while the database path may run through a symlink. If resolving fails, the literal comparison
// alone decides.
bool below_state_dir(const fs::path& file, const DbPath& db) {
  const fs::path state = state_dir_for(db.path());
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(state, ec);
  return starts_with_components(file, state) || (!ec && starts_with_components(file, canonical));
}

struct Reading {
  std::string hash;
  bool ok = false;  // the text could be extracted
};

// The document's content hash as it is now; not ok when its text cannot
// be read (the source is then left as it is).
runtime::Awaitable<Reading> current_hash(fs::path path, MetadataMap metadata) {
  auto read = [path = std::move(path), metadata = std::move(metadata)]() -> Reading {
    auto text = parse::extract_text(path);
    if (!text) return {};
    // The metadata goes into the hash together with the text, so a document can count as changed
    // when its root's metadata changed and its bytes did not.
    return {content_hash(*text, sanitize_metadata(metadata)), true};
  };
  co_return co_await runtime::spawn_blocking(std::move(read));
}

struct Reindexed {
  std::mutex mu;
  std::map<DbPath, std::map<std::string, IndexOutcome>> by_db;  // guarded by mu
};

// A function-local static is built on first use, with thread-safe initialisation, and shared by
// the whole process.
Reindexed& reindexed() {
  static Reindexed r;
  return r;
}

void forget_reindexed(const DbPath& db) {
  Reindexed& r = reindexed();
  std::lock_guard lock(r.mu);
  r.by_db.erase(db);
}

// The cached handle is closed first, so that reconcile_impl opens the file that is on disk now,
// which may not be the one the handle was opened on.
runtime::Awaitable<Result> run_reconcile(const DbPath& db, const VectorStore& store, bool require_manifest) {
  close_db_handle(db);
  co_return co_await reconcile_impl(db, store, require_manifest);
}

}  // namespace

void note_reindexed(const DbPath& db, const std::string& source, IndexOutcome outcome) {
  Reindexed& r = reindexed();
  std::lock_guard lock(r.mu);
  r.by_db[db].insert_or_assign(source, outcome);
}

// Hands an outcome out once: the entry is erased as it is returned, so a second call for the same
// source gives nullopt until note_reindexed adds it again.
std::optional<IndexOutcome> take_reindexed(const DbPath& db, const std::string& source) {
  Reindexed& r = reindexed();
  std::lock_guard lock(r.mu);
  const auto of_db = r.by_db.find(db);
  if (of_db == r.by_db.end()) return std::nullopt;
  const auto it = of_db->second.find(source);
  if (it == of_db->second.end()) return std::nullopt;
  const IndexOutcome outcome = it->second;
  of_db->second.erase(it);
  return outcome;
}

// Resolves the roots first, then the sources they did not cover. `repo_root` has to be canonical,
// because canonical paths are compared with it component by component; spelled through a symlink,
// it would make paths inside look outside. A root or source that no longer exists is skipped,
// while one that resolves outside the repository fails the whole call.
runtime::Awaitable<std::expected<Discovery, ReconcileError>> discover_sources(const VectorMetadata& record,
                                                                              const DbPath& db,
                                                                              const fs::path& repo_root) {
  Discovery found;
  for (const ManifestRoot& entry : record.manifest.roots) {
    auto resolved = resolve_repo_relative(repo_root, entry.root);
    if (!resolved) co_return std::unexpected(with_text(ReconcileError::Kind::InvalidManifest, resolved.error()));
    std::error_code ec;
    const fs::path canonical = fs::canonical(*resolved, ec);
    if (ec) continue;  // the folder or file is gone
    if (!starts_with_components(canonical, repo_root)) {
      co_return std::unexpected(
          with_text(ReconcileError::Kind::InvalidManifest,
                    fmt::format("root {} resolves outside the repository", util::debug_quote(entry.root))));
    }
    auto files = co_await discover_files(repo_root, canonical, entry.recursive, db.path());
    if (!files) co_return std::unexpected(interrupted(std::move(files).error()));
    for (const fs::path& file : *files) {
      auto id = relative_source(file, repo_root);
      if (!id || !parse::is_supported(file)) continue;
      // try_emplace keeps the first entry: with recursive roots "docs" and "docs/api" in that
      // order, docs/api/x.md carries the metadata of "docs".
      found.try_emplace(std::move(*id), Discovered{file, entry.metadata});
    }
  }

  // Named only by `sources`: kept apart until git has said which of them
  // it ignores.
  std::vector<std::pair<std::string, fs::path>> listed;
  for (const std::string& id : record.manifest.sources) {
    // Found through a root already, so that root's metadata stands. Going on would replace it with
    // an empty map at the end.
    if (found.contains(id)) continue;
    auto resolved = resolve_repo_relative(repo_root, id);
    if (!resolved) continue;
    std::error_code ec;
    const fs::path canonical = fs::canonical(*resolved, ec);
    if (ec) continue;
    if (!starts_with_components(canonical, repo_root)) {
      co_return std::unexpected(
          with_text(ReconcileError::Kind::InvalidManifest,
                    fmt::format("source {} resolves outside the repository", util::debug_quote(id))));
    }
    // These paths do not pass through discover_files, so the database's own state folder has to be
    // excluded here.
    if (below_state_dir(canonical, db)) continue;
    if (!fs::is_regular_file(canonical, ec) || !parse::is_supported(canonical)) continue;
    auto same = std::find_if(listed.begin(), listed.end(), [&](const auto& l) { return l.first == id; });
    if (same != listed.end()) {
      same->second = canonical;
    } else {
      listed.emplace_back(id, canonical);
    }
  }
  // Holds one entry per element of `listed`, in the same order, so that the last loop can pair
  // them by index. Git is asked about the resolved path: if link.md points at private/keys.md, the
  // question is about private/keys.md, not the link.
  std::vector<std::string> relative;
  relative.reserve(listed.size());
  for (const auto& [id, path] : listed) {
    auto rel = relative_source(path, repo_root);
    relative.push_back(rel ? *rel : id);
  }
  // When git cannot be asked at all, sources are kept as the folder walk
  // without git keeps what it finds.
  std::unordered_set<std::string> ignored;
  if (!relative.empty()) {
    if (auto answer = co_await git_ignored_untracked(repo_root, relative))
      ignored.insert(answer->begin(), answer->end());
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (ignored.contains(relative[i])) continue;
    found.insert_or_assign(listed[i].first, Discovered{listed[i].second, {}});
  }
  co_return found;
}

// The marker is set before anything is examined, so a failure at a later step makes the next
// ensure_fresh on a usable store come back here. `require_manifest` settles what a store without a
// record means: true makes it an error, false takes it as nothing to do and clears the marker.
runtime::Awaitable<Result> reconcile_impl(const DbPath& db, const VectorStore& store, bool require_manifest) {
  if (auto set = pending(db, true); !set) co_return set;
  const DbKind kind = co_await classify_db(db.path());
  switch (kind.value) {
    case DbKind::Missing: co_return pending(db, false);
    case DbKind::Empty:
    case DbKind::Legacy:
      if (require_manifest) co_return std::unexpected(no_manifest(db));
      co_return pending(db, false);
    case DbKind::Newer: co_return std::unexpected(newer(kind.newer_schema));
    case DbKind::Corrupt: co_return std::unexpected(corrupt_error(db.path(), std::string(kUnreadable)));
    case DbKind::Usable: break;
  }
  const auto root = anchored_root_of(db.path());
  if (!root) co_return std::unexpected(ReconcileError{.kind = ReconcileError::Kind::NotInRepo, .path = db.shown()});
  auto handle = co_await store.db(db);
  if (!handle) co_return std::unexpected(corrupt_error(db.path(), "failed to open: " + handle.error().to_string()));
  const DbHandle open = *handle;
  auto loaded = co_await load_record(open);
  if (!loaded) co_return std::unexpected(wrapped(std::move(loaded).error()));
  if (!*loaded) {
    if (require_manifest) co_return std::unexpected(no_manifest(db));
    co_return pending(db, false);
  }
  const VectorMetadata record = std::move(**loaded);
  // The anchor, the git index and the fingerprint are checked before any document is indexed or
  // deleted, so a refusal here leaves the rows as they were.
  if (auto ok = check_anchor_metadata(db.path(), record, StoreAnchor{*root}); !ok) {
    co_return std::unexpected(wrapped(ok.error()));
  }
  // ensure_fresh asks this too, but a database already marked pending gets here before reaching
  // that check.
  if (co_await git_worktree_unstable(*root)) {
    co_return std::unexpected(with_text(ReconcileError::Kind::Deferred, std::string(kUnmerged)));
  }
  if (auto ok = store.check_fingerprint(db, record.fingerprint); !ok) co_return std::unexpected(wrapped(ok.error()));

  auto found = co_await discover_sources(record, db, *root);
  if (!found) co_return std::unexpected(std::move(found).error());
  for (const auto& [id, doc] : *found) {
    auto stored = co_await store.stored_hash(db, id);
    if (!stored) co_return std::unexpected(wrapped(std::move(stored).error()));
    const Reading now = co_await current_hash(doc.path, doc.metadata);
    if (!now.ok) continue;  // unreadable now: its rows and its place in the list stay
    // Equal hashes limit the work to what changed. When a failed run is repeated, documents it had
    // already indexed match and are passed over.
    if (*stored && **stored == now.hash) continue;
    auto indexed = co_await store.index_file_inner(db, doc.path, doc.metadata);
    if (!indexed) co_return std::unexpected(wrapped(std::move(indexed).error()));
    if (indexed->kind != IndexOutcome::Kind::Unchanged) note_reindexed(db, id, *indexed);
  }
  // Collects what the old manifest names and the tree no longer yields. With a, b and c in the
  // manifest and a, c and d found, b is gone and the new list is a, c, d. A file that exists but
  // cannot be read is still in `found`, so it does not count as gone.
  std::vector<std::string> gone;
  for (const std::string& id : record.manifest.sources) {
    if (!found->contains(id)) gone.push_back(id);
  }
  // The rows of every vanished source go in one transaction.
  if (!gone.empty()) {
    auto deleted = co_await store.delete_sources(db, std::move(gone));
    if (!deleted) co_return std::unexpected(wrapped(std::move(deleted).error()));
  }

  VectorMetadata next = record;
  next.manifest.sources.clear();
  for (const auto& entry : *found) next.manifest.sources.push_back(entry.first);
  // An unordered_map has no dependable order; sorting makes the same set of files give the same
  // manifest.
  std::sort(next.manifest.sources.begin(), next.manifest.sources.end());
  // `next` may be captured by reference because this coroutine keeps it alive while it awaits the
  // save.
  auto save = [open, &next] { return save_metadata(*open, next); };
  if (auto saved = co_await runtime::spawn_blocking(std::move(save)); !saved) {
    co_return std::unexpected(wrapped(std::move(saved).error()));
  }
  // The order matters. The marker falls only once the manifest is saved, and the state is recorded
  // last because the save writes to the database whose stamp ensure_fresh later compares with that
  // state.
  if (auto cleared = pending(db, false); !cleared) co_return cleared;
  co_return co_await record_state(db.path());
}

// Succeeds at once for a database outside a git work tree. Otherwise the checks run from
// classification through marker, record, anchor and git index to the recorded state, and the first
// one that settles the matter returns.
runtime::Awaitable<Result> ensure_fresh(const VectorStore& store, const DbPath& db) {
  if (!anchored_root_of(db.path())) co_return Result();
  const DbKind kind = co_await classify_db(db.path());
  switch (kind.value) {
    case DbKind::Missing:
    case DbKind::Legacy: co_return pending(db, false);
    case DbKind::Empty: {
      // An empty store is normal while no state has been recorded. With a state beside it, the
      // store was in step once, so finding it empty is reported as a missing manifest.
      auto state = read_state(db.path());
      if (!state) co_return std::unexpected(interrupted(std::move(state).error()));
      if (*state) co_return std::unexpected(no_manifest(db));
      co_return pending(db, false);
    }
    case DbKind::Newer: co_return std::unexpected(newer(kind.newer_schema));
    // Unlike Newer above, a corrupt store is marked pending, so if it becomes usable again it gets
    // a full reconcile whatever HEAD and the stamp say.
    case DbKind::Corrupt: co_return pending_then(db, corrupt_error(db.path(), std::string(kUnreadable)));
    case DbKind::Usable: break;
  }
  // An owed run comes before the comparisons below, which could match even though an earlier run
  // stopped halfway.
  if (is_pending(db.path())) co_return co_await run_reconcile(db, store, false);
  {
    auto handle = co_await store.db_if_exists(db);
    if (!handle) co_return pending_then(db, corrupt_error(db.path(), "failed to open: " + handle.error().to_string()));
    if (!*handle) co_return Result();
    auto loaded = co_await load_record(*handle);
    if (!loaded) co_return pending_then(db, wrapped(std::move(loaded).error()));
    if (!*loaded) co_return Result();
    // A database in the wrong place is left alone here; the writers refuse it.
    if (!check_anchor_metadata(db.path(), **loaded, StoreAnchor::derive(db.path()))) co_return Result();
  }  // this check's reference goes before a reconcile opens the file anew
  auto root = repo_root(db.path());
  if (!root) co_return std::unexpected(std::move(root).error());
  if (co_await git_worktree_unstable(*root)) {
    co_return std::unexpected(with_text(ReconcileError::Kind::Deferred, std::string(kUnmerged)));
  }
  auto state = read_state(db.path());
  if (!state) co_return std::unexpected(interrupted(std::move(state).error()));
  // The triggers differ in `require_manifest`. With no recorded state, or with a changed stamp,
  // the file itself is in doubt and a missing record is an error. When HEAD has moved or cannot be
  // read, a missing record is tolerated.
  if (!*state) co_return co_await run_reconcile(db, store, true);
  auto head = co_await git_head(*root);
  if (!head || *head != (*state)->last_head) co_return co_await run_reconcile(db, store, false);
  if (db_stamp_changed(db.path(), **state)) co_return co_await run_reconcile(db, store, true);
  co_return Result();
}

runtime::Awaitable<TurnCheck> turn_start_freshness(const VectorStore& store, const fs::path& session_cwd) {
  const DbPath db = store.db_path_for(session_cwd);
  auto lock = vector_lock(db);
  // `held` lives until the coroutine ends, so the lock covers both the forgetting and the check,
  // as ensure_fresh requires.
  auto held = lock->try_lock();
  if (!held) co_return TurnCheck::Skipped;
  // What an earlier turn's reconcile indexed is old news by now.
  forget_reindexed(db);
  auto fresh = co_await ensure_fresh(store, db);
  if (!fresh) {
    log::warn("corvane", "turn-start reconciliation failed; will retry on next turn error={}",
              fresh.error().to_string());
    co_return TurnCheck::Failed;
  }
  co_return TurnCheck::Fresh;
}

}  // namespace corvane::vector
