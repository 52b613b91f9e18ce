/*
 * Runs a real Database against files in a temporary folder and judges it by what a later
 * connection, or the raw bytes, then show. Small helpers derive ids, vectors and metadata from an
 * integer, so a test can recompute the entry it stored instead of keeping it. The fixture holds
 * one path and one set of settings; tests build a file there, close it, and in the damage tests
 * change it through plain SQLite or byte patches before opening it again. Closing before changing
 * matters, since the damage must be met by a connection that has nothing loaded yet.
 */
#include "vector/vecdb/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "vector/vecdb/file_prefix.h"
#include "vector/vecdb/offset_vfs.h"
#include "vector/vecdb/sample_vectors.h"

namespace corvane::vector::vecdb {
namespace {

namespace fs = std::filesystem;

std::string code_of(const Error& e) { return std::string(code_name(e.code)); }

// Binary mode keeps the bytes as they are on the disk. A file that can't be opened gives an empty
// string, so a comparison with known contents fails rather than throws.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content and keeps the same file. The stream closes on return, so the bytes
// are there before the caller opens the path.
void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Changes a file behind the database's back, through the same file layer
// but without any of its checks.
void raw_sql(const fs::path& p, const std::string& sql) {
  // The offset file layer lets SQLite see the image that follows the prefix. One call may carry
  // several statements; the first that fails ends the run and fills err. That failure is an EXPECT
  // and not an ASSERT, so the message is freed and the connection closed either way.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE, offset_vfs_name()), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// Takes the first vector of a generator seeded with 1000 + i, so the same i and dimension give the
// same vector again. The tests rely on this: vec(7) is the vector stored under id-7, and vec(900),
// from seed 1900, stands for one that no numbered entry of theirs has.
std::vector<float> vec(int i, std::size_t dim = 8) {
  return sample::Vectors(dim, 4, 1000 + static_cast<unsigned>(i)).next();
}

// entry(7) has the id "id-7", the vector vec(7) and the metadata {"n":7}.
Entry entry(int i, std::size_t dim = 8) {
  return Entry{"id-" + std::to_string(i), vec(i, dim), R"({"n":)" + std::to_string(i) + "}"};
}

// The range is half open: entries(4, 6) gives id-4 and id-5, and a following entries(6, 8) would
// not overlap it.
std::vector<Entry> entries(int from, int to, std::size_t dim = 8) {
  std::vector<Entry> out;
  for (int i = from; i < to; ++i) out.push_back(entry(i, dim));
  return out;
}

// GoogleTest makes a new fixture, and so a new folder, for each test; the path starts out with no
// file. A test that wants other settings changes settings_ before it calls open(), which reads
// them at that moment.
class DatabaseTest : public testing::Test {
 protected:
  // Creates the file when it is absent. Tests that need an existing file to be found call
  // Database::open directly, so that a lost file shows as an error and not as a new empty
  // database.
  std::expected<Database, Error> open() { return Database::open_or_create(path_, settings_); }

  // A fresh file as make_file() leaves it, then changed by `sql`.
  void make_damaged_file(const std::string& sql) {
    // Without the removal make_file() would open what the previous case damaged. Its connection is
    // closed when it returns, so the SQL runs on a file that no Database holds open.
    fs::remove(path_);
    make_file();
    raw_sql(path_, sql);
  }

  // A file with a few entries and a named value, closed again.
  void make_file(int n = 20) {
    // The default of 20 entries is counted on elsewhere: the rebuild message is expected to name
    // 20 vectors. db goes out of scope at the end, which closes the file for the caller.
    auto db = open();
    ASSERT_TRUE(db) << db.error().to_string();
    ASSERT_TRUE(db->insert_batch(entries(0, n)));
    ASSERT_TRUE(db->set_named("corvane.vector", R"({"schema":2})"));
  }

  // Must stay above path_: members are initialised in the order of declaration, and path_ is
  // computed from dir_.
  test::TempDir dir_;
  fs::path path_ = dir_ / "vectors.db";
  Settings settings_{.dimension = 8};
};

TEST_F(DatabaseTest, RoundTripThroughReopen) {
  const auto stored = entries(0, 50);
  {
    // The inner scope closes this connection, so what is checked below can only have come from the
    // file.
    auto db = open();
    ASSERT_TRUE(db) << db.error().to_string();
    EXPECT_TRUE(*db->is_empty());
    EXPECT_EQ(*db->get_named("corvane.vector"), std::nullopt);
    ASSERT_TRUE(db->insert_batch(stored));
    ASSERT_TRUE(db->set_named("corvane.vector", "first"));
    // The second write to the same name replaces "first". The non-ASCII text shows that values
    // come back byte for byte.
    ASSERT_TRUE(db->set_named("corvane.vector", R"({"schema":2,"text":"é — ✓"})"));
    ASSERT_TRUE(db->set_named("other", ""));
  }
  auto db = Database::open(path_, settings_);
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_EQ(db->dimension(), 8u);
  EXPECT_FALSE(*db->is_empty());
  EXPECT_EQ(*db->get_named("corvane.vector"), R"({"schema":2,"text":"é — ✓"})");
  // A name stored with an empty value is not the same as an unknown name, which gives nullopt as
  // above.
  EXPECT_EQ(*db->get_named("other"), "");
  for (const auto& e : stored) EXPECT_EQ(*db->get(e.id), e);
  EXPECT_EQ(*db->get("id-50"), std::nullopt);
  auto ids = *db->list_ids();
  std::vector<std::string> want;
  for (const auto& e : stored) want.push_back(e.id);
  // Byte order is not number order: id-10 comes before id-2, so the expected list has to be sorted
  // as strings.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);

  const auto hits = db->search(stored[7].vector, 3);
  ASSERT_TRUE(hits) << hits.error().to_string();
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ((*hits)[0].id, "id-7");
  EXPECT_EQ((*hits)[0].metadata, R"({"n":7})");
  // A vector's cosine similarity with itself is 1; the tolerance leaves room for float rounding.
  EXPECT_NEAR((*hits)[0].score, 1.0f, 1e-5);
}

TEST_F(DatabaseTest, UpsertsAndRemovals) {
  auto db = open();
  ASSERT_TRUE(db) << db.error().to_string();
  ASSERT_TRUE(db->insert_batch(entries(0, 30)));

  // Same vector with new metadata, a new vector, and an id given twice.
  Entry relabelled = entry(3);
  relabelled.metadata = "relabelled";
  Entry moved = entry(4);
  moved.vector = vec(900);
  Entry twice_first = entry(5);
  twice_first.metadata = "first";
  Entry twice_last = entry(5);
  twice_last.vector = vec(901);
  twice_last.metadata = "last";
  // Five entries but four ids, as id-5 comes twice. Only id-30 is new, so the 30 stored entries
  // become 31.
  ASSERT_TRUE(db->insert_batch(std::vector{relabelled, moved, twice_first, entry(30), twice_last}));
  EXPECT_EQ(*db->get("id-3"), relabelled);
  EXPECT_EQ(*db->get("id-4"), moved);
  EXPECT_EQ(*db->get("id-5"), twice_last);
  EXPECT_EQ(db->list_ids()->size(), 31u);

  auto top = [&](const std::vector<float>& q) { return (*db->search(q, 1))[0].id; };
  // Each query is the exact new vector of the entry expected on top, so an index that still held
  // the old vector would give another id.
  EXPECT_EQ(top(vec(900)), "id-4");
  EXPECT_EQ(top(vec(901)), "id-5");

  EXPECT_TRUE(*db->remove("id-4"));
  EXPECT_FALSE(*db->remove("id-4"));
  EXPECT_FALSE(*db->remove("never"));
  EXPECT_EQ(*db->get("id-4"), std::nullopt);
  // Asks for as many hits as there are entries left (31 - 1), so a removed node still in the index
  // could not hide behind nearer ones.
  const auto near_moved = db->search(vec(900), 30);
  ASSERT_TRUE(near_moved);
  EXPECT_EQ(near_moved->size(), 30u);
  for (const auto& h : *near_moved) EXPECT_NE(h.id, "id-4");

  // The file says the same after a reopen, graph included.
  auto again = Database::open(path_, settings_);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->list_ids()->size(), 30u);
  const auto hits = again->search(vec(901), 30);
  ASSERT_TRUE(hits) << hits.error().to_string();
  EXPECT_EQ(hits->size(), 30u);
  EXPECT_EQ((*hits)[0].id, "id-5");
  EXPECT_EQ((*hits)[0].metadata, "last");

  // A batch: known ids go, an unknown one and a repeat are passed over.
  const std::vector<std::string> batch{"id-6", "id-7", "never", "id-6", "id-8"};
  // id-6, id-7 and id-8 go and count once each: 30 - 3 leaves 27. The same batch then removes
  // nothing and still succeeds.
  EXPECT_EQ(*again->remove_batch(batch), 3u);
  EXPECT_FALSE(*again->contains("id-7"));
  EXPECT_TRUE(*again->contains("id-9"));
  EXPECT_EQ(*again->remove_batch(batch), 0u);
  {
    auto reader = Database::open(path_, settings_);  // the graph as the file keeps it
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->list_ids()->size(), 27u);
    // The query is the vector of the removed id-7, which would come first if its node were still
    // linked, and k covers all 27 entries.
    const auto near_removed = reader->search(vec(7), 27);
    ASSERT_TRUE(near_removed);
    EXPECT_EQ(near_removed->size(), 27u);
    for (const auto& h : *near_removed) EXPECT_NE(h.id, "id-7");
  }

