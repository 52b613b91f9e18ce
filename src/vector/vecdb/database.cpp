#include "vector/vecdb/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "log/log.h"
#include "util/expected.h"
#include "util/file.h"
#include "vector/vecdb/distance.h"
#include "vector/vecdb/file_prefix.h"
#include "vector/vecdb/index_store.h"
#include "vector/vecdb/offset_vfs.h"
#include "vector/vecdb/schema.h"
#include "vector/vecdb/sql.h"

namespace corvane::vector::vecdb {
namespace {

constexpr std::string_view kLogTarget = "corvane::vector::vecdb";
constexpr int kBusyTimeoutMs = 5000;
// Below this many entries a search compares the query with every vector:
// a millisecond or two, and never a missed result.
constexpr std::size_t kExactSearchBelow = 4096;
// The page size of new files.
constexpr int kPageBytes = 65536;

std::unexpected<Error> fail(Error::Code code, std::string message) {
  return std::unexpected(Error{code, std::move(message), {}});
}

std::unexpected<Error> os_fail(std::string_view what, const std::filesystem::path& path, int err) {
  return fail(Error::Code::Io, fmt::format("{} {}: {}", what, path.native(), std::strerror(err)));
}

// Every connection refuses what a file made elsewhere could use against us:
// schema code run with our rights, triggers, views, extensions, writes to
// the schema table, and values larger than any we write.
std::expected<void, Error> configure(sql::Connection& conn) {
  sqlite3* db = conn.get();
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxNamedValueBytes + 1024));
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  for (const int option : {SQLITE_DBCONFIG_DEFENSIVE, SQLITE_DBCONFIG_TRUSTED_SCHEMA, SQLITE_DBCONFIG_ENABLE_TRIGGER,
                           SQLITE_DBCONFIG_ENABLE_VIEW, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, SQLITE_DBCONFIG_DQS_DDL,
                           SQLITE_DBCONFIG_DQS_DML}) {
    const int on = option == SQLITE_DBCONFIG_DEFENSIVE ? 1 : 0;
    if (const int rc = sqlite3_db_config(db, option, on, nullptr); rc != SQLITE_OK)
      return std::unexpected(sql::error_from(db, rc, "cannot configure the connection"));
  }
  TRY(conn.exec("PRAGMA trusted_schema = OFF; PRAGMA cell_size_check = ON; PRAGMA synchronous = FULL;"));
  auto mode = TRY(conn.prepare("PRAGMA journal_mode = DELETE"));
  if (!TRY(mode.step()) || mode.text(0) != "delete")
    return fail(Error::Code::Corrupt, "the file cannot use a rollback journal");
  return {};
}

// Opens a file through the offset VFS; creates nothing.
std::expected<sql::Connection, Error> connect(const std::filesystem::path& path) {
  const char* vfs = offset_vfs_name();
  if (!vfs) return fail(Error::Code::Engine, "the vector database file layer could not be registered");
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, vfs);
  sql::Connection conn(raw);
  if (rc != SQLITE_OK) {
    if (auto prefix = take_prefix_error()) return std::unexpected(std::move(*prefix));
    return std::unexpected(sql::error_from(raw, rc, "cannot open the file"));
  }
  TRY(configure(conn));
  return conn;
}

void sync_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // some file systems cannot sync folders; the file itself is synced
  ::close(fd);
}

// Removes a scratch file (and a journal SQLite may have left) when the
// creation ends, however it ends.
struct ScratchFile {
  std::filesystem::path path;
  ~ScratchFile() {
    ::unlink(path.c_str());
    ::unlink((path.native() + "-journal").c_str());
  }
};

