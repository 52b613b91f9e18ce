/*
 * Forwards SQLite's file calls to the unix VFS, moving offsets and sizes of the main database file
 * by the prefix length, so that SQLite sees the image as starting at byte 0. The open call decides
 * per file: a main file gets a wrapper and a prefix check, while any other file is opened by the
 * unix VFS directly and never reaches the shifting methods. A refused prefix leaves its reason in
 * a thread-local slot, to be collected on the same thread after the open has failed. Registration
 * has to come first, since the forwarding functions rely on the unix VFS pointer it sets.
 */
#include "vector/vecdb/offset_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <expected>
#include <mutex>
#include <span>
#include <utility>

#include "util/expected.h"
#include "vector/vecdb/file_prefix.h"

namespace corvane::vector::vecdb {
namespace {

constexpr sqlite3_int64 kShift = static_cast<sqlite3_int64>(kPrefixBytes);
constexpr char kVfsName[] = "corvane-vecdb";

// Null until registration, and null again if that fails, which is how offset_vfs_name knows there
// is no usable VFS.
sqlite3_vfs* g_unix = nullptr;
// SQLite keeps a pointer to this struct once it is registered, so it needs static lifetime.
sqlite3_vfs g_vfs{};
thread_local std::optional<Error> t_prefix_error;

// The main file as SQLite sees it; the unix VFS's own file sits right after.
struct ShiftedFile {
  // Must stay the first member: SQLite hands back a sqlite3_file pointer, which real_of casts to
  // ShiftedFile.
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<ShiftedFile*>(f)->real; }

// Closes the inner file but frees nothing, because the memory of both file objects belongs to
// SQLite.
int x_close(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xClose(real);
}
// The result code passes through unchanged, including the short-read code that SQLite expects when
// it reads past the end.
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 offset) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xRead(real, buf, n, offset + kShift);
}
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 offset) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xWrite(real, buf, n, offset + kShift);
}
// Truncating the image to 0 leaves a file of kShift bytes, so the prefix survives.
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xTruncate(real, size + kShift);
}
int x_sync(sqlite3_file* f, int flags) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xSync(real, flags);
}
// A file shorter than the prefix is reported as empty, not as having a negative size.
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* real = real_of(f);
  sqlite3_int64 real_size = 0;
  const int rc = real->pMethods->xFileSize(real, &real_size);
  *size = std::max<sqlite3_int64>(0, real_size - kShift);
  return rc;
}
int x_lock(sqlite3_file* f, int level) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xLock(real, level);
}
int x_unlock(sqlite3_file* f, int level) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xUnlock(real, level);
}
int x_check_reserved_lock(sqlite3_file* f, int* out) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xCheckReservedLock(real, out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* real = real_of(f);
  // The hint is the size SQLite expects the file to reach, so the prefix is added to it. The sum
  // goes into a local copy, which leaves SQLite's own value as it was.
  if (op == SQLITE_FCNTL_SIZE_HINT) {
    sqlite3_int64 hint = *static_cast<sqlite3_int64*>(arg) + kShift;
    return real->pMethods->xFileControl(real, op, &hint);
  }
  return real->pMethods->xFileControl(real, op, arg);
}
int x_sector_size(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xSectorSize(real);
}
int x_device_characteristics(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xDeviceCharacteristics(real);
}

