/*
 * Runs indexing end to end against real database files in a temporary directory, with a fake
 * embeddings endpoint that counts its requests and can be told to fail. Index calls go through a
 * helper that takes the database's lock first, and a second helper turns the result into a short
 * string such as "Indexed 3". Rows and the record are then read back through connections of their
 * own, so the checks see what reached the file and not what the store remembers.
 */
#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/test_runtime.h"
#include "testing/pdf_fixture.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "vector/classify.h"
#include "vector/ids.h"
#include "vector/store.h"
#include "vector/vecdb/database.h"
#include "vector/vector_test_support.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;
using corvane::test::write_file;
using test::Fault;

// The fake endpoint, the store's spec and the direct database connections all have to agree on
// this size; the hand-written record of the other-model case further down repeats it as 16.
constexpr std::size_t kDim = 16;

// `n` chunks' worth of distinct words: each window of 800 characters holds
// other words.
std::string text_of_chunks(std::size_t n, std::string_view tag) {
  // Chunks hold 1000 characters and overlap by 200, so a new one starts every 800. For n = 3 the
  // text grows to just over 2 * 800 + 900 = 2500 characters: the chunks start at 0, 800 and 1600,
  // and the third reaches the end with room to spare for the last word.
  std::string text;
  std::size_t word = 0;
  while (text.size() < 800 * (n - 1) + 900) text += std::string(tag) + std::to_string(word++) + " ";
  return text;
}

class IndexTest : public corvane::test::RuntimeTest {
 protected:
  IndexTest() : root_(fs::canonical(dir_.path())) {}

  VectorStore store_at(const fs::path& db) {
    const auto spec = test::spec_for(db, fake_.base_url(), kDim);
    return VectorStore::open(spec, test::embeddings_for(spec.embeddings));
  }
  std::expected<IndexOutcome, VectorStoreError> index(const VectorStore& store, const fs::path& file,
                                                      MetadataMap metadata = {}) {
    const DbPath db = store.db_path_for({});
    // Everything is handed over as parameters, which are copied into the coroutine's frame;
    // captures would live in the closure object instead.
    return run([](VectorStore s, DbPath d, fs::path f,
                  MetadataMap m) -> runtime::Awaitable<std::expected<IndexOutcome, VectorStoreError>> {
      // Held until the coroutine ends, so the lock covers the whole of the indexing call.
      auto held = co_await vector_lock(d)->lock();
      co_return co_await s.index_file_inner(d, f, m);
    }(store, db, file, std::move(metadata)));
  }
  std::string outcome(const VectorStore& store, const fs::path& file, MetadataMap metadata = {}) {
    auto r = index(store, file, std::move(metadata));
    if (!r) return r.error().to_string();
    // Indexed by the numeric value of the outcome's kind, so the names must stay in the order of
    // that enum.
    static constexpr const char* kNames[] = {"Indexed", "Updated", "Unchanged"};
    return std::string(kNames[static_cast<int>(r->kind)]) + " " + std::to_string(r->chunks);
  }
  // The row of a chunk as stored, read through a connection of its own.
  std::optional<vecdb::Entry> row(const fs::path& db, const std::string& source, std::uint64_t i) {
    // A database that cannot be opened, a failed read and an absent row all come back as an empty
    // optional.
    auto open = vecdb::Database::open(db, vecdb::Settings{.dimension = kDim});
    if (!open) return std::nullopt;
    return open->get(chunk_id(source, i)).value_or(std::nullopt);
  }
  std::optional<VectorMetadata> record(const fs::path& db) {
    auto open = vecdb::Database::open(db, vecdb::Settings{.dimension = kDim});
    if (!open) return std::nullopt;
    return load_metadata(*open).value_or(std::nullopt);
  }
  fs::path file(const std::string& name, std::string_view bytes) {
    write_file(root_ / "docs" / name, bytes);
    return root_ / "docs" / name;
  }

  // Declared before root_, because members are built in this order and root_ takes its value from
  // this directory. The canonical form makes the paths built from root_ equal to the source ids
  // the store records.
  corvane::test::TempDir dir_;
  fs::path root_;
  test::FakeEmbedder fake_{kDim};
};

