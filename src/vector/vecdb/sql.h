// A thin layer over the SQLite C interface for this module: a connection and
// prepared statements with their handles owned, and every failure turned
// into an Error. Not thread-safe: the Database that owns a connection
// serialises its use.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vector/vecdb/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::vector::vecdb::sql {

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  // Binding by 1-based position; the values are copied.
  Statement& bind(int at, std::int64_t v);
  Statement& bind(int at, std::string_view text);
  Statement& bind_blob(int at, std::span<const unsigned char> bytes);
  Statement& bind_null(int at);

  // true: a row is ready; false: the statement ran to its end.
  [[nodiscard]] std::expected<bool, Error> step();
  // Runs a statement that returns no rows.
  [[nodiscard]] std::expected<void, Error> run();
  // Makes the statement ready to run again; bindings are cleared too.
  void reset();

  [[nodiscard]] bool is_null(int col) const;
  [[nodiscard]] bool is_integer(int col) const;
  [[nodiscard]] bool is_text(int col) const;
  [[nodiscard]] bool is_blob(int col) const;
  [[nodiscard]] std::int64_t integer(int col) const;
  // Valid until the next step or reset.
  [[nodiscard]] std::string_view text(int col) const;
  [[nodiscard]] std::span<const unsigned char> blob(int col) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* s) const;
  };
  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}

  [[nodiscard]] sqlite3* get() const { return db_.get(); }
  [[nodiscard]] explicit operator bool() const { return db_ != nullptr; }

  [[nodiscard]] std::expected<Statement, Error> prepare(std::string_view sql);
  // Runs one or more statements that return no rows.
  [[nodiscard]] std::expected<void, Error> exec(const char* sql);
  // The single integer that a query returns (such as a PRAGMA).
  [[nodiscard]] std::expected<std::int64_t, Error> query_integer(std::string_view sql);

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// An Error for a failed SQLite call: the code that fits `rc`, then
// `what`, ": " and SQLite's own message for the connection.
[[nodiscard]] Error error_from(sqlite3* db, int rc, std::string_view what);

// Rolls back on destruction unless committed.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  [[nodiscard]] static std::expected<Transaction, Error> begin(Connection& conn, Kind kind);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  [[nodiscard]] std::expected<void, Error> commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace corvane::vector::vecdb::sql
