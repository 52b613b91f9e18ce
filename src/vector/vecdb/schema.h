// The tables of a vector database and the check that an opened file holds
// exactly them: a file that adds a trigger, a view, an index or a column, or
// lacks one, is not one of ours and is refused before anything reads its
// rows. Called with the owning Database's lock held.
#pragma once

#include <cstddef>
#include <expected>

#include "vector/vecdb/error.h"
#include "vector/vecdb/sql.h"

namespace corvane::vector::vecdb {

// What a file fixed when it was created; later openers follow the file.
struct StoredSettings {
  std::size_t dimension = 0;
  std::size_t m = 0;
  std::size_t m0 = 0;
  std::size_t ef_construction = 0;
};

// Creates the tables and their single rows in an empty database.
[[nodiscard]] std::expected<void, Error> create_schema(sql::Connection& conn, const StoredSettings& settings);

// Checks the schema, the header marks and the single rows, and returns the
// file's settings. Runs inside the caller's read transaction.
[[nodiscard]] std::expected<StoredSettings, Error> check_schema(sql::Connection& conn);

}  // namespace corvane::vector::vecdb