TEST_F(IndexTest, EachKindIndexedThenUnchangedThenUpdated) {
  const fs::path db = root_ / "store" / "vectors.db";
  const VectorStore store = store_at(db);
  struct Case {
    fs::path path;
    std::string first_word;
  };
  const Case cases[] = {
      {file("notes.md", "# Notes\n\nmarkdown words here\n"), "# Notes"},
      {file("paper.pdf", corvane::test::make_pdf({"pdf page one", "pdf page two"})), "pdf page one"},
      {file("letter.docx", test::make_docx({"docx first paragraph", "docx second"})), "docx first paragraph"},
      {file("page.html", "<html><body><h1>html title</h1><p>html body</p><script>no()</script></body></html>"),
       "html title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    EXPECT_EQ(outcome(store, c.path), "Indexed 1");
    const auto first = row(db, c.path.string(), 0);
    ASSERT_TRUE(first);
    const auto meta = nlohmann::json::parse(first->metadata);
    EXPECT_TRUE(meta["text"].get<std::string>().starts_with(c.first_word)) << meta.dump();
    EXPECT_EQ(meta["source"], c.path.string());
    EXPECT_EQ(meta["chunk_index"], 0);
    // The fake derives each vector from the words of its input, so this match shows that the text
    // kept in the row is the text that was embedded.
    EXPECT_EQ(first->vector, test::bag_of_words(meta["text"].get<std::string>(), kDim));
  }
  // One request for each of the four files, as each fits in a single chunk.
  EXPECT_EQ(fake_.requests(), 4u);
  for (const Case& c : cases) EXPECT_EQ(outcome(store, c.path), "Unchanged 0");
  EXPECT_EQ(fake_.requests(), 4u);  // the unchanged test asks nothing

  const auto m = record(db);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->anchor, AnchorKind::Local);
  EXPECT_EQ(m->fingerprint, store.fingerprint());
  EXPECT_TRUE(m->manifest.roots.empty());
  std::vector<std::string> want;
  for (const Case& c : cases) want.push_back(c.path.string());
  // The files were indexed as notes, paper, letter, page, but the record keeps its list sorted:
  // letter, notes, page, paper.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(m->manifest.sources, want);

  write_file(cases[0].path, "# Notes\n\nchanged words\n");
  EXPECT_EQ(outcome(store, cases[0].path), "Updated 1");
}

TEST_F(IndexTest, ShrinkDeletesTheSurplusAndGrowthDeletesNothing) {
  const fs::path db = root_ / "vectors.db";
  const VectorStore store = store_at(db);
  const fs::path doc = file("long.txt", text_of_chunks(5, "five"));
  EXPECT_EQ(outcome(store, doc), "Indexed 5");
  write_file(doc, text_of_chunks(3, "three"));
  // Rows 0 to 2 are overwritten under their old ids. Rows 3 and 4 have to be deleted, or text no
  // longer in the file would still be found.
  EXPECT_EQ(outcome(store, doc), "Updated 3");
  for (std::uint64_t i = 0; i < 3; ++i) {
    const auto r = row(db, doc.string(), i);
    ASSERT_TRUE(r) << i;
    EXPECT_NE(r->metadata.find("three"), std::string::npos);
  }
  EXPECT_FALSE(row(db, doc.string(), 3));
  EXPECT_FALSE(row(db, doc.string(), 4));
  write_file(doc, text_of_chunks(4, "four"));
  // From three chunks to four: row 3 is new, and the cleanup starts at row 4, finds nothing and
  // stops.
  EXPECT_EQ(outcome(store, doc), "Updated 4");
  // Blank now: every row goes, the source stays listed.
  write_file(doc, " \n\t ");
  EXPECT_EQ(outcome(store, doc), "Updated 0");
  EXPECT_FALSE(row(db, doc.string(), 0));
  EXPECT_EQ(record(db).value_or(VectorMetadata{}).manifest.sources, std::vector<std::string>{doc.string()});
}

TEST_F(IndexTest, MetadataCountsAndReservedKeysNeverReachARow) {
  const fs::path db = root_ / "vectors.db";
  const VectorStore store = store_at(db);
  const fs::path doc = file("a.md", "some words");
  EXPECT_EQ(outcome(store, doc, {{"team", "docs"}}), "Indexed 1");
  EXPECT_EQ(outcome(store, doc, {{"team", "docs"}}), "Unchanged 0");
  // The changed team value is what makes this an update. The forged text and the index 9 are
  // dropped, as the checks below show by finding the real values in the row.
  EXPECT_EQ(outcome(store, doc, {{"team", "web"}, {"text", "forged"}, {"chunk_index", 9}}), "Updated 1");
  const auto meta = nlohmann::json::parse(row(db, doc.string(), 0).value_or(vecdb::Entry{}).metadata);
  EXPECT_EQ(meta["team"], "web");
  EXPECT_EQ(meta["text"], "some words");
  EXPECT_EQ(meta["chunk_index"], 0);
  // The expected hash is built from the team key alone, so the two reserved keys must have been
  // removed before hashing.
  EXPECT_EQ(meta["sha256"], content_hash("some words", {{"team", "web"}}));
  // Reserved keys do not change the hash: only what is kept counts.
  EXPECT_EQ(outcome(store, doc, {{"team", "web"}, {"source", "x"}}), "Unchanged 0");
}

