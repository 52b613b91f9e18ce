#include "vector/classify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "runtime/blocking.h"
#include "util/file.h"
#include "util/utf8.h"
#include "vector/metadata.h"
#include "vector/state.h"
#include "vector/vecdb/database.h"
#include "vector/vecdb/file_prefix.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;

struct Classified {
  FileStamp stamp;
  DbKind kind;
};

struct Cache {
  std::mutex mu;
  std::map<fs::path, Classified> entries;  // guarded by mu
};

Cache& cache() {
  static Cache c;
  return c;
}

std::atomic<std::uint64_t> g_probe_seq{0};
std::atomic<std::uint64_t> g_probes{0};

std::uint64_t now_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

std::string journal_of(const fs::path& db) { return db.native() + "-journal"; }

void remove_copy(const fs::path& copy) {
  std::error_code ec;
  fs::remove(copy, ec);  // a copy left behind is harmless and hidden
  fs::remove(journal_of(copy), ec);
}

// Copies `from` to `to`, writable by us whatever the original's mode, so
// that a journal copied with it can be rolled back.
bool copy_one(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (!ec) fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  return !ec;
}

// Copies `db` with the journal a killed writer may have left beside it to
// `copy` and probes it; none when the copy cannot be made. The journal is
// taken first: should a writer finish meanwhile, the copy holds its old
// pages and the journal rolls them back to the commit before.
std::optional<DbKind> probe_at(const fs::path& db, const fs::path& copy) {
  std::error_code ec;
  const bool journal = fs::exists(journal_of(db), ec);
  if ((journal && !copy_one(journal_of(db), journal_of(copy))) || !copy_one(db, copy)) {
    remove_copy(copy);
    return std::nullopt;
  }
  g_probes.fetch_add(1);
  const DbKind kind = probe_copy(copy);
  remove_copy(copy);
  return kind;
}

DbKind kind_of(vecdb::Database& db) {
  auto record = load_metadata(db);
  if (record) {
    if (*record) return {DbKind::Usable};
    auto empty = db.is_empty();
    if (!empty) return {DbKind::Corrupt};
    return {*empty ? DbKind::Empty : DbKind::Legacy};
  }
  if (record.error().kind == VectorStoreError::Kind::MetadataNewer) return {DbKind::Newer, record.error().found};
  return {DbKind::Corrupt};
}

// The live file opened as a database: SQLite takes its shared lock and
// first rolls back the journal of a writer that was killed, so a crash
// never reads as damage. None when the file could not be read for a reason
// that says nothing of its contents (busy past the time-out, read-only with
// a journal to roll back, an I/O error).
std::optional<DbKind> probe_live(const fs::path& path) {
  auto db = vecdb::Database::open(path, vecdb::Settings{.dimension = 1});
  if (!db) {
    using Code = vecdb::Error::Code;
    const Code code = db.error().code;
    if (code == Code::NotADatabase || code == Code::Newer || code == Code::Corrupt) return DbKind{DbKind::Corrupt};
    return std::nullopt;
  }
  g_probes.fetch_add(1);
  return kind_of(*db);
}

}  // namespace

std::string_view kind_name(const DbKind& kind) {
  static constexpr std::array<std::string_view, 6> kNames{"Missing", "Usable", "Empty", "Legacy", "Newer", "Corrupt"};
  return kNames[static_cast<std::size_t>(kind.value)];
}

std::optional<FileStamp> file_stat(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp{.size = static_cast<std::uint64_t>(st.st_size)};
  if (st.st_mtim.tv_sec >= 0) {
    stamp.mtime_ns =
        static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  }
  return stamp;
}

FileHealth db_file_health(const fs::path& path) {
  // Nine bytes are all that is needed, so any regular file, however large,
  // passes the cap; a folder or a device is refused without being read.
  util::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? FileHealth::NotFound : FileHealth::Bad;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileHealth::Bad;
  std::array<unsigned char, vecdb::kFileMagic.size()> head{};
  auto got = util::read_full(fd, std::as_writable_bytes(std::span(head)), path);
  if (!got || *got < head.size()) return FileHealth::Bad;
  return head == vecdb::kFileMagic ? FileHealth::Good : FileHealth::Bad;
}

std::string probe_file_name(const fs::path& db) {
  std::string name = db.has_filename() ? util::decode_lossy(db.filename().native()) : std::string("vectors.db");
  return fmt::format(".{}.probe-{}-{}-{}.tmp", name, ::getpid(), now_ns(), g_probe_seq.fetch_add(1));
}

DbKind probe_copy(const fs::path& copy) {
  auto db = vecdb::Database::open(copy, vecdb::Settings{.dimension = 1});
  if (!db) return {DbKind::Corrupt};
  return kind_of(*db);
}

DbKind probe_db(const fs::path& db) {
  if (auto kind = probe_live(db)) return *kind;
  // The copy goes to the state folder rather than beside the database, so
  // that a work tree never shows a stray file.
  if (make_state_dir(db)) {
    const fs::path state = state_dir_for(db);
    if (auto kind = probe_at(db, state / probe_file_name(db))) return *kind;
  }
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (!ec) {
    if (auto kind = probe_at(db, tmp / probe_file_name(db))) return *kind;
  }
  return {DbKind::Corrupt};
}

void remember_classification(const fs::path& db, FileStamp stamp, DbKind kind) {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  c.entries.insert_or_assign(db, Classified{stamp, kind});
}

void forget_classification(const fs::path& db) {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  c.entries.erase(db);
}

std::uint64_t probes_made() { return g_probes.load(); }

runtime::Awaitable<DbKind> classify_db(const fs::path& db) {
  const auto stamp = file_stat(db);
  if (!stamp) {
    forget_classification(db);
    co_return DbKind{DbKind::Missing};
  }
  {
    Cache& c = cache();
    std::lock_guard lock(c.mu);
    if (auto it = c.entries.find(db); it != c.entries.end() && it->second.stamp == *stamp) {
      co_return it->second.kind;
    }
  }
  DbKind kind;
  switch (db_file_health(db)) {
    case FileHealth::NotFound: kind = {DbKind::Missing}; break;
    case FileHealth::Bad: kind = {DbKind::Corrupt}; break;
    case FileHealth::Good: {
      auto probe = [&db] { return probe_db(db); };
      kind = co_await runtime::spawn_blocking(std::move(probe));
      break;
    }
  }
  remember_classification(db, *stamp, kind);
  co_return kind;
}

}  // namespace corvane::vector
