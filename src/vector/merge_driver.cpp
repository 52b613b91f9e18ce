/*
 * Works out which of two vector database files can be read, then builds the merged one in a
 * temporary copy and renames that over ours. run_merge_driver derives the anchor, calls merge and
 * marks the working path afterwards; merge passes the job to Driver, whose only state is the
 * warning sink. Driver reads ours from the copy first, and opens theirs through usable_side only
 * once ours has been accepted. Sources decide what comes over: a document ours knows keeps our
 * rows, and the manifests are then joined. The database handle must be closed before its file is
 * removed, reopened for the flush or renamed.
 */
#include "vector/merge_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util/file.h"
#include "util/text.h"
#include "util/utf8.h"
#include "vector/classify.h"
#include "vector/metadata.h"
#include "vector/state.h"
#include "vector/store.h"
#include "vector/vecdb/database.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, MergeDriverError>;

// Part of each temp name, so two calls that read the same clock value in one process still get
// different names.
std::atomic<std::uint64_t> g_merge_seq{0};

std::string shown(const fs::path& path) { return util::display_path(path); }

// What the driver was given is opened with the probe's settings: the
// file's own dimension counts, not this process's configuration.
std::expected<vecdb::Database, std::string> open_db(const fs::path& path) {
  auto db = vecdb::Database::open(path, vecdb::Settings{.dimension = 1});
  if (!db) return std::unexpected(db.error().to_string());
  return std::move(*db);
}

// An id that is listed but has no entry is left out, while a call that fails ends the collection:
// rows are never handed on as if they were complete after an error.
std::expected<std::vector<vecdb::Entry>, std::string> collect_rows(vecdb::Database& db) {
  auto ids = db.list_ids();
  if (!ids) return std::unexpected(ids.error().to_string());
  std::vector<vecdb::Entry> rows;
  rows.reserve(ids->size());
  for (const std::string& id : *ids) {
    auto row = db.get(id);
    if (!row) return std::unexpected(row.error().to_string());
    if (*row) rows.push_back(std::move(**row));
  }
  return rows;
}

