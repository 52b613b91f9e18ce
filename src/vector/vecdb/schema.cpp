/*
 * Writes the tables of a new database and decides whether an opened file has the same ones. Both
 * sides come from one SQL text: creation runs it in the file, and the check runs it in an
 * in-memory database and compares what SQLite recorded in each. Because the recorded SQL is
 * compared as text, even a change of spacing inside a table definition makes files written before
 * it fail. The check goes from the schema to the header marks to the rows, so the later queries
 * can count on their tables and columns being there.
 */
#include "vector/vecdb/schema.h"

#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "util/expected.h"
#include "vector/vecdb/settings.h"

namespace corvane::vector::vecdb {
namespace {

// Marks in the SQLite header: which program owns the image, and the
// version of the tables below.
constexpr std::int64_t kApplicationId = 0x43564442;  // "CVDB"
// Stored as user_version and compared for equality, so files with a lower or a higher version are
// both refused.
constexpr std::int64_t kSchemaVersion = 1;

constexpr const char* kTables = R"sql(
CREATE TABLE settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  dimension INTEGER NOT NULL,
  metric TEXT NOT NULL,
  m INTEGER NOT NULL,
  m0 INTEGER NOT NULL,
  ef_construction INTEGER NOT NULL
) STRICT;
CREATE TABLE named (
  name TEXT NOT NULL PRIMARY KEY,
  value TEXT NOT NULL
) STRICT;
CREATE TABLE entries (
  node INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  vector BLOB NOT NULL,
  metadata TEXT NOT NULL
) STRICT;
CREATE TABLE graph (
  node INTEGER PRIMARY KEY,
  links BLOB NOT NULL
) STRICT;
CREATE TABLE graph_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  entry INTEGER,
  generation INTEGER NOT NULL
) STRICT;
)sql";

constexpr const char* kMetric = "cosine";

using SchemaRow = std::tuple<std::string, std::string, std::string, std::optional<std::string>>;

// The fixed order lets two schemas be compared position by position. The root page is left out
// because it may differ between files with equal tables.
std::expected<std::vector<SchemaRow>, Error> read_schema(sql::Connection& conn) {
  auto stmt = TRY(conn.prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name"));
  std::vector<SchemaRow> rows;
  while (TRY(stmt.step())) {
    std::optional<std::string> text;
    // SQLite records no SQL for the indexes it makes itself, here those behind named.name and
    // entries.id, so NULL has to stay distinct from an empty text.
    if (!stmt.is_null(3)) text = std::string(stmt.text(3));
    rows.emplace_back(std::string(stmt.text(0)), std::string(stmt.text(1)), std::string(stmt.text(2)), std::move(text));
  }
  return rows;
}

// The schema as SQLite records it for kTables, taken from a scratch
// database so that the comparison does not depend on how SQLite spells it.
const std::expected<std::vector<SchemaRow>, Error>& expected_schema() {
  static std::once_flag once;
  static std::expected<std::vector<SchemaRow>, Error> rows;
  // Runs once per process, and a failure is kept too: later callers get the same error without a
  // new try.
  std::call_once(once, [] {
    rows = []() -> std::expected<std::vector<SchemaRow>, Error> {
      sqlite3* raw = nullptr;
      const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
      // Takes the handle before `rc` is looked at, because a failed open can still return one that
      // must be closed.
      sql::Connection conn(raw);
      if (rc != SQLITE_OK) return std::unexpected(sql::error_from(raw, rc, "cannot open a scratch database"));
      TRY(conn.exec(kTables));
      return read_schema(conn);
    }();
  });
  return rows;
}

std::unexpected<Error> corrupt(std::string message) {
  return std::unexpected(Error{Error::Code::Corrupt, std::move(message), {}});
}

// A negative number becomes 0, which creation_settings_problem refuses for each of the four
// settings: -5 links is reported as 0, not as a huge unsigned value.
std::size_t as_size(std::int64_t v) { return v < 0 ? 0 : static_cast<std::size_t>(v); }

}  // namespace

// Opens no transaction of its own, so if a step fails, undoing the earlier ones is up to the
// caller's transaction.
std::expected<void, Error> create_schema(sql::Connection& conn, const StoredSettings& s) {
  TRY(conn.exec(kTables));
  TRY(conn.exec(
      fmt::format("PRAGMA application_id = {}; PRAGMA user_version = {};", kApplicationId, kSchemaVersion).c_str()));
  auto settings = TRY(
      conn.prepare("INSERT INTO settings (id, dimension, metric, m, m0, ef_construction) VALUES (1, ?, ?, ?, ?, ?)"));
  settings.bind(1, static_cast<std::int64_t>(s.dimension))
      .bind(2, std::string_view(kMetric))
      .bind(3, static_cast<std::int64_t>(s.m))
      .bind(4, static_cast<std::int64_t>(s.m0))
      .bind(5, static_cast<std::int64_t>(s.ef_construction));
  TRY(settings.run());
  // A NULL entry stands for a graph without nodes, and the generation starts at 0.
  return conn.exec("INSERT INTO graph_state (id, entry, generation) VALUES (1, NULL, 0)");
}

std::expected<StoredSettings, Error> check_schema(sql::Connection& conn) {
  const auto& want = expected_schema();
  if (!want) return std::unexpected(want.error());
  // Extra, missing and altered objects all make the lists unequal, so one comparison covers them.
  if (TRY(read_schema(conn)) != *want) return corrupt("the file's tables are not those of a vector database");
  if (TRY(conn.query_integer("PRAGMA application_id")) != kApplicationId)
    return corrupt("the file's image belongs to another program");
  if (const auto version = TRY(conn.query_integer("PRAGMA user_version")); version != kSchemaVersion)
    return corrupt(fmt::format("the file's tables have version {}, not {}", version, kSchemaVersion));

  auto row = TRY(conn.prepare("SELECT dimension, metric, m, m0, ef_construction FROM settings WHERE id = 1"));
  if (!TRY(row.step())) return corrupt("the file has no settings");
  // STRICT types are enforced on writes only; a file made elsewhere may not
  // have them.
  for (const int col : {0, 2, 3, 4})
    if (!row.is_integer(col)) return corrupt("the file's settings are not numbers");
  // The type is checked first because text() would convert a number or a blob instead of failing.
  if (!row.is_text(1) || row.text(1) != kMetric) return corrupt("the file's distance is not cosine");
  // Columns count from 0, whereas bind counts from 1; column 1 is the metric, hence the jump from
  // 0 to 2.
  StoredSettings s{as_size(row.integer(0)), as_size(row.integer(2)), as_size(row.integer(3)), as_size(row.integer(4))};
  // The limits used at creation are applied again, since the numbers come from the file and may
  // have been written by something else.
  if (auto problem = creation_settings_problem(s.dimension, s.m, s.m0, s.ef_construction); !problem.empty())
    return corrupt("the file's settings are out of range: " + problem);

  // Checks that the row exists and its generation is an integer; `entry` is not looked at here.
  auto state = TRY(conn.prepare("SELECT generation FROM graph_state WHERE id = 1"));
  if (!TRY(state.step()) || !state.is_integer(0)) return corrupt("the file has no graph state");
  return s;
}

}  // namespace corvane::vector::vecdb
