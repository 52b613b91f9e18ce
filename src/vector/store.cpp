/*
 * Resolves where a database file lies and hands out one shared open handle per path for the whole
 * process. A call to db() finds or adds the path's cell in the registry, returns its handle if
 * there is one, and otherwise opens the file on the blocking pool through create_db and stores the
 * result in the cell. The lock map is separate from the registry, so closing a handle leaves the
 * path's vector_lock as it was.
 */
#include "vector/store.h"

#include <boost/asio/awaitable.hpp>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "runtime/blocking.h"
#include "util/file.h"
#include "util/text.h"
#include "vector/vecdb/database.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;

// One registry entry: at most one opener at a time; a failed open leaves
// it empty for the next caller to try again.
struct Cell {
  // Held across the wait for the open, which is why it is an asynchronous mutex; mu below is held
  // just long enough to copy or set db.
  runtime::AsyncMutex opening;
  std::mutex mu;
  DbHandle db;  // guarded by mu

  DbHandle get() {
    std::lock_guard lock(mu);
    return db;
  }
};

struct Registry {
  std::mutex mu;
  // Cells are shared pointers so that a task still opening one keeps it alive after
  // close_db_handle erases the entry.
  std::map<DbPath, std::shared_ptr<Cell>> cells;  // guarded by mu
};

Registry& registry() {
  static Registry r;
  return r;
}

struct Locks {
  std::mutex mu;
  // Entries are added but never erased here, so tasks that ask for a path at different times get
  // the same mutex.
  std::map<DbPath, std::shared_ptr<runtime::AsyncMutex>> locks;  // guarded by mu
};

Locks& lock_map() {
  static Locks l;
  return l;
}

}  // namespace

DbPath::DbPath(const fs::path& path) : path_(util::normalize_lexical(path)) {}

std::string DbPath::shown() const { return util::display_path(path_); }

struct VectorStore::Inner {
  config::VectorSpec spec;
  EmbeddingsClient client;
};

VectorStore VectorStore::open(const config::VectorSpec& spec, EmbeddingsClient client) {
  return VectorStore(std::make_shared<const Inner>(Inner{spec, std::move(client)}));
}

DbPath VectorStore::db_path_for(const fs::path& base) const {
  const config::DbPathSpec& where = inner_->spec.db_path;
  // A settled path ignores base altogether.
  if (where.kind == config::DbPathSpec::Kind::Settled) return DbPath(where.path);
  std::error_code ec;
  fs::path dir = base;
  if (dir.empty()) {
    dir = fs::current_path(ec);
    // A working directory that cannot be read leaves dir empty, and the result is then a relative
    // path.
    if (ec) dir.clear();
  }
  // Resolving symbolic links here makes two spellings of one folder give the same DbPath, and so
  // the same registry entry and lock. A folder that cannot be resolved, such as one not yet
  // created, is used as given.
  if (auto canonical = fs::canonical(dir, ec); !ec) dir = canonical;
  return DbPath(dir / where.path);
}

EmbeddingFingerprint VectorStore::fingerprint() const {
  return EmbeddingFingerprint{.model = inner_->spec.embeddings.model, .dimensions = inner_->spec.embeddings.dimensions};
}

std::string fingerprint_text(const EmbeddingFingerprint& f) {
  return fmt::format(
      "EmbeddingFingerprint {{ schema: {}, model: {}, dimensions: {}, metric: {}, chunk_chars: {}, chunk_overlap: {} }}",
      f.schema, util::debug_quote(f.model), f.dimensions, util::debug_quote(f.metric), f.chunk_chars, f.chunk_overlap);
}

std::expected<void, VectorStoreError> VectorStore::check_fingerprint(const DbPath& db,
                                                                     const EmbeddingFingerprint& stored) const {
  const EmbeddingFingerprint requested = fingerprint();
  // The whole fingerprint has to match, so a database built with the same model but another chunk
  // size is refused too.
  if (stored == requested) return {};
  return std::unexpected(
      VectorStoreError::fingerprint_mismatch(db.shown(), fingerprint_text(stored), fingerprint_text(requested)));
}

const EmbeddingsClient& VectorStore::embeddings() const { return inner_->client; }

std::size_t VectorStore::dimensions() const { return static_cast<std::size_t>(inner_->spec.embeddings.dimensions); }

std::expected<DbHandle, VectorStoreError> create_db(const fs::path& path, std::size_t dimension) {
  // A bare file name has no parent path, and then there is no folder to create.
  if (path.has_parent_path()) {
    if (auto made = util::create_dirs(path.parent_path(), 0777); !made) {
      return std::unexpected(
          VectorStoreError::io(util::display_path(path.parent_path()), util::to_error(made.error()).message()));
    }
    // An existing file in the folder's place counts as made above.
    std::error_code ec;
    if (!fs::is_directory(path.parent_path(), ec)) {
      return std::unexpected(
          VectorStoreError::io(util::display_path(path.parent_path()), util::os_error_text(ENOTDIR)));
    }
  }
  vecdb::Settings settings{.dimension = dimension};
  auto db = vecdb::Database::open_or_create(path, settings);
  if (!db) return std::unexpected(VectorStoreError::open(util::display_path(path), std::move(db).error()));
  return std::make_shared<vecdb::Database>(std::move(*db));
}

// The dimension matters only to the caller that actually opens the file; later callers share that
// handle whatever their own settings are.
runtime::Awaitable<std::expected<DbHandle, VectorStoreError>> VectorStore::db(const DbPath& db) const {
  std::shared_ptr<Cell> cell;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto& slot = r.cells[db];
    if (!slot) slot = std::make_shared<Cell>();
    // The cell is copied out so that the registry's mutex is released before the first wait.
    cell = slot;
  }
  if (DbHandle open = cell->get()) co_return open;
  auto opening = co_await cell->opening.lock();
  // Checked again because another task may have finished opening while this one waited for the
  // lock; without this the file would be opened a second time.
  if (DbHandle open = cell->get()) co_return open;
  const fs::path path = db.path();
  const std::size_t dimension = dimensions();
  // path is captured by reference and lives in the coroutine frame until the blocking call has
  // returned.
  auto open_file = [&path, dimension] { return create_db(path, dimension); };
  auto made = co_await runtime::spawn_blocking(std::move(open_file));
  if (!made) co_return std::unexpected(std::move(made).error());
  {
    std::lock_guard lock(cell->mu);
    cell->db = *made;
  }
  co_return std::move(*made);
}

runtime::Awaitable<std::expected<DbHandle, VectorStoreError>> VectorStore::db_if_exists(const DbPath& db) const {
  std::error_code ec;
  // An error while checking gives a null handle as well, not a VectorStoreError.
  if (!fs::exists(db.path(), ec) || ec) co_return DbHandle();
  // The parameter db hides the method of the same name, hence the explicit this.
  co_return co_await this->db(db);
}

// An open already under way still fills the erased cell and returns its handle to those waiting on
// it, while the next db() call starts with a new cell.
void close_db_handle(const DbPath& db) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.cells.erase(db);
}

std::shared_ptr<runtime::AsyncMutex> vector_lock(const DbPath& db) {
  Locks& l = lock_map();
  std::lock_guard lock(l.mu);
  auto& slot = l.locks[db];
  if (!slot) slot = std::make_shared<runtime::AsyncMutex>();
  return slot;
}

}  // namespace corvane::vector
