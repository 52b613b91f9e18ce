// A vector database in one file: entries (an id, a vector, a metadata text)
// with a nearest-neighbour index over them by cosine similarity, and named
// text values. The file is the vector database prefix followed by a SQLite
// image; committed changes survive a crash of the process or the machine,
// and a change is either whole in the file or absent. Opening an existing
// file writes nothing to it (but for rolling back the journal of a writer
// that was killed, which SQLite does on the first read), and a file that is
// not exactly one of ours (prefix, tables, settings) is refused, so a
// database from someone else's repository can be opened safely. Damaged
// links of the graph index are rebuilt from the vectors, not refused.
//
// Every call is synchronous and may wait for the disk or for another
// process's lock (up to five seconds): call it from the blocking pool, never
// from the event loop. One mutex per Database serialises its calls, so one
// Database may be shared between threads. Several Databases, in this
// process or others, may use one file; each notices the others' commits.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vector/vecdb/error.h"
#include "vector/vecdb/settings.h"

namespace corvane::vector::vecdb {

struct Entry {
  std::string id;             // not empty, at most kMaxIdBytes
  std::vector<float> vector;  // the database's dimension, finite, not all zero
  std::string metadata;       // kept byte for byte (the callers put JSON here)

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Hit {
  std::string id;
  float score;  // cosine similarity with the query, higher is nearer
  std::string metadata;
};

class Database {
 public:
  // Opens the file at `path`, or creates it when nothing is there. A new
  // file appears whole (it is built beside the path and then linked in), so
  // two processes creating one path end up sharing one file. The folder
  // must exist.
  [[nodiscard]] static std::expected<Database, Error> open_or_create(const std::filesystem::path& path,
                                                                     const Settings& settings);
  // Opens an existing file only.
  [[nodiscard]] static std::expected<Database, Error> open(const std::filesystem::path& path, const Settings& settings);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // The file's own dimension, which may differ from the one it was opened with.
  [[nodiscard]] std::size_t dimension() const;

  [[nodiscard]] std::expected<std::optional<std::string>, Error> get_named(std::string_view name);
  [[nodiscard]] std::expected<void, Error> set_named(std::string_view name, std::string_view value);

  // Stores every entry in one transaction, replacing entries with the same
  // id; when an id repeats in the batch, its last entry counts. Nothing is
  // stored when any entry is invalid or the batch would take the database
  // past its limit.
  [[nodiscard]] std::expected<void, Error> insert_batch(std::span<const Entry> entries);
  // true when an entry was removed.
  [[nodiscard]] std::expected<bool, Error> remove(std::string_view id);
  // Removes the entries of all `ids` in one transaction (unknown ids are
  // passed over) and returns how many went.
  [[nodiscard]] std::expected<std::size_t, Error> remove_batch(std::span<const std::string> ids);
  [[nodiscard]] std::expected<bool, Error> contains(std::string_view id);
  [[nodiscard]] std::expected<std::optional<Entry>, Error> get(std::string_view id);
  // Every id, in byte order.
  [[nodiscard]] std::expected<std::vector<std::string>, Error> list_ids();
  // true when the database holds no entries (named values do not count).
  [[nodiscard]] std::expected<bool, Error> is_empty();

  // The k entries nearest to `query` as the index finds them, nearest first
  // (a database of a few thousand entries is searched exactly). The first
  // search (and the first after another connection's commit) loads the
  // index from the file; a graph whose links are damaged is rebuilt from the
  // vectors then, logged and written back.
  [[nodiscard]] std::expected<std::vector<Hit>, Error> search(std::span<const float> query, std::size_t k);

  // Makes sure the file's contents are on the disk. Commits already are;
  // this is for a file about to be renamed into place.
  [[nodiscard]] std::expected<void, Error> flush();

 private:
  struct Impl;
  explicit Database(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::vector::vecdb
