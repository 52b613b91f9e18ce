/*
 * Wraps SQLite's C handles so that failed calls come back as Error values and handles are released
 * by their owners. A connection prepares a statement; the caller binds parameters, steps it and
 * reads the columns of the current row before stepping again. A transaction that is not committed
 * rolls back when it goes out of scope. Error texts are copied out of the connection right after
 * the failing call, since the next call on it may replace them.
 */
#include "vector/vecdb/sql.h"

#include <sqlite3.h>

#include <string>

#include "util/expected.h"

namespace corvane::vector::vecdb::sql {
namespace {

Error::Code code_for(int rc) {
  // The low byte is the primary code and the higher bits give detail: SQLITE_BUSY_SNAPSHOT, 517,
  // becomes 5, SQLITE_BUSY.
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Error::Code::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_TOOBIG:  // only a stored value past our read limit gets here
      return Error::Code::Corrupt;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_NOLFS: return Error::Code::Io;
    default: return Error::Code::Engine;
  }
}

}  // namespace

Error error_from(sqlite3* db, int rc, std::string_view what) {
  std::string message(what);
  message += ": ";
  // Without a handle there is just the general text for `rc`; with one, the message is that of the
  // latest call on the connection.
  message += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error{code_for(rc), std::move(message), {}};
}

void Statement::Finalize::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

Statement& Statement::bind(int at, std::int64_t v) {
  sqlite3_bind_int64(stmt_.get(), at, v);
  return *this;
}

Statement& Statement::bind(int at, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's buffer need not outlive
  // the call. bind_blob does the same.
  sqlite3_bind_text64(stmt_.get(), at, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind_blob(int at, std::span<const unsigned char> bytes) {
  // A zero-length blob still binds as a blob, not as NULL.
  static const unsigned char kNothing = 0;
  sqlite3_bind_blob64(stmt_.get(), at, bytes.empty() ? &kNothing : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind_null(int at) {
  sqlite3_bind_null(stmt_.get(), at);
  return *this;
}

// True means a row is ready to read, false that the statement has finished. After an error the
// statement is reset so that it can run again, but its bindings stay.
std::expected<bool, Error> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  auto err = error_from(db_, rc, "a database statement failed");
  sqlite3_reset(stmt_.get());
  return std::unexpected(std::move(err));
}

// For statements whose rows don't matter: one step, then a reset whatever the outcome, so the
// statement can be bound again.
std::expected<void, Error> Statement::run() {
  auto r = step();
  reset();
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  // sqlite3_reset keeps bound values; without this, a parameter left unbound next time would
  // silently reuse the old one instead of being NULL.
  sqlite3_clear_bindings(stmt_.get());
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL; }
bool Statement::is_integer(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_INTEGER; }
bool Statement::is_text(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_TEXT; }
bool Statement::is_blob(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_BLOB; }

// SQLite converts other types, so text that is no number reads as 0; call is_integer first where
// that matters.
std::int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_.get(), col); }

std::string_view Statement::text(int col) const {
  // The text is fetched before its length, because fetching may convert the value and change the
  // byte count. The view lasts until the next step, reset or finalize, so copy what must live
  // longer.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col));
  return p ? std::string_view(p, n) : std::string_view();
}

std::span<const unsigned char> Statement::blob(int col) const {
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_.get(), col));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col));
  // SQLite gives a null pointer for an empty blob as well as for NULL; both become an empty span,
  // and is_null tells them apart.
  return p ? std::span<const unsigned char>(p, n) : std::span<const unsigned char>();
}

// With the v2 close, a statement that outlives the connection object stays valid, and SQLite frees
// the connection when the last one is finalized.
void Connection::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::expected<Statement, Error> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The persistent flag tells SQLite that the statement will be kept and reused. The text after
  // the first statement is ignored, so use exec for several.
  const int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_from(db_.get(), rc, "a database statement could not be prepared"));
  }
  return Statement(db_.get(), stmt);
}

// Runs the statements in turn and stops at the first failure; the ones before it keep their effect
// unless a transaction is rolled back.
std::expected<void, Error> Connection::exec(const char* sql) {
  const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_from(db_.get(), rc, "a database statement failed"));
  return {};
}

// Reads the first column of the first row; no row, or a value of another type, counts as a corrupt
// file.
std::expected<std::int64_t, Error> Connection::query_integer(std::string_view sql) {
  auto stmt = TRY(prepare(sql));
  const bool row = TRY(stmt.step());
  if (!row || !stmt.is_integer(0))
    return std::unexpected(Error{Error::Code::Corrupt, std::string(sql) + " did not return an integer", {}});
  return stmt.integer(0);
}

std::expected<Transaction, Error> Transaction::begin(Connection& conn, Kind kind) {
  // IMMEDIATE takes the write lock now, so a competing writer shows up as Busy here and not
  // halfway through; a plain BEGIN takes no lock until the first access.
  TRY(conn.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN"));
  return Transaction(&conn);
}

Transaction::~Transaction() {
  // commit() clears conn_, so this runs for abandoned transactions. The result is dropped because
  // a destructor has no way to return it.
  if (conn_) sqlite3_exec(conn_->get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

std::expected<void, Error> Transaction::commit() {
  // Clearing conn_ first keeps the destructor from rolling back after either outcome. It also
  // means commit may be called once per transaction, as a second call would find a null
  // connection.
  Connection* conn = std::exchange(conn_, nullptr);
  auto r = conn->exec("COMMIT");
  // A failed COMMIT can leave the transaction open; end it so the
  // connection is usable again.
  if (!r && !sqlite3_get_autocommit(conn->get())) sqlite3_exec(conn->get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return r;
}

}  // namespace corvane::vector::vecdb::sql