// None when the metadata does not parse, has no "source" or holds one that is not a string. Such a
// row adds nothing to what ours knows, and one from theirs is not copied.
std::optional<std::string> source_of(const vecdb::Entry& row) {
  const auto meta = row_metadata(row.metadata);
  if (!meta) return std::nullopt;
  const auto it = meta->find("source");
  if (it == meta->end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

// What usable_side read from a database, held by value because the handle it came from closes when
// that method returns.
struct Side {
  VectorMetadata record;
  std::vector<vecdb::Entry> rows;
};

// Keeps only a reference to the sink, which must outlive it; the copy and its handle are passed
// from method to method.
class Driver {
 public:
  explicit Driver(const WarnSink& warn) : warn_(warn) {}

  void unusable(const fs::path& path, std::string_view reason) const {
    warn_(
        fmt::format("warning: vector merge driver: treating {} as unusable and keeping ours: {}", shown(path), reason));
  }

  // After a failed copy there may be no file to remove, so its absence is not worth a warning.
  void remove_temp(const fs::path& path) const {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      warn_(fmt::format("warning: vector merge driver: could not remove temp file {}: {}", shown(path), ec.message()));
    }
  }

  // Every way a side can be unusable is said, so that a merge that keeps
  // ours for that reason is never silent about it.
  std::optional<Side> usable_side(const fs::path& path, const StoreAnchor& anchor) const {
    // The file's kind is looked at before it is opened, so a missing or foreign file gets its own
    // reason instead of the database's error text.
    switch (db_file_health(path)) {
      case FileHealth::Good: break;
      case FileHealth::NotFound: unusable(path, "no such file"); return std::nullopt;
      case FileHealth::Bad: unusable(path, "not a vector database (bad file magic)"); return std::nullopt;
    }
    auto db = open_db(path);
    if (!db) {
      unusable(path, db.error());
      return std::nullopt;
    }
    auto record = load_metadata(*db);
    if (!record) {
      unusable(path, record.error().to_string());
      return std::nullopt;
    }
    if (!*record) {
      unusable(path, "it has no v2 metadata record");
      return std::nullopt;
    }
    if (!check_anchor_metadata(path, **record, anchor)) {
      unusable(path, "metadata anchor does not match the working tree");
      return std::nullopt;
    }
    // The rows come last, so a database with the wrong anchor is turned down without reading them.
    auto rows = collect_rows(*db);
    if (!rows) {
      unusable(path, rows.error());
      return std::nullopt;
    }
    return Side{std::move(**record), std::move(*rows)};
  }

  // Success does not mean that anything was merged: an unusable side also ends in success, with
  // the current file untouched. With ours holding a.md and theirs a.md and b.md, only the rows of
  // b.md are copied, and the manifest then names both.
  Result merge(const fs::path& current, const fs::path& theirs, const StoreAnchor& anchor) const {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted. errno is saved at
    // once, before another call can change it.
    if (::stat(current.c_str(), &st) != 0) {
      const int err = errno;
      if (err == ENOENT) return missing(current);
      return io_error("stat", current, util::os_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) return missing(current);
    // Only a file that is no database goes this way. One that passes this check but fails to open
    // below is kept as ours.
    if (db_file_health(current) == FileHealth::Bad) return take_theirs(current, theirs, anchor);

    // The copy lies in the same folder as the target, so the rename stays within one file system
    // and replaces the file in one step.
    const fs::path copy = temp_sibling(current);
    std::error_code ec;
    fs::copy_file(current, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      remove_temp(copy);
      return io_error("copy", current, ec.message());
    }
    // Optional, so that the handle can be closed early with reset() while the path is still
    // needed.
    std::optional<vecdb::Database> db;
    if (auto opened = open_db(copy); opened) {
      db.emplace(std::move(*opened));
    } else {
      unusable(copy, opened.error());
      return keep_ours(copy, db);
    }
    auto loaded = load_metadata(*db);
    if (!loaded) {
      unusable(copy, loaded.error().to_string());
      return keep_ours(copy, db);
    }
    if (!*loaded || (*loaded)->schema != kSchema) return keep_ours(copy, db);
    const VectorMetadata ours = std::move(**loaded);
    if (!check_anchor_metadata(current, ours, anchor)) return keep_ours(copy, db);
    auto rows = collect_rows(*db);
    if (!rows) {
      unusable(copy, rows.error());
      return keep_ours(copy, db);
    }
    // Sources come from the manifest and from the rows. A document ours lists without rows is
    // still ours, and so is one whose rows the manifest does not name; either way theirs adds
    // nothing to it.
    std::set<std::string> known(ours.manifest.sources.begin(), ours.manifest.sources.end());
    for (const vecdb::Entry& row : *rows) {
      if (auto source = source_of(row)) known.insert(std::move(*source));
    }

    auto side = usable_side(theirs, anchor);
    if (!side) return keep_ours(copy, db);
    if (side->record.schema != kSchema) {
      unusable(theirs, fmt::format("unsupported schema {}", side->record.schema));
      return keep_ours(copy, db);
    }
    // Distances between vectors of different models or dimensions mean nothing, so such rows must
    // not end up in one database.
    if (side->record.fingerprint != ours.fingerprint) {
      unusable(theirs, fmt::format("its embeddings are of another kind: {} where ours are {}",
                                   fingerprint_text(side->record.fingerprint), fingerprint_text(ours.fingerprint)));
      return keep_ours(copy, db);
    }

    // Chosen by document first, then by id: a row of a new source is still passed over when ours
    // already holds its id, so that nothing of ours is overwritten. Rows without a source or an id
    // are left out too.
    std::vector<vecdb::Entry> added;
    for (vecdb::Entry& row : side->rows) {
      const auto source = source_of(row);
      if (!source || known.contains(*source) || row.id.empty()) continue;
      auto present = db->get(row.id);
      if (!present) {
        unusable(copy, present.error().to_string());
        return keep_ours(copy, db);
      }
      if (!*present) added.push_back(std::move(row));
    }
    if (!added.empty()) {
      if (auto inserted = db->insert_batch(added); !inserted) {
        db.reset();
        remove_temp(copy);
        return merge_error(copy, "failed to copy theirs-only vectors: " + inserted.error().to_string());
      }
    }
    // Written even when no row was added, because theirs may bring roots and sources that ours
    // does not list.
    const VectorMetadata merged = merged_metadata(ours, side->record, added);
    if (auto saved = save_metadata(*db, merged); !saved) {
      db.reset();
      remove_temp(copy);
      return merge_error(copy, "failed to write merged manifest: " + saved.error().to_string());
    }
    // Closed before flush opens the same file again and before the rename moves it into place.
    db.reset();
    flush(copy);
    fs::rename(copy, current, ec);
    if (ec) return io_error("replace", current, ec.message());
    return {};
  }

 private:
  static Result missing(const fs::path& current) {
    return std::unexpected(MergeDriverError{.kind = MergeDriverError::Kind::MissingCurrent, .path = shown(current)});
  }
  static Result io_error(std::string op, const fs::path& path, std::string text) {
    return std::unexpected(MergeDriverError{.kind = MergeDriverError::Kind::Io,
                                            .path = shown(path),
                                            .operation = std::move(op),
                                            .detail = std::move(text)});
  }
  static Result merge_error(const fs::path& path, std::string detail) {
    return std::unexpected(
        MergeDriverError{.kind = MergeDriverError::Kind::Merge, .path = shown(path), .detail = std::move(detail)});
  }

  // Best effort: the rename follows either way.
  static void flush(const fs::path& path) {
    if (auto db = open_db(path)) (void)db->flush();
  }

  // The current file has not been written at this point, so closing and dropping the copy is all
  // it takes to keep it. The handle goes first, then the file under it.
  Result keep_ours(const fs::path& copy, std::optional<vecdb::Database>& db) const {
    db.reset();
    remove_temp(copy);
    return {};
  }

  // Ours is no database at all: a usable theirs replaces it whole.
  Result take_theirs(const fs::path& current, const fs::path& theirs, const StoreAnchor& anchor) const {
    // usable_side has already warned when this gives none, and the current file stays as it is.
    if (!usable_side(theirs, anchor)) return {};
    const fs::path copy = temp_sibling(current);
    std::error_code ec;
    fs::copy_file(theirs, copy, fs::copy_options::overwrite_existing, ec);
    // From here a failure is a warning and not an error, unlike in merge: the damaged file is
    // simply still there.
    if (ec) {
      remove_temp(copy);
      warn_(fmt::format("warning: vector merge driver: could not copy usable theirs into {}: {}", shown(current),
                        ec.message()));
      return {};
    }
    flush(copy);
    fs::rename(copy, current, ec);
    if (ec) {
      remove_temp(copy);
      warn_(
          fmt::format("warning: vector merge driver: could not replace corrupt {}: {}", shown(current), ec.message()));
    }
    return {};
  }

  // Starts from our record, so all but the roots and sources stays ours. For a root both name, our
  // entry wins: ours with docs and theirs with docs and src gives our docs and their src. The map
  // and the set also leave both lists sorted and without repeats.
  static VectorMetadata merged_metadata(const VectorMetadata& ours, const VectorMetadata& theirs,
                                        const std::vector<vecdb::Entry>& added) {
    VectorMetadata out = ours;
    std::map<std::string, ManifestRoot> roots;
    for (const ManifestRoot& r : ours.manifest.roots) roots.insert_or_assign(r.root, r);  // a repeat: the later wins
    for (const ManifestRoot& r : theirs.manifest.roots) roots.try_emplace(r.root, r);
    out.manifest.roots.clear();
    for (auto& [name, root] : roots) out.manifest.roots.push_back(std::move(root));
    std::set<std::string> sources(ours.manifest.sources.begin(), ours.manifest.sources.end());
    sources.insert(theirs.manifest.sources.begin(), theirs.manifest.sources.end());
    // Covers copied rows whose source theirs failed to list in its own manifest.
    for (const vecdb::Entry& row : added) {
      if (auto source = source_of(row)) sources.insert(std::move(*source));
    }
    out.manifest.sources.assign(sources.begin(), sources.end());
    return out;
  }

  const WarnSink& warn_;
};

}  // namespace

std::string MergeDriverError::to_string() const {
  switch (kind) {
    case Kind::MissingCurrent:
      return fmt::format("vector merge driver: current database %A at {} does not exist", path);
    case Kind::Io: return fmt::format("vector merge driver: failed to {} {}: {}", operation, path, detail);
    case Kind::Merge: return fmt::format("vector merge driver: failed to merge {}: {}", path, detail);
  }
  // Reached only by a value outside the enum. Without a default case, the compiler can point out a
  // kind that was added but not handled.
  return {};
}

void warn_to_stderr(std::string_view line) {
  // A string_view need not end in a null character, so the length is passed along.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// For /w/x.db in process 42 at nanosecond 7, the first call gives /w/.x.db.merge-42-7-0.tmp. A
// path without a file name uses "vectors.db" instead, and a clock before the epoch counts as 0,
// which keeps a minus sign out of the name.
fs::path temp_sibling(const fs::path& path) {
  const std::string name = path.has_filename() ? util::decode_lossy(path.filename().native()) : "vectors.db";
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::string file =
      fmt::format(".{}.merge-{}-{}-{}.tmp", name, ::getpid(), ns > 0 ? ns : 0, g_merge_seq.fetch_add(1));
  return path.parent_path() / file;
}

// Takes a finished anchor and sets no pending marker; that is left to run_merge_driver.
Result merge(const fs::path& current, const fs::path& theirs, const StoreAnchor& anchor, const WarnSink& warn) {
  return Driver(warn).merge(current, theirs, anchor);
}

Result run_merge_driver(const fs::path& current, const fs::path& theirs, const fs::path& working,
                        const WarnSink& warn) {
  // git names the working path relative to the top of the work tree, where
  // it runs the driver; a bare file name has no folder to search upwards
  // from.
  std::error_code ec;
  fs::path at = fs::absolute(working, ec);
  if (ec) at = working;
  const StoreAnchor anchor = StoreAnchor::derive(at);
  Result merged = merge(current, theirs, anchor, warn);
  // A marker that cannot be written is only warned about, so the caller still gets the result of
  // the merge itself.
  if (anchor.is_repo()) {
    if (auto marked = set_pending(at, true); !marked) {
      warn(fmt::format("warning: vector merge driver could not mark {} pending: {}", shown(working), marked.error()));
    }
  }
  return merged;
}

}  // namespace corvane::vector