TEST_F(IndexTest, EmptyFileCreatesNoDatabase) {
  const fs::path db = root_ / "sub" / "vectors.db";
  const VectorStore store = store_at(db);
  // Having no chunks ends the call before the database is opened for writing, so not even its
  // parent folder is made.
  EXPECT_EQ(outcome(store, file("empty.txt", "")), "Indexed 0");
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(db.parent_path()));
  EXPECT_EQ(fake_.requests(), 0u);
}

TEST_F(IndexTest, EmbeddingsFailuresLeaveTheDatabaseAsItWas) {
  const fs::path db = root_ / "vectors.db";
  const VectorStore store = store_at(db);
  const fs::path doc = file("a.md", "words to embed");
  fake_.set_fault(Fault::WrongCount);
  // The count is checked before any vector is used, and the database is opened only after that,
  // hence no file on disk.
  EXPECT_EQ(outcome(store, doc), "embeddings endpoint returned 0 vectors for 1 inputs");
  EXPECT_FALSE(fs::exists(db));
  fake_.set_fault(Fault::Unauthorized);
  EXPECT_EQ(outcome(store, doc),
            R"(embeddings endpoint returned 401: {"error":{"message":"Incorrect API key provided"}})");
  fake_.set_fault(Fault::None);
  // The same store works again once the fault is cleared: a failed call leaves nothing behind that
  // blocks the next.
  EXPECT_EQ(outcome(store, doc), "Indexed 1");
}

TEST_F(IndexTest, AFailedBatchNeverReadsAsUnchanged) {
  const fs::path db = root_ / "vectors.db";
  const VectorStore store = store_at(db);
  const fs::path doc = file("long.txt", text_of_chunks(3, "w"));
  // The database refuses the last vector: none of the batch is written,
  // row 0 with its hash included.
  fake_.set_fault(Fault::ZeroLast);
  const std::string failed = outcome(store, doc);
  // Only the prefix is compared, as the rest is the database's own wording.
  EXPECT_TRUE(failed.starts_with("vector DB operation failed: ")) << failed;
  EXPECT_FALSE(row(db, doc.string(), 0));
  fake_.set_fault(Fault::None);
  // The record was saved before the failed batch, so this try meets a database with a record but
  // no rows. With no stored hash the result is Indexed and not Updated.
  EXPECT_EQ(outcome(store, doc), "Indexed 3");

  // The same for a file indexed before: the old rows stay whole.
  write_file(doc, text_of_chunks(2, "v"));
  fake_.set_fault(Fault::ZeroLast);
  EXPECT_TRUE(outcome(store, doc).starts_with("vector DB operation failed: "));
  fake_.set_fault(Fault::None);
  // Unchanged here would mean that the failed try had left the new hash in row 0. Updated shows
  // that the old row survived, and the third old row is then removed as surplus.
  EXPECT_EQ(outcome(store, doc), "Updated 2");
  EXPECT_FALSE(row(db, doc.string(), 2));
}

TEST_F(IndexTest, AfterAWriteTheNewStampNeedsNoProbe) {
  const fs::path db = root_ / "vectors.db";
  const VectorStore store = store_at(db);
  EXPECT_EQ(outcome(store, file("a.md", "one")), "Indexed 1");
  // Counted after the first write, since only the difference matters. Each later write changes the
  // file's stamp and has to record the new one, or the next classification would probe the file
  // again.
  const std::uint64_t before = probes_made();
  EXPECT_EQ(outcome(store, file("b.md", "two")), "Indexed 1");
  EXPECT_EQ(outcome(store, file("c.md", "three")), "Indexed 1");
  EXPECT_EQ(run(classify_db(db)), DbKind{DbKind::Usable});
  EXPECT_EQ(probes_made(), before);
}

TEST_F(IndexTest, RepositoryDatabaseNamesSourcesRelatively) {
  // Made before the first indexing call, because the anchor is derived from the folders above the
  // database.
  fs::create_directories(root_ / ".git");
  const fs::path db = root_ / ".corvane" / "vectors.db";
  const VectorStore store = store_at(db);
  EXPECT_EQ(outcome(store, file("guide.md", "guide text")), "Indexed 1");
  const auto m = record(db);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->anchor, AnchorKind::Repo);
  EXPECT_EQ(m->manifest.sources, std::vector<std::string>{"docs/guide.md"});
  EXPECT_TRUE(row(db, "docs/guide.md", 0));
  // This file lies beside the temporary directory, outside the repository, so the directory's own
  // cleanup would not reach it; it is removed by hand below.
  write_file(dir_ / ".." / "elsewhere.md", "x");
  EXPECT_TRUE(outcome(store, root_.parent_path() / "elsewhere.md").starts_with("source "));
  fs::remove(root_.parent_path() / "elsewhere.md");
}