// Builds a complete new file beside `path` and links it in, so the path
// never shows a file without its tables. false when another creator got
// there first.
std::expected<bool, Error> create_file(const std::filesystem::path& path, const StoredSettings& settings) {
  static std::atomic<std::uint64_t> seq{0};
  const ScratchFile scratch{
      path.parent_path() / fmt::format(".{}.create-{}-{}.tmp", path.filename().native(), ::getpid(), seq.fetch_add(1))};
  util::Fd fd(::open(scratch.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return os_fail("cannot create", scratch.path, errno);
  const Prefix prefix = make_prefix();
  auto written =
      util::append_all(fd, std::string_view(reinterpret_cast<const char*>(prefix.data()), prefix.size()), scratch.path);
  fd.close();
  if (!written) return os_fail("cannot write", scratch.path, written.error().os_errno());
  {
    auto conn = TRY(connect(scratch.path));
    // An entry's row is a vector of some KB and its metadata: on small pages
    // most rows take a page of their own and leave the rest of it empty
    // (a quarter of the file at 768 values), where a large page packs many
    // rows with at most one row's gap. Files made before keep their pages.
    TRY(conn.exec(fmt::format("PRAGMA page_size = {}", kPageBytes).c_str()));
    auto txn = TRY(sql::Transaction::begin(conn, sql::Transaction::Kind::Immediate));
    TRY(create_schema(conn, settings));
    TRY(txn.commit());  // synchronous=FULL: the image and the prefix are on the disk
  }
  if (::link(scratch.path.c_str(), path.c_str()) != 0) {
    const int err = errno;
    if (err == EEXIST) return false;
    // File systems without hard links: a rename, which could replace a file
    // created in the meantime, so only when the path is still free.
    if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP) return os_fail("cannot create", path, err);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return false;
    if (::rename(scratch.path.c_str(), path.c_str()) != 0) return os_fail("cannot create", path, errno);
  }
  sync_dir(path.parent_path());
  return true;
}

std::expected<std::filesystem::path, Error> absolute_path(const std::filesystem::path& path) {
  // SQLite reads a name beginning with "file:" as a URI; an absolute path
  // never does.
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) return fail(Error::Code::Io, fmt::format("cannot resolve {}: {}", path.native(), ec.message()));
  return abs;
}

std::expected<void, Error> check_connection_settings(const Settings& s) {
  if (s.ef_search == 0 || s.ef_search > kMaxBreadth)
    return fail(Error::Code::Invalid, fmt::format("ef_search {} is outside 1 to {}", s.ef_search, kMaxBreadth));
  if (s.max_elements == 0 || s.max_elements > kMaxElements)
    return fail(Error::Code::Invalid, fmt::format("max_elements {} is outside 1 to {}", s.max_elements, kMaxElements));
  return {};
}

}  // namespace

struct Database::Impl {
  std::mutex mu;  // guards everything below
  std::filesystem::path path;
  sql::Connection conn;
  StoredSettings stored;
  std::size_t ef_search = 0;
  std::size_t max_elements = 0;
  // Loaded on first use; dropped whenever a write fails, since the graph
  // may then be ahead of the file.
  std::optional<LoadedIndex> index;

  // Inside a write transaction (`writing`) a rebuilt graph is written back
  // at once; a reader leaves that to store_rebuilt after its transaction.
  std::expected<void, Error> ensure_index(bool writing);
  void store_rebuilt();
  std::expected<std::vector<float>, Error> unit_of(std::span<const float> vector, std::string_view what) const;
  std::expected<void, Error> insert_locked(std::span<const Entry> entries);
  std::expected<std::size_t, Error> remove_locked(std::span<const std::string> ids);
  std::expected<std::vector<Hit>, Error> search_locked(std::span<const float> query, std::size_t k);
};

std::expected<void, Error> Database::Impl::ensure_index(bool writing) {
  const std::int64_t generation = TRY(read_generation(conn));
  if (!index || index->generation != generation) {
    index.reset();
    index = TRY(load_index(conn, stored, max_elements));
    if (index->rebuilt) {
      log::warn(kLogTarget, "the graph index of {} was damaged ({}); rebuilt it from its {} vectors", path.native(),
                index->damage, index->graph.size());
    }
  }
  if (writing && index->rebuilt) {
    TRY(replace_graph(conn, index->graph, index->generation + 1));
    ++index->generation;
    index->rebuilt = false;
  }
  return {};
}

void Database::Impl::store_rebuilt() {
  if (!index || !index->rebuilt) return;
  auto stored_now = [this]() -> std::expected<void, Error> {
    auto txn = TRY(sql::Transaction::begin(conn, sql::Transaction::Kind::Immediate));
    // Another connection's commit since the search: its loader rebuilds.
    if (TRY(read_generation(conn)) != index->generation) return {};
    TRY(ensure_index(true));
    return txn.commit();
  }();
  if (!stored_now) {
    index.reset();
    log::warn(kLogTarget, "the rebuilt graph index of {} could not be written back: {}", path.native(),
              stored_now.error().to_string());
  }
}

std::expected<std::vector<float>, Error> Database::Impl::unit_of(std::span<const float> vector,
                                                                 std::string_view what) const {
  if (vector.size() != stored.dimension)
    return fail(Error::Code::Invalid,
                fmt::format("{} has {} values, the database holds {}", what, vector.size(), stored.dimension));
  std::vector<float> unit(vector.size());
  if (auto problem = normalise_into(vector, unit); !problem.empty())
    return fail(Error::Code::Invalid, fmt::format("{} {}", what, problem));
  return unit;
}

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

