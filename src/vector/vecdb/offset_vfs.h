// The SQLite VFS that every vector database is opened through: the "unix"
// VFS, with the main database file read and written past the file prefix.
// Opening a main file whose prefix is wrong fails before SQLite reads a page
// of it. Journals and temporary files pass through unshifted. The VFS has no
// shared-memory methods, so SQLite can never put a database in WAL mode (a
// live "-wal" beside a committed file would leave the file incomplete).
#pragma once

#include <optional>

#include "vector/vecdb/error.h"

namespace corvane::vector::vecdb {

// Registers the VFS on the first call (any thread); returns the name to pass
// to sqlite3_open_v2.
[[nodiscard]] const char* offset_vfs_name();

// Why the most recent main-file open on this thread refused the prefix, if it
// did; the open itself only reports SQLITE_NOTADB.
[[nodiscard]] std::optional<Error> take_prefix_error();

}  // namespace corvane::vector::vecdb
