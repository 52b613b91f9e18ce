// Keeping a database that lies inside a git work tree in step with it.
// ensure_fresh decides cheaply (classification cache, the pending marker,
// "state.json", HEAD, the file's stamp) whether the database still matches
// the work tree, and otherwise runs reconcile_impl: every file the
// manifest's roots and sources name today is found, changed ones are
// indexed again, the rows of vanished ones deleted, and the manifest's
// source list replaced. The pending marker brackets the run, so a failed or
// abandoned one is repeated in full.
//
// Threads: any task. REQUIRES: the caller holds vector_lock(db) across
// ensure_fresh and reconcile_impl; nothing here takes it, except
// turn_start_freshness, which only tries it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "runtime/awaitable.h"
#include "vector/metadata.h"
#include "vector/state.h"
#include "vector/store.h"

namespace corvane::vector {

// One document found in the work tree now.
struct Discovered {
  std::filesystem::path path;
  MetadataMap metadata;  // its root's; empty when found only through `sources`
};
using Discovery = std::unordered_map<std::string, Discovered>;  // by source id

runtime::Awaitable<std::expected<void, ReconcileError>> ensure_fresh(const VectorStore& store, const DbPath& db);

runtime::Awaitable<std::expected<void, ReconcileError>> reconcile_impl(const DbPath& db, const VectorStore& store,
                                                                       bool require_manifest);

// What the record's roots and sources name in the work tree now. A file
// named only by `sources` that git ignores and does not track is left out:
// a committed manifest must not make this machine read its secrets.
runtime::Awaitable<std::expected<Discovery, ReconcileError>> discover_sources(const VectorMetadata& record,
                                                                              const DbPath& db,
                                                                              const std::filesystem::path& repo_root);

// The sources a reconcile indexed anew, by database, from one turn start to
// the next: doc_index, finding such a file unchanged, counts it as the
// reconcile indexed it. Any thread.
void note_reindexed(const DbPath& db, const std::string& source, IndexOutcome outcome);
[[nodiscard]] std::optional<IndexOutcome> take_reindexed(const DbPath& db, const std::string& source);

enum class TurnCheck { Skipped, Fresh, Failed };

// The check at the start of a turn, before the model is prompted, for the
// session's store and working folder. The database's lock is only tried:
// when a document tool holds it the check is Skipped for this turn. A
// failure is logged as a warning ("turn-start reconciliation failed; will
// retry on next turn", target "corvane", with the error) and never shown
// to the user; the turn goes on either way.
runtime::Awaitable<TurnCheck> turn_start_freshness(const VectorStore& store, const std::filesystem::path& session_cwd);

}  // namespace corvane::vector