std::expected<Database, Error> Database::open(const std::filesystem::path& path, const Settings& settings) {
  TRY(check_connection_settings(settings));
  const auto abs = TRY(absolute_path(path));
  auto impl = std::make_unique<Impl>();
  impl->path = abs;
  impl->conn = TRY(connect(abs));
  {
    auto txn = TRY(sql::Transaction::begin(impl->conn, sql::Transaction::Kind::Deferred));
    impl->stored = TRY(check_schema(impl->conn));
    TRY(txn.commit());
  }
  impl->ef_search = settings.ef_search;
  impl->max_elements = settings.max_elements;
  return Database(std::move(impl));
}

std::expected<Database, Error> Database::open_or_create(const std::filesystem::path& path, const Settings& settings) {
  TRY(check_connection_settings(settings));
  const auto abs = TRY(absolute_path(path));
  struct stat st {};
  if (::stat(abs.c_str(), &st) == 0) return open(abs, settings);
  if (errno != ENOENT) return os_fail("cannot look at", abs, errno);
  if (auto problem = creation_settings_problem(settings.dimension, settings.m, settings.m0, settings.ef_construction);
      !problem.empty())
    return fail(Error::Code::Invalid, std::move(problem));
  TRY(create_file(abs, StoredSettings{settings.dimension, settings.m, settings.m0, settings.ef_construction}));
  return open(abs, settings);
}

std::size_t Database::dimension() const { return impl_->stored.dimension; }

std::expected<std::optional<std::string>, Error> Database::get_named(std::string_view name) {
  std::lock_guard lock(impl_->mu);
  auto stmt = TRY(impl_->conn.prepare("SELECT value FROM named WHERE name = ?"));
  stmt.bind(1, name);
  if (!TRY(stmt.step())) return std::nullopt;
  if (!stmt.is_text(0)) return fail(Error::Code::Corrupt, fmt::format("the named value \"{}\" is not text", name));
  return std::string(stmt.text(0));
}

std::expected<void, Error> Database::set_named(std::string_view name, std::string_view value) {
  if (name.empty() || name.size() > kMaxNameBytes)
    return fail(Error::Code::Invalid, fmt::format("a value name must have 1 to {} bytes", kMaxNameBytes));
  if (value.size() > kMaxNamedValueBytes)
    return fail(Error::Code::Invalid,
                fmt::format("the value of \"{}\" has {} bytes, more than {}", name, value.size(), kMaxNamedValueBytes));
  std::lock_guard lock(impl_->mu);
  auto stmt = TRY(impl_->conn.prepare(
      "INSERT INTO named (name, value) VALUES (?, ?) ON CONFLICT (name) DO UPDATE SET value = excluded.value"));
  stmt.bind(1, name).bind(2, value);
  return stmt.run();
}

namespace {

// A batch rewrites the graph rows of every node whose links changed, which
// in a large file is most pages of the graph table. Given room for them in
// its page cache, SQLite holds them until the commit; else it writes them
// out early, syncing the journal each time, and reads them back. The room
// is given back after the batch (the pages allocated only as used).
class BatchCache {
 public:
  explicit BatchCache(sql::Connection& conn) : conn_(conn) {
    if (auto size = conn_.query_integer("PRAGMA cache_size")) before_ = *size;
    (void)conn_.exec(fmt::format("PRAGMA cache_size = -{}", kBatchCacheKiB).c_str());
  }
  ~BatchCache() { (void)conn_.exec(fmt::format("PRAGMA cache_size = {}", before_).c_str()); }
  BatchCache(const BatchCache&) = delete;
  BatchCache& operator=(const BatchCache&) = delete;

 private:
  static constexpr int kBatchCacheKiB = 256 * 1024;
  sql::Connection& conn_;
  std::int64_t before_ = -2000;  // SQLite's own default
};

}  // namespace

std::expected<void, Error> Database::insert_batch(std::span<const Entry> entries) {
  std::lock_guard lock(impl_->mu);
  const BatchCache cache(impl_->conn);
  auto r = impl_->insert_locked(entries);
  if (!r) impl_->index.reset();
  return r;
}