  std::vector<std::string> rest;
  for (int i = 0; i <= 30; ++i) rest.push_back("id-" + std::to_string(i));
  // The list names 31 ids, id-0 to id-30; id-4, id-6, id-7 and id-8 are gone already, which leaves
  // the 27 counted here.
  EXPECT_EQ(*again->remove_batch(rest), 27u);
  EXPECT_TRUE(*again->is_empty());
  EXPECT_TRUE(again->search(vec(1), 5)->empty());
  // An index that was emptied has lost its entry point as well, so the next insert has to start a
  // graph afresh.
  ASSERT_TRUE(again->insert_batch(entries(40, 42)));
  EXPECT_EQ((*again->search(vec(41), 1))[0].id, "id-41");
}

TEST_F(DatabaseTest, SearchAgreesWithBruteForce) {
  settings_.dimension = 48;
  auto db = open();
  ASSERT_TRUE(db) << db.error().to_string();
  // One generator gives both the data and the queries. A query is a further draw, not a stored
  // vector, so there is no trivial hit with a score of 1.
  sample::Vectors gen(48, 12, 5);
  std::vector<std::vector<float>> data;
  // A small store is searched exactly, a larger one through the graph.
  const struct {
    std::size_t size;
    double agreement;
  } stages[] = {{1000, 1.0}, {4500, 0.95}};
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.size);
    std::vector<Entry> batch;
    // The data carries over between stages: the second adds 3500 vectors to the first 1000.
    // Batches are sent at 500 entries only, so the stage sizes must be multiples of 500, or the
    // last few vectors would be in data but not in the database.
    while (data.size() < stage.size) {
      data.push_back(gen.next());
      // The id is the vector's position in data, which lets the hits be compared with the
      // brute-force indices and their scores recomputed.
      batch.push_back(Entry{std::to_string(data.size() - 1), data.back(), ""});
      if (batch.size() == 500) {
        ASSERT_TRUE(db->insert_batch(batch));
        batch.clear();
      }
    }
    // From a fresh connection, so the graph comes from the file.
    auto reader = Database::open(path_, settings_);
    ASSERT_TRUE(reader) << reader.error().to_string();
    std::size_t agree = 0;
    for (int q = 0; q < 100; ++q) {
      const auto query = gen.next();
      std::set<std::string> truth;
      for (const auto i : sample::brute_force(data, query, 10)) truth.insert(std::to_string(i));
      const auto hits = reader->search(query, 10);
      ASSERT_TRUE(hits) << hits.error().to_string();
      ASSERT_EQ(hits->size(), 10u);
      for (std::size_t i = 0; i < hits->size(); ++i) {
        const auto& h = (*hits)[i];
        agree += truth.count(h.id);
        EXPECT_NEAR(h.score, sample::cosine(data[std::stoul(h.id)], query), 1e-4);
        if (i > 0) {
          EXPECT_GE((*hits)[i - 1].score, h.score);
        }
      }
    }
    // 100 queries with 10 hits each make 1000 possible matches. A share of 0.95 therefore allows
    // the graph search 50 misses in total, while the small store may have none.
    EXPECT_GE(static_cast<double>(agree) / 1000.0, stage.agreement);
  }
}