TEST_F(IndexTest, RefusesDatabasesItMustNotWrite) {
  const fs::path doc = file("a.md", "words");
  struct Case {
    std::string name;
    std::optional<std::string> record;
    int rows;
    std::string want;
  };
  // One case for each reason to refuse: a row without a record, a schema above the supported 2, a
  // record with only its schema number, and a complete record whose fingerprint differs in the
  // model alone. {db} stands for the path, which is known only when the test runs.
  const Case cases[] = {
      {"legacy.db", std::nullopt, 1,
       "vector DB {db} predates the current v2 format (no `corvane.vector` metadata); run a migration before indexing "
       "— search remains available"},
      {"newer.db", R"({"schema":3})", 0,
       "vector DB metadata schema 3 is newer than this build supports (max 2); upgrade Corvane or use a compatible "
       "store"},
      {"damaged.db", R"({"schema":2})", 0,
       "invalid vector DB metadata: vector DB {db} is damaged; refusing to write to it"},
      {"other-model.db",
       R"({"schema":2,"anchor":"local","fingerprint":[2,"other",16,"cosine",1000,200],"manifest":{}})", 0,
       "vector DB {db} fingerprint mismatch: stored EmbeddingFingerprint { schema: 2, model: \"other\", dimensions: 16, "
       "metric: \"cosine\", chunk_chars: 1000, chunk_overlap: 200 }, requested EmbeddingFingerprint { schema: 2, model: "
       "\"test-embed\", dimensions: 16, metric: \"cosine\", chunk_chars: 1000, chunk_overlap: 200 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path db = root_ / c.name;
    {
      // The inner block closes this connection before the store opens the same file.
      auto made = vecdb::Database::open_or_create(db, vecdb::Settings{.dimension = kDim});
      ASSERT_TRUE(made);
      if (c.rows) {
        std::vector<float> v(kDim, 1.0f);
        ASSERT_TRUE(made->insert_batch(std::vector<vecdb::Entry>{{"legacy-row", v, "{}"}}));
      }
      if (c.record) {
        ASSERT_TRUE(made->set_named(kMetadataKey, *c.record));
      }
    }
    std::string want = c.want;
    if (auto at = want.find("{db}"); at != std::string::npos) want.replace(at, 4, db.string());
    EXPECT_EQ(outcome(store_at(db), doc), want);
  }
  // Every refusal comes from the plan, ahead of reading and embedding, so no request was sent.
  EXPECT_EQ(fake_.requests(), 0u);
}

// Shows what the rule of rows without gaps is for. With row 2 taken out of rows 0 to 3, deletion
// removes 0 and 1, stops at the missing 2 and leaves row 3 behind.
TEST_F(IndexTest, DeleteStopsAtTheFirstGap) {
  const fs::path db = root_ / "vectors.db";
  const VectorStore store = store_at(db);
  const fs::path doc = file("long.txt", text_of_chunks(4, "g"));
  EXPECT_EQ(outcome(store, doc), "Indexed 4");
  {
    auto open = vecdb::Database::open(db, vecdb::Settings{.dimension = kDim});
    ASSERT_TRUE(open);
    ASSERT_TRUE(open->remove(chunk_id(doc.string(), 2)));
  }
  const DbPath where(db);
  ASSERT_TRUE(run(store.delete_chunks_from(where, doc.string(), 0)));
  EXPECT_FALSE(row(db, doc.string(), 0));
  EXPECT_FALSE(row(db, doc.string(), 1));
  EXPECT_TRUE(row(db, doc.string(), 3));
  // Deleting from a database that does not exist succeeds and must not create one.
  EXPECT_TRUE(run(store.delete_chunks_from(DbPath(root_ / "none.db"), "x", 0)));
  EXPECT_FALSE(fs::exists(root_ / "none.db"));
  // Row 0 is gone, so the lookup succeeds with an empty optional. A failed lookup would give "?"
  // instead, which counts as present and fails the check.
  EXPECT_FALSE(run(store.stored_hash(where, doc.string())).value_or("?"));
}

}  // namespace
}  // namespace corvane::vector