// Version 1: no shared memory (so no WAL) and no memory-mapped pages.
const sqlite3_io_methods kShiftedMethods = {
    1,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Reads the prefix of a freshly opened main file and checks it.
std::expected<void, Error> read_and_check_prefix(sqlite3_file* real) {
  sqlite3_int64 size = 0;
  if (real->pMethods->xFileSize(real, &size) != SQLITE_OK)
    return std::unexpected(Error{Error::Code::Io, "cannot read the file's size", {}});
  Prefix head{};
  // A short file is read only as far as it goes, so xRead does not fail with a short read; for an
  // empty file nothing is read and check_prefix gets an empty span.
  const int want = static_cast<int>(std::min<sqlite3_int64>(size, kShift));
  if (want > 0) {
    const int rc = real->pMethods->xRead(real, head.data(), want, 0);
    if (rc != SQLITE_OK) return std::unexpected(Error{Error::Code::Io, "cannot read the file's prefix", {}});
  }
  TRY(check_prefix(std::span<const unsigned char>(head.data(), static_cast<std::size_t>(want))));
  // The image's header names its journal: 1 for a rollback journal, 2 for
  // write-ahead logging, which this layer cannot serve.
  if (size >= kShift + 20) {
    // Bytes 18 and 19 of a SQLite header are its write and read versions. An image too short to
    // hold them, such as one that has no pages yet, skips this check.
    unsigned char versions[2] = {0, 0};
    if (real->pMethods->xRead(real, versions, 2, kShift + 18) != SQLITE_OK)
      return std::unexpected(Error{Error::Code::Io, "cannot read the image's header", {}});
    if (versions[0] != 1 || versions[1] != 1)
      return std::unexpected(Error{Error::Code::Corrupt, "the image is not set to a rollback journal", {}});
  }
  return {};
}

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  // The unix VFS fills in `f` with its own methods here. The space SQLite set aside is larger than
  // it needs, since szOsFile also counts the wrapper.
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0) return g_unix->xOpen(g_unix, name, f, flags, out_flags);
  auto* shifted = reinterpret_cast<ShiftedFile*>(f);
  shifted->base.pMethods = nullptr;  // SQLite calls no xClose for a failed open
  // The inner file object takes the bytes right after the wrapper, the room that szOsFile reserves
  // in register_vfs.
  shifted->real = reinterpret_cast<sqlite3_file*>(shifted + 1);
  shifted->real->pMethods = nullptr;
  // Drops the reason of an earlier open, so that a failure below for another cause is not
  // explained by it.
  t_prefix_error.reset();
  const int rc = g_unix->xOpen(g_unix, name, shifted->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // A failed open that still set its methods has to be closed by us, because SQLite sees only
    // the wrapper, whose methods are null.
    if (shifted->real->pMethods) shifted->real->pMethods->xClose(shifted->real);
    return rc;
  }
  if (auto ok = read_and_check_prefix(shifted->real); !ok) {
    t_prefix_error = std::move(ok).error();
    shifted->real->pMethods->xClose(shifted->real);
    return SQLITE_NOTADB;
  }
  // Set last, after the prefix has passed: from here on SQLite owns the open file and will call
  // x_close.
  shifted->base.pMethods = &kShiftedMethods;
  return SQLITE_OK;
}

// From here on the calls concern names, libraries, time and randomness, not file contents, so
// nothing is shifted; what matters is that g_unix, not our own VFS, is passed as the first
// argument.
int x_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_unix->xDelete(g_unix, name, sync_dir); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_unix->xAccess(g_unix, name, flags, out); }
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_unix->xFullPathname(g_unix, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_unix->xDlOpen(g_unix, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { g_unix->xDlError(g_unix, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_unix->xDlSym(g_unix, handle, symbol);
}
void x_dl_close(sqlite3_vfs*, void* handle) { g_unix->xDlClose(g_unix, handle); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_unix->xRandomness(g_unix, n, out); }
int x_sleep(sqlite3_vfs*, int micros) { return g_unix->xSleep(g_unix, micros); }
int x_current_time(sqlite3_vfs*, double* out) { return g_unix->xCurrentTime(g_unix, out); }
int x_get_last_error(sqlite3_vfs*, int n, char* out) { return g_unix->xGetLastError(g_unix, n, out); }
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) { return g_unix->xCurrentTimeInt64(g_unix, out); }

void register_vfs() {
  g_unix = sqlite3_vfs_find("unix");
  if (!g_unix) return;
  // Version 2 of the struct is the one that adds xCurrentTimeInt64; the system-call hooks of
  // version 3 are not offered.
  g_vfs.iVersion = 2;
  // SQLite allocates this many bytes per file: the wrapper plus whatever the unix VFS needs for
  // its own object.
  g_vfs.szOsFile = static_cast<int>(sizeof(ShiftedFile)) + g_unix->szOsFile;
  g_vfs.mxPathname = g_unix->mxPathname;
  g_vfs.zName = kVfsName;
  g_vfs.xOpen = x_open;
  g_vfs.xDelete = x_delete;
  g_vfs.xAccess = x_access;
  g_vfs.xFullPathname = x_full_pathname;
  g_vfs.xDlOpen = x_dl_open;
  g_vfs.xDlError = x_dl_error;
  g_vfs.xDlSym = x_dl_sym;
  g_vfs.xDlClose = x_dl_close;
  g_vfs.xRandomness = x_randomness;
  g_vfs.xSleep = x_sleep;
  g_vfs.xCurrentTime = x_current_time;
  g_vfs.xGetLastError = x_get_last_error;
  g_vfs.xCurrentTimeInt64 = x_current_time_int64;
  // The 0 keeps this from becoming the default VFS, so connections that do not name it are
  // unaffected.
  if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) g_unix = nullptr;
}

}  // namespace

// Returns null when the unix VFS is absent or registration failed; the attempt is made once and
// not repeated.
const char* offset_vfs_name() {
  static std::once_flag once;
  std::call_once(once, register_vfs);
  return g_unix ? kVfsName : nullptr;
}

// Hands the reason over and empties the slot, so a second call returns nothing.
std::optional<Error> take_prefix_error() { return std::exchange(t_prefix_error, std::nullopt); }

}  // namespace corvane::vector::vecdb