TEST_F(DatabaseTest, InvalidEntriesRefuseTheWholeBatch) {
  auto db = open();
  ASSERT_TRUE(db) << db.error().to_string();
  struct Case {
    const char* name;
    Entry bad;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The id and metadata are valid, so only the vector can be the reason for a refusal.
  auto with_vector = [](std::vector<float> v) { return Entry{"x", std::move(v), ""}; };
  const Case cases[] = {
      {"too few values", with_vector({1, 2, 3})},
      {"too many values", with_vector(std::vector<float>(9, 1.0f))},
      {"not a number", with_vector({1, 2, 3, nan, 5, 6, 7, 8})},
      {"infinite", with_vector({1, 2, 3, 4, 5, 6, 7, -inf})},
      {"all zero", with_vector(std::vector<float>(8, 0.0f))},
      {"empty id", Entry{"", vec(1), ""}},
      {"id too long", Entry{std::string(kMaxIdBytes + 1, 'a'), vec(1), ""}},
      {"metadata too large", Entry{"x", vec(1), std::string(kMaxMetadataBytes + 1, ' ')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad entry stands between two good ones: storing entries one by one without a rollback
    // would leave id-1 behind, and the check for an empty database would fail.
    const auto r = db->insert_batch(std::vector{entry(1), c.bad, entry(2)});
    ASSERT_FALSE(r);
    EXPECT_EQ(code_of(r.error()), "Invalid") << r.error().to_string();
    EXPECT_TRUE(*db->is_empty());
  }
  EXPECT_EQ(code_of(db->set_named("", "v").error()), "Invalid");
  EXPECT_EQ(code_of(db->set_named("n", std::string(kMaxNamedValueBytes + 1, 'v')).error()), "Invalid");
  // A batch with no entries is a success, not an invalid call.
  EXPECT_TRUE(db->insert_batch({}));
}

TEST_F(DatabaseTest, LimitOnEntries) {
  settings_.max_elements = 5;
  auto db = open();
  ASSERT_TRUE(db) << db.error().to_string();
  ASSERT_TRUE(db->insert_batch(entries(0, 4)));
  // Four stored and two new make six, over the limit of five. One of the two would still fit, but
  // neither may be stored.
  const auto over = db->insert_batch(entries(4, 6));
  ASSERT_FALSE(over);
  EXPECT_EQ(code_of(over.error()), "Full");
  EXPECT_EQ(db->list_ids()->size(), 4u);
  // Replacing does not count; filling up to the limit is fine.
  ASSERT_TRUE(db->insert_batch(entries(0, 5)));
  EXPECT_EQ(db->list_ids()->size(), 5u);

  // A connection with a lower limit refuses the file's index.
  settings_.max_elements = 3;
  auto low = open();
  // Opening succeeds although the file holds five entries and this connection allows three; the
  // limit is met only when the entries are needed, by a search or a listing.
  ASSERT_TRUE(low) << low.error().to_string();
  EXPECT_EQ(code_of(low->search(vec(0), 1).error()), "Full");
  EXPECT_EQ(code_of(low->list_ids().error()), "Full");
}

TEST_F(DatabaseTest, SearchArguments) {
  auto db = open();
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_TRUE(db->search(vec(1), 10)->empty());
  ASSERT_TRUE(db->insert_batch(entries(0, 3)));
  // A k above the number of entries gives all of them rather than an error, and k = 0 gives an
  // empty success.
  EXPECT_EQ(db->search(vec(1), 10)->size(), 3u);
  EXPECT_TRUE(db->search(vec(1), 0)->empty());
  EXPECT_EQ(code_of(db->search(std::vector<float>(7, 1.0f), 1).error()), "Invalid");
  // An all-zero vector has no direction, so its cosine similarity with anything is undefined.
  EXPECT_EQ(code_of(db->search(std::vector<float>(8, 0.0f), 1).error()), "Invalid");
  EXPECT_EQ(code_of(db->search(vec(1), kMaxBreadth + 1).error()), "Invalid");
}

TEST_F(DatabaseTest, BadSettingsAreRefused) {
  struct Case {
    const char* name;
    Settings s;
  };
  const Case cases[] = {
      {"dimension 0", Settings{.dimension = 0}},
      {"dimension too large", Settings{.dimension = kMaxDimension + 1}},
      {"m 1", Settings{.dimension = 8, .m = 1}},
      {"m0 below m", Settings{.dimension = 8, .m = 16, .m0 = 8}},
      {"ef_search 0", Settings{.dimension = 8, .ef_search = 0}},
      {"max_elements 0", Settings{.dimension = 8, .max_elements = 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto db = Database::open_or_create(path_, c.s);
    ASSERT_FALSE(db);
    EXPECT_EQ(code_of(db.error()), "Invalid");
    // The settings must be checked before anything is created: a refused call may not leave a file
    // behind, which would also be in the way of the next case.
    EXPECT_FALSE(fs::exists(path_));
  }
}

TEST_F(DatabaseTest, DamagedPrefixIsRefusedAndLeftAlone) {
  make_file();
  const std::string good = read_bytes(path_);
  struct Case {
    const char* name;
    std::string bytes;
    const char* code;
  };
  auto patched = [&](std::size_t at, char v) {
    std::string b = good;
    b[at] = v;
    return b;
  };
  // Codes depend on how far the reading gets. Without the right magic the file is NotADatabase,
  // even when it is a valid SQLite image; with it, damage further on is Corrupt. Offsets from
  // kPrefixBytes count into the SQLite header: byte 1 is part of its fixed header string, and byte
  // 18 is the write version, where 2 means write-ahead logging.
  const Case cases[] = {
      {"empty file", "", "NotADatabase"},
      {"eight bytes", good.substr(0, 8), "NotADatabase"},
      {"magic changed", patched(0, 'R'), "NotADatabase"},
      {"prefix only", good.substr(0, kPrefixBytes), "Corrupt"},
      {"newer version", patched(12, 9), "Newer"},
      {"padding touched", patched(100, 'x'), "Corrupt"},
      {"plain SQLite image", good.substr(kPrefixBytes), "NotADatabase"},
      {"image damaged", patched(kPrefixBytes + 1, 'x'), "Corrupt"},
      {"image set to write-ahead logging", patched(kPrefixBytes + 18, 2), "Corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path_, c.bytes);
    const auto db = open();
    ASSERT_FALSE(db);
    EXPECT_EQ(code_of(db.error()), c.code) << db.error().to_string();
    // Comparing all bytes shows that a refused file was neither repaired nor overwritten, even
    // when it was empty.
    EXPECT_EQ(read_bytes(path_), c.bytes);
  }
}

TEST_F(DatabaseTest, ForeignSchemaIsRefused) {
  struct Case {
    const char* name;
    const char* sql;
  };
  const Case cases[] = {
      {"a trigger", "CREATE TRIGGER t AFTER INSERT ON entries BEGIN DELETE FROM named; END"},
      {"a view", "CREATE VIEW v AS SELECT id FROM entries"},
      {"another table", "CREATE TABLE extra (x)"},
      {"another index", "CREATE INDEX i ON entries (metadata)"},
      {"a column less", "ALTER TABLE entries DROP COLUMN metadata"},
      {"a column more", "ALTER TABLE named ADD COLUMN extra TEXT"},
      {"another application", "PRAGMA application_id = 7"},
      {"another table version", "PRAGMA user_version = 2"},
      {"dimension 0", "UPDATE settings SET dimension = 0"},
      {"another distance", "UPDATE settings SET metric = 'l2'"},
      {"no settings", "DELETE FROM settings"},
      {"no graph state", "DELETE FROM graph_state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_damaged_file(c.sql);
    const auto db = open();
    ASSERT_FALSE(db);
    // The exact code is left open, but Io would mean that the file could not be read, not that its
    // contents were refused.
    EXPECT_NE(code_of(db.error()), "Io") << db.error().to_string();
  }
}

// 1.0f is 00 00 80 3f little-endian; a quiet NaN is 00 00 c0 7f.
const std::string kOnes7 = "0000803f0000803f0000803f0000803f0000803f0000803f0000803f";

TEST_F(DatabaseTest, DamagedVectorsAreRefusedWhenLoaded) {
  // The first case puts 4 bytes before the 28 of kOnes7. That gives 32 bytes, the right length for
  // 8 floats, so only a check of the values can find the NaN. The second has 4 bytes and fails on
  // length.
  const std::pair<const char*, std::string> cases[] = {
      {"a vector not finite", "UPDATE entries SET vector = x'0000c07f" + kOnes7 + "' WHERE node = 3"},
      {"a vector cut short", "UPDATE entries SET vector = x'0000803f' WHERE node = 3"},
  };
  for (const auto& [name, sql] : cases) {
    SCOPED_TRACE(name);
    make_damaged_file(sql);
    auto db = open();
    ASSERT_TRUE(db) << db.error().to_string();  // rows are read when the index is needed
    const auto hits = db->search(vec(1), 3);
    ASSERT_FALSE(hits);
    EXPECT_EQ(code_of(hits.error()), "Corrupt") << hits.error().to_string();
    // An insert needs the index too, so it must refuse as the search does and not build on vectors
    // it could not load.
    EXPECT_EQ(code_of(db->insert_batch(entries(100, 101)).error()), "Corrupt");
  }
  // Reading one entry checks its vector as well.
  make_damaged_file("UPDATE entries SET vector = x'0000c07f" + kOnes7 + "' WHERE id = 'id-3'");
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(code_of(db->get("id-3").error()), "Corrupt");
  // A lookup by id checks just the row it reads: the damage to id-3 does not stop id-4 from being
  // served.
  EXPECT_TRUE(*db->get("id-4"));
}

// Flips one bit of a node's stored links, as a bad sector or a stray write
// would.
void flip_link_bit(const fs::path& p, std::int64_t node, std::size_t byte, int bit) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE, offset_vfs_name()), SQLITE_OK);
  sqlite3_stmt* read = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT links FROM graph WHERE node = ?", -1, &read, nullptr), SQLITE_OK);
  sqlite3_bind_int64(read, 1, node);
  ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
  const auto* data = static_cast<const char*>(sqlite3_column_blob(read, 0));
  // The blob belongs to the statement and is gone once that is finalized, so the bytes are copied
  // first.
  std::string links(data, data + sqlite3_column_bytes(read, 0));
  sqlite3_finalize(read);
  ASSERT_LT(byte, links.size());
  // XOR changes one bit and keeps the length, so the damage can't be noticed from the size of the
  // row.
  links[byte] = static_cast<char>(links[byte] ^ (1 << bit));
  sqlite3_stmt* write = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE graph SET links = ? WHERE node = ?", -1, &write, nullptr), SQLITE_OK);
  sqlite3_bind_blob(write, 1, links.data(), static_cast<int>(links.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(write, 2, node);
  EXPECT_EQ(sqlite3_step(write), SQLITE_DONE);
  sqlite3_finalize(write);
  sqlite3_close(db);
}

TEST_F(DatabaseTest, DamagedGraphIsRebuiltFromTheVectors) {
  make_file();
  std::vector<Hit> clean;
  {
    auto db = open();
    ASSERT_TRUE(db);
    // The hits of an undamaged file are the reference. make_file() stores the same entries each
    // time, so a rebuilt graph must find the same ids.
    clean = *db->search(vec(1), 5);
  }
  // New rows start with four FF bytes, then a 4-byte count and 4-byte links. Bit 3 of byte 1 thus
  // turns an FF of the mark into F7; bit 6 of byte 9 adds 16384 to the first link, far past the 20
  // nodes. The hex rows without the mark use 8-byte links: x'0100' is too short for a count, and
  // the longer one says one link, to node 0x63 = 99, which doesn't exist.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a bit of a link count", [&] { flip_link_bit(path_, 1, 1, 3); }},
      {"a bit of a link", [&] { flip_link_bit(path_, 2, 9, 6); }},
      {"links cut short", [&] { raw_sql(path_, "UPDATE graph SET links = x'0100' WHERE node = 1"); }},
      {"link to a missing node",
       [&] { raw_sql(path_, "UPDATE graph SET links = x'010000006300000000000000' WHERE node = 1"); }},
      {"a graph row missing", [&] { raw_sql(path_, "DELETE FROM graph WHERE node = 2"); }},
      {"a graph row too many", [&] { raw_sql(path_, "INSERT INTO graph VALUES (99, x'00000000')"); }},
      {"no entry point", [&] { raw_sql(path_, "UPDATE graph_state SET entry = NULL"); }},
      {"an entry without a graph row",
       [&] { raw_sql(path_, "INSERT INTO entries VALUES (50, 'new', x'0000803f" + kOnes7 + "', '')"); }},
  };
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    fs::remove(path_);
    make_file();
    damage();
    // This case adds a vector, so the rebuild counts 21 and the new entry may rank among the hits;
    // comparing with the clean result would not hold. The string_view makes this a comparison of
    // text and not of pointers.
    const bool extra = std::string_view(name) == "an entry without a graph row";
    {
      test::LogCapture log("corvane::vector::vecdb=warn");
      auto db = open();
      ASSERT_TRUE(db) << db.error().to_string();
      const auto hits = db->search(vec(1), 5);
      ASSERT_TRUE(hits) << hits.error().to_string();
      if (!extra) {
        EXPECT_EQ(hits->size(), clean.size());
        for (std::size_t i = 0; i < std::min(hits->size(), clean.size()); ++i) EXPECT_EQ((*hits)[i].id, clean[i].id);
      }
      // Exactly one warning: the graph is rebuilt once, at the first search, and not at the
      // opening.
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_NE(log.lines()[0].find("was damaged"), std::string::npos) << log.lines()[0];
      EXPECT_NE(log.lines()[0].find(extra ? "rebuilt it from its 21 vectors" : "rebuilt it from its 20 vectors"),
                std::string::npos)
          << log.lines()[0];
      EXPECT_TRUE(db->insert_batch(entries(100, 101)));
    }
    // Written back whole: a new connection loads it without a rebuild.
    test::LogCapture log("corvane::vector::vecdb=warn");
    auto db = Database::open(path_, settings_);
    ASSERT_TRUE(db);
    const auto hits = db->search(vec(100), 1);
    ASSERT_TRUE(hits) << hits.error().to_string();
    EXPECT_EQ(hits->at(0).id, "id-100");
    EXPECT_TRUE(db->insert_batch(entries(101, 102)));
    // The text after << is evaluated only when the expectation fails, so lines()[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
  }
}

TEST_F(DatabaseTest, OpeningWritesNothing) {
  make_file(200);
  // An old time stamp, so that any write, even of the same bytes, shows.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), old, 0), 0);
  auto stamp = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(path_.c_str(), &st), 0);
    // Size and time show a write in place; the inode number shows a file that was replaced by
    // another of the same name.
    return std::tuple(st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ino);
  };
  const auto before = stamp();
  const std::string bytes = read_bytes(path_);
  {
    auto db = Database::open(path_, settings_);
    ASSERT_TRUE(db) << db.error().to_string();
    EXPECT_TRUE(db->get_named("corvane.vector"));
    EXPECT_EQ(db->list_ids()->size(), 200u);
    EXPECT_FALSE(*db->is_empty());
    EXPECT_TRUE(*db->get("id-3"));
    EXPECT_EQ(db->search(vec(3), 5)->size(), 5u);
    EXPECT_TRUE(db->flush());
    auto second = Database::open_or_create(path_, settings_);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(second->search(vec(4), 5)->size(), 5u);
  }
  // Compared after both connections are closed, so a write made on closing would show as well.
  EXPECT_EQ(stamp(), before);
  EXPECT_EQ(read_bytes(path_), bytes);
  EXPECT_FALSE(fs::exists(path_.native() + "-journal"));

  // What `xxd -l 9` shows of the file: the magic.
  EXPECT_EQ(bytes.substr(0, 9), std::string("\x72\x65\x64\x62\x1A\x0A\xA9\x0D\x0A", 9));
}

TEST_F(DatabaseTest, CreationLeavesOnlyTheFile) {
  EXPECT_EQ(code_of(Database::open(path_, settings_).error()), "Io");
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(code_of(Database::open_or_create(dir_ / "missing" / "v.db", settings_).error()), "Io");

  // Threads racing to create one file all end up in the same one.
  std::vector<std::expected<Database, Error>> dbs;
  // A Database can't be default-constructed, so each slot starts with a placeholder error. The
  // vector has its full size before the threads start; each then writes to its own slot and
  // nothing is moved under it.
  for (int i = 0; i < 8; ++i) dbs.emplace_back(std::unexpected(Error{Error::Code::Engine, "not run", {}}));
  {
    std::vector<std::jthread> threads;
    // i is captured by value, as the loop goes on while the thread runs. The jthreads join when
    // the vector is destroyed at the end of the block, so the results are complete before they are
    // read.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { dbs[static_cast<std::size_t>(i)] = open(); });
  }
  for (auto& db : dbs) ASSERT_TRUE(db) << db.error().to_string();
  ASSERT_TRUE(dbs[0]->insert_batch(entries(0, 5)));
  // Entries written through one connection appear in the other seven only if the race ended with
  // one shared file.
  for (auto& db : dbs) EXPECT_EQ(db->list_ids()->size(), 5u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  // The folder is listed in full, so a file left over from building the database beside the path
  // would show here.
  EXPECT_EQ(names, std::vector<std::string>{"vectors.db"});
}

TEST_F(DatabaseTest, ConnectionsSeeEachOthersCommits) {
  auto a = open();
  auto b = open();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->insert_batch(entries(0, 10)));
  EXPECT_EQ((*b->search(vec(7), 1))[0].id, "id-7");  // b loads the index
  ASSERT_TRUE(a->insert_batch(entries(10, 20)));
  EXPECT_EQ((*b->search(vec(17), 1))[0].id, "id-17");  // and loads it again
  ASSERT_TRUE(*b->remove("id-17"));
  ASSERT_TRUE(b->insert_batch(entries(20, 21)));
  // b removed id-17 and added id-20, so there are again 20 entries. The query is the removed
  // vector and k covers them all: a would return id-17 if it still searched the index from before
  // b's commits.
  const auto near_removed = a->search(vec(17), 20);
  ASSERT_TRUE(near_removed);
  EXPECT_EQ(near_removed->size(), 20u);
  for (const auto& h : *near_removed) EXPECT_NE(h.id, "id-17");
  EXPECT_EQ((*a->search(vec(20), 1))[0].id, "id-20");
  ASSERT_TRUE(a->insert_batch(entries(21, 22)));  // a writes on top of b's changes
  auto c = Database::open(path_, settings_);
  ASSERT_TRUE(c);
  // Twenty entries and a's id-21 make 21, so a's last write has kept b's changes.
  EXPECT_EQ(c->search(vec(1), 50)->size(), 21u);
}

TEST_F(DatabaseTest, AnExistingFileKeepsItsSettings) {
  make_file();
  Settings other{.dimension = 1, .m = 4, .m0 = 4};
  auto db = Database::open_or_create(path_, other);
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_EQ(db->dimension(), 8u);
  ASSERT_TRUE(db->insert_batch(entries(20, 40)));
  EXPECT_EQ((*db->search(vec(30), 1))[0].id, "id-30");
  // A single value fits the dimension passed to open_or_create, but the file's own dimension of 8
  // decides.
  EXPECT_EQ(code_of(db->insert_batch(std::vector{Entry{"one", {1.0f}, ""}}).error()), "Invalid");
}

// New files take large pages; files made with small ones, as earlier
// versions made them, serve as before: searched through their graph, written
// and read again.
TEST_F(DatabaseTest, FilesWithSmallPagesStillServe) {
  make_file(4200);  // above the size searched exactly
  std::vector<Hit> before;
  {
    auto db = open();
    ASSERT_TRUE(db);
    before = *db->search(vec(7), 10);
  }
  auto page_size = [&] {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY, offset_vfs_name()), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, "PRAGMA page_size", -1, &stmt, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const auto size = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return size;
  };
  EXPECT_EQ(page_size(), 65536);
  // On an existing database a new page size takes effect only when VACUUM rewrites the image, so
  // both statements are needed, in this order.
  raw_sql(path_, "PRAGMA page_size = 4096; VACUUM;");
  ASSERT_EQ(page_size(), 4096);

  auto db = open();
  ASSERT_TRUE(db) << db.error().to_string();
  const auto hits = db->search(vec(7), 10);
  ASSERT_TRUE(hits) << hits.error().to_string();
  ASSERT_EQ(hits->size(), before.size());
  // The rewrite moves rows to other pages but does not change the stored links, so the graph
  // search must give the same ids in the same order.
  for (std::size_t i = 0; i < hits->size(); ++i) EXPECT_EQ((*hits)[i].id, before[i].id);
  ASSERT_TRUE(db->insert_batch(entries(5000, 5001)));
  // This checks only that the call succeeded, not that an entry went; the contains() below shows
  // that.
  ASSERT_TRUE(db->remove("id-3"));
  auto again = Database::open(path_, settings_);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again->search(vec(5000), 1))[0].id, "id-5000");
  EXPECT_FALSE(*again->contains("id-3"));
  EXPECT_EQ(page_size(), 4096);
}

