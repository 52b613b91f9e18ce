// What a database file on disk is: its first nine bytes are checked, then
// the file is opened and probed. Opening it lets SQLite take its lock and
// roll back the journal a killed writer left, so a crash is recovered
// rather than judged as damage; the connection refuses what a foreign file
// could use against us (vecdb/database.h). When the file cannot be opened
// for a reason that says nothing of its contents, a copy of it and its
// journal is probed instead. Answers are cached per file stamp (size and
// modification time), so the check at every turn stays cheap.
//
// Threads: any; the cache is behind one short mutex never held across a
// wait. classify_db waits for the probe on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/awaitable.h"

namespace corvane::vector {

struct DbKind {
  enum Value {
    Missing,  // nothing at the path
    Usable,   // a store with a record
    Empty,    // a store with no record and no rows
    Legacy,   // a store with rows but no record (before the current format)
    Newer,    // a record of a later schema (newer_schema)
    Corrupt,  // not readable as a store
  };
  Value value = Missing;
  std::uint32_t newer_schema = 0;  // Newer

  friend bool operator==(const DbKind&, const DbKind&) = default;
};

[[nodiscard]] std::string_view kind_name(const DbKind& kind);  // "Usable", ...

struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;  // since the Unix epoch; 0 when unknown or before it
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Following symbolic links; none when the path cannot be stat'ed.
[[nodiscard]] std::optional<FileStamp> file_stat(const std::filesystem::path& path);

runtime::Awaitable<DbKind> classify_db(const std::filesystem::path& db);

enum class FileHealth { NotFound, Good, Bad };
// The file's first nine bytes against the database file magic.
[[nodiscard]] FileHealth db_file_health(const std::filesystem::path& path);

// Opens the file and probes it; when that cannot be done, copies the file
// with its journal into the database's state folder (the system's
// temporary folder when that fails) and probes the copy, which is then
// removed. Blocking.
[[nodiscard]] DbKind probe_db(const std::filesystem::path& db);
// Opens the copy as a vector database and reads its record. Blocking.
[[nodiscard]] DbKind probe_copy(const std::filesystem::path& copy);
// ".{name}.probe-{pid}-{nanoseconds}-{sequence}.tmp"
[[nodiscard]] std::string probe_file_name(const std::filesystem::path& db);

void remember_classification(const std::filesystem::path& db, FileStamp stamp, DbKind kind);
void forget_classification(const std::filesystem::path& db);
// How many stores this process has probed (for tests of the cache).
[[nodiscard]] std::uint64_t probes_made();

}  // namespace corvane::vector