std::expected<void, Error> Database::Impl::insert_locked(std::span<const Entry> entries) {
  if (entries.empty()) return {};
  // Everything is checked before the transaction starts.
  std::vector<std::vector<float>> units;
  units.reserve(entries.size());
  std::unordered_map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.id.empty() || e.id.size() > kMaxIdBytes)
      return fail(Error::Code::Invalid, fmt::format("entry {}: an id must have 1 to {} bytes", i, kMaxIdBytes));
    if (e.metadata.size() > kMaxMetadataBytes)
      return fail(Error::Code::Invalid, fmt::format("entry \"{}\": the metadata has {} bytes, more than {}", e.id,
                                                    e.metadata.size(), kMaxMetadataBytes));
    units.push_back(TRY(unit_of(e.vector, fmt::format("the vector of entry \"{}\"", e.id))));
    last[e.id] = i;
  }

  auto txn = TRY(sql::Transaction::begin(conn, sql::Transaction::Kind::Immediate));
  TRY(ensure_index(true));
  Hnsw& graph = index->graph;

  enum class Change { Add, Metadata, Replace };
  struct Step {
    std::size_t at;
    Change change;
    std::int64_t node;
  };
  std::vector<Step> steps;
  std::vector<std::int64_t> replaced;
  std::size_t added = 0;
  auto find = TRY(conn.prepare("SELECT node, vector FROM entries WHERE id = ?"));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (last[entries[i].id] != i) continue;
    find.bind(1, entries[i].id);
    if (!TRY(find.step())) {
      steps.push_back({i, Change::Add, 0});
      ++added;
    } else {
      const std::int64_t node = find.integer(0);
      const auto old = find.blob(1);
      const auto now = vector_bytes(entries[i].vector);
      const bool same = old.size() == now.size() && std::memcmp(old.data(), now.data(), now.size()) == 0;
      steps.push_back({i, same ? Change::Metadata : Change::Replace, node});
      if (!same) replaced.push_back(node);
    }
    find.reset();
  }
  if (graph.size() + added > max_elements)
    return fail(Error::Code::Full, fmt::format("the batch would take the database to {} entries, past its limit of {}",
                                               graph.size() + added, max_elements));

  // A replaced vector leaves the graph and comes back as a new node under
  // its old number (and, its id unchanged, on its old level).
  graph.remove(replaced);
  auto add = TRY(conn.prepare("INSERT INTO entries (node, id, vector, metadata) VALUES (?, ?, ?, ?)"));
  auto replace = TRY(conn.prepare("UPDATE entries SET vector = ?, metadata = ? WHERE node = ?"));
  auto relabel = TRY(conn.prepare("UPDATE entries SET metadata = ? WHERE node = ?"));
  for (const Step& step : steps) {
    const Entry& e = entries[step.at];
    const auto& unit = units[step.at];
    switch (step.change) {
      case Change::Add: {
        if (index->max_node == std::numeric_limits<std::int64_t>::max())
          return fail(Error::Code::Full, "the database has no node numbers left");
        const std::int64_t node = ++index->max_node;
        add.bind(1, node).bind(2, e.id).bind_blob(3, vector_bytes(e.vector)).bind(4, e.metadata);
        TRY(add.run());
        graph.insert(node, level_for(e.id, stored.m), unit);
        break;
      }
      case Change::Replace:
        replace.bind_blob(1, vector_bytes(e.vector)).bind(2, e.metadata).bind(3, step.node);
        TRY(replace.run());
        graph.insert(step.node, level_for(e.id, stored.m), unit);
        break;
      case Change::Metadata:
        relabel.bind(1, e.metadata).bind(2, step.node);
        TRY(relabel.run());
        break;
    }
  }
  TRY(save_graph(conn, graph, {}, index->generation + 1));
  TRY(txn.commit());
  ++index->generation;
  return {};
}

std::expected<bool, Error> Database::remove(std::string_view id) {
  const std::string one(id);
  return TRY(remove_batch(std::span(&one, 1))) == 1;
}

std::expected<std::size_t, Error> Database::remove_batch(std::span<const std::string> ids) {
  if (ids.empty()) return 0;
  std::lock_guard lock(impl_->mu);
  const BatchCache cache(impl_->conn);
  auto r = impl_->remove_locked(ids);
  if (!r) impl_->index.reset();
  return r;
}