// Graph rows as earlier versions wrote them (every number as i64) load as
// they are, with no rebuild, and are rewritten narrow as they change.
TEST_F(DatabaseTest, WideGraphRowsLoadAsTheyAre) {
  // Large enough that the search follows the links. In a small file, searched exactly, links that
  // were misread could go unnoticed in the hits.
  make_file(4200);
  std::vector<Hit> before;
  {
    auto db = open();
    ASSERT_TRUE(db);
    before = *db->search(vec(9), 10);
  }
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE, offset_vfs_name()), SQLITE_OK);
  auto widths = [&] {
    std::map<std::size_t, int> out;  // rows by width: 1 narrow (they start with the mark), 0 wide
    sqlite3_stmt* read = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, "SELECT links FROM graph", -1, &read, nullptr), SQLITE_OK);
    while (sqlite3_step(read) == SQLITE_ROW) {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(read, 0));
      // The comparison gives 0 or 1, which is used as the map key. A width that no row has is
      // missing from the map, so {{1, 4200}} also says that there are no wide rows.
      ++out[p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF];
    }
    sqlite3_finalize(read);
    return out;
  };
  ASSERT_EQ(widths(), (std::map<std::size_t, int>{{1, 4200}}));
  // One transaction around the loop, so that 4200 updates are one commit and not one each.
  ASSERT_EQ(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* write = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT node, links FROM graph", -1, &read, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_prepare_v2(raw, "UPDATE graph SET links = ? WHERE node = ?", -1, &write, nullptr), SQLITE_OK);
  while (sqlite3_step(read) == SQLITE_ROW) {
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(read, 1));
    const std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(read, 1));
    std::string wide;
    // Starts behind the 4-byte mark, which wide rows don't have. What follows is a run of lists,
    // each a count and that many links; counts stay 4 bytes and links grow from 4 to 8. A row with
    // one list of two links goes from 4 + 4 + 8 = 16 bytes to 4 + 16 = 20.
    for (std::size_t at = 4; at < n;) {
      std::uint32_t count;
      // Copied with memcpy because a blob's address need not be aligned for a 32-bit read.
      std::memcpy(&count, p + at, 4);
      wide.append(reinterpret_cast<const char*>(p + at), 4);
      at += 4;
      for (std::uint32_t i = 0; i < count; ++i, at += 4) {
        std::uint32_t key;
        std::memcpy(&key, p + at, 4);
        const std::int64_t key64 = key;
        wide.append(reinterpret_cast<const char*>(&key64), 8);
      }
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy, as wide is destroyed at the end of each
    // pass.
    sqlite3_bind_blob(write, 1, wide.data(), static_cast<int>(wide.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(write, 2, sqlite3_column_int64(read, 0));
    ASSERT_EQ(sqlite3_step(write), SQLITE_DONE);
    sqlite3_reset(write);
  }
  sqlite3_finalize(read);
  sqlite3_finalize(write);
  ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(widths(), (std::map<std::size_t, int>{{0, 4200}}));

  {
    test::LogCapture log("corvane::vector::vecdb=warn");
    auto db = open();
    ASSERT_TRUE(db);
    const auto hits = db->search(vec(9), 10);
    ASSERT_TRUE(hits) << hits.error().to_string();
    ASSERT_EQ(hits->size(), before.size());
    for (std::size_t i = 0; i < hits->size(); ++i) EXPECT_EQ((*hits)[i].id, before[i].id);
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];  // no rebuild
    ASSERT_TRUE(db->insert_batch(entries(5000, 5001)));
  }
  // raw has stayed open, but its statements are finalized and its transaction is committed, so it
  // did not block the insert and now reads the new state.
  const auto after = widths();
  EXPECT_GT(after.at(1), 0);  // the rows the insert changed, now narrow
  EXPECT_GT(after.at(0), 0);  // the others as they were
  sqlite3_close(raw);
}

}  // namespace
}  // namespace corvane::vector::vecdb