std::expected<std::size_t, Error> Database::Impl::remove_locked(std::span<const std::string> ids) {
  auto txn = TRY(sql::Transaction::begin(conn, sql::Transaction::Kind::Immediate));
  auto find = TRY(conn.prepare("SELECT node FROM entries WHERE id = ?"));
  std::vector<std::int64_t> nodes;
  for (const std::string& id : ids) {
    find.bind(1, id);
    if (TRY(find.step())) nodes.push_back(find.integer(0));
    find.reset();
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  if (nodes.empty()) return 0;
  TRY(ensure_index(true));
  auto drop = TRY(conn.prepare("DELETE FROM entries WHERE node = ?"));
  for (const std::int64_t node : nodes) {
    drop.bind(1, node);
    TRY(drop.run());
  }
  // One pass over the graph for the whole batch; only the rows of nodes
  // that linked to a removed one are written.
  index->graph.remove(nodes);
  TRY(save_graph(conn, index->graph, nodes, index->generation + 1));
  TRY(txn.commit());
  ++index->generation;
  return nodes.size();
}

std::expected<bool, Error> Database::contains(std::string_view id) {
  std::lock_guard lock(impl_->mu);
  auto stmt = TRY(impl_->conn.prepare("SELECT 1 FROM entries WHERE id = ?"));
  stmt.bind(1, id);
  return stmt.step();
}

std::expected<std::optional<Entry>, Error> Database::get(std::string_view id) {
  std::lock_guard lock(impl_->mu);
  auto stmt = TRY(impl_->conn.prepare("SELECT vector, metadata FROM entries WHERE id = ?"));
  stmt.bind(1, id);
  if (!TRY(stmt.step())) return std::nullopt;
  if (!stmt.is_blob(0) || !stmt.is_text(1))
    return fail(Error::Code::Corrupt, fmt::format("entry \"{}\" has values of the wrong kind", id));
  auto vector = decode_vector(stmt.blob(0), impl_->stored.dimension);
  if (!vector) return fail(Error::Code::Corrupt, fmt::format("entry \"{}\": {}", id, vector.error()));
  return Entry{std::string(id), std::move(*vector), std::string(stmt.text(1))};
}

std::expected<std::vector<std::string>, Error> Database::list_ids() {
  std::lock_guard lock(impl_->mu);
  auto stmt = TRY(impl_->conn.prepare("SELECT id FROM entries ORDER BY id"));
  std::vector<std::string> ids;
  while (TRY(stmt.step())) {
    if (ids.size() == impl_->max_elements)
      return fail(Error::Code::Full,
                  fmt::format("the file holds more entries than the limit of {}", impl_->max_elements));
    if (!stmt.is_text(0)) return fail(Error::Code::Corrupt, "an entry's id is not text");
    ids.emplace_back(stmt.text(0));
  }
  return ids;
}

std::expected<bool, Error> Database::is_empty() {
  std::lock_guard lock(impl_->mu);
  return TRY(impl_->conn.query_integer("SELECT EXISTS (SELECT 1 FROM entries)")) == 0;
}

std::expected<std::vector<Hit>, Error> Database::search(std::span<const float> query, std::size_t k) {
  std::lock_guard lock(impl_->mu);
  auto r = impl_->search_locked(query, k);
  if (!r && r.error().code == Error::Code::Corrupt) impl_->index.reset();
  if (r) impl_->store_rebuilt();
  return r;
}

std::expected<std::vector<Hit>, Error> Database::Impl::search_locked(std::span<const float> query, std::size_t k) {
  if (k > kMaxBreadth) return fail(Error::Code::Invalid, fmt::format("k {} is more than {}", k, kMaxBreadth));
  const auto unit = TRY(unit_of(query, "the query"));
  if (k == 0) return std::vector<Hit>{};
  // One read transaction, so that the graph and the rows it names are of
  // one commit.
  auto txn = TRY(sql::Transaction::begin(conn, sql::Transaction::Kind::Deferred));
  TRY(ensure_index(false));
  const Hnsw& graph = index->graph;
  const auto found =
      graph.size() < kExactSearchBelow ? graph.exact(unit, k) : graph.search(unit, k, std::max(ef_search, k));
  auto row = TRY(conn.prepare("SELECT id, metadata FROM entries WHERE node = ?"));
  std::vector<Hit> hits;
  hits.reserve(found.size());
  for (const auto& f : found) {
    row.bind(1, f.key);
    if (!TRY(row.step()) || !row.is_text(0) || !row.is_text(1))
      return fail(Error::Code::Corrupt, fmt::format("the graph names node {}, which has no entry", f.key));
    hits.push_back(Hit{std::string(row.text(0)), f.score, std::string(row.text(1))});
    row.reset();
  }
  TRY(txn.commit());
  return hits;
}

std::expected<void, Error> Database::flush() {
  std::lock_guard lock(impl_->mu);
  sqlite3_file* file = nullptr;
  sqlite3* db = impl_->conn.get();
  if (const int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file); rc != SQLITE_OK || !file)
    return std::unexpected(sql::error_from(db, rc, "cannot reach the file"));
  if (const int rc = file->pMethods->xSync(file, SQLITE_SYNC_FULL); rc != SQLITE_OK)
    return std::unexpected(sql::error_from(nullptr, rc, "cannot flush the file"));
  return {};
}

}  // namespace corvane::vector::vecdb
