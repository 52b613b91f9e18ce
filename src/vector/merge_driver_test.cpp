/*
 * Runs the merge driver on small real databases in a temporary folder and checks the resulting
 * manifest or rows, the exact warning texts and the pending marker. make_db builds an input, the
 * fixture's merged() runs the driver and gathers its warnings, and sources() reads the outcome
 * back from disk. The anchor kind given to make_db must suit the working path: Local outside a
 * work tree, Repo inside the repository that a test creates.
 */
#include "vector/merge_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "vector/state.h"
#include "vector/vecdb/database.h"
#include "vector/vector_test_support.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;
using corvane::test::read_file;
using corvane::test::write_file;

constexpr std::size_t kDim = 4;

// A database at `path` holding one row per source, with a record of that
// anchor and model.
fs::path make_db(const fs::path& path, const std::vector<std::string>& sources, AnchorKind anchor,
                 std::string model = "m") {
  auto db = vecdb::Database::open_or_create(path, vecdb::Settings{.dimension = kDim});
  // A fatal assertion cannot be used in a function that returns a value, so a failure here is
  // recorded and the function goes on.
  EXPECT_TRUE(db);
  const VectorMetadata record{.anchor = anchor,
                              .fingerprint = {.model = std::move(model), .dimensions = kDim},
                              .manifest = {.roots = {}, .sources = sources}};
  EXPECT_TRUE(save_metadata(*db, record));
  std::vector<vecdb::Entry> rows;
  for (const std::string& s : sources) {
    // The id depends on the source and chunk number, so the same source in two databases gives the
    // same row id.
    rows.push_back({chunk_id(s, 0),
                    {1, 2, 3, static_cast<float>(s.size())},
                    nlohmann::json{{"source", s}, {"chunk_index", 0}, {"text", s}}.dump()});
  }
  EXPECT_TRUE(db->insert_batch(rows));
  return path;
}

// Reads the manifest, not the rows. Problems come back as marker texts, so a failed comparison
// shows what was wrong with the file.
std::vector<std::string> sources(const fs::path& path) {
  auto db = vecdb::Database::open(path, vecdb::Settings{.dimension = kDim});
  if (!db) return {"(not a database)"};
  auto record = load_metadata(*db);
  if (!record || !*record) return {"(no record)"};
  return (*record)->manifest.sources;
}

class MergeDriverTest : public testing::Test {
 protected:
  MergeDriverTest() : root_(fs::canonical(dir_.path())) {}

  // Gives "ok" or the error text, so one comparison covers both outcomes. Warnings pile up over
  // several calls, so a test that runs the driver again must clear them first.
  std::string merged(const fs::path& ours, const fs::path& theirs, const fs::path& working) {
    auto r = run_merge_driver(ours, theirs, working, [this](std::string_view line) { warnings_.emplace_back(line); });
    return r ? "ok" : r.error().to_string();
  }

  // Declared before root_, because members are initialized in this order and root_ is computed
  // from this folder.
  corvane::test::TempDir dir_;
  fs::path root_;
  std::vector<std::string> warnings_;
};

TEST_F(MergeDriverTest, OutsideAWorkTreeLocalDatabasesMergeWithoutAMarker) {
  const fs::path ours = make_db(root_ / "ours.db", {"/d/a.md"}, AnchorKind::Local);
  const fs::path theirs = make_db(root_ / "theirs.db", {"/d/a.md", "/d/b.md"}, AnchorKind::Local);
  EXPECT_EQ(merged(ours, theirs, root_ / "v.db"), "ok");
  EXPECT_EQ(sources(ours), (std::vector<std::string>{"/d/a.md", "/d/b.md"}));
  EXPECT_TRUE(warnings_.empty());
  EXPECT_FALSE(fs::exists(root_ / "v.db.corvane"));
}

// The steps share one repository and go through the cases in turn: theirs with the wrong anchor,
// theirs no database, ours no database, and neither usable.
TEST_F(MergeDriverTest, UnusableSidesAreKeptOrSkippedWithAWarning) {
  ASSERT_TRUE(test::git_repo(root_ / "repo"));
  const fs::path working = root_ / "repo" / "vectors.db";
  // Theirs anchored locally while the database lies in a work tree.
  const fs::path ours = make_db(root_ / "ours.db", {"a.md"}, AnchorKind::Repo);
  const fs::path theirs = make_db(root_ / "theirs.db", {"/d/b.md"}, AnchorKind::Local);
  EXPECT_EQ(merged(ours, theirs, working), "ok");
  EXPECT_EQ(sources(ours), std::vector<std::string>{"a.md"});
  EXPECT_EQ(warnings_, std::vector<std::string>{"warning: vector merge driver: treating " + theirs.string() +
                                                " as unusable and keeping ours: metadata anchor does not match the "
                                                "working tree"});
  // The marker is set although the merge kept ours as it was.
  EXPECT_TRUE(is_pending(working));

  // Theirs is no database: said, ours kept.
  warnings_.clear();
  write_file(root_ / "junk.db", "junk");
  EXPECT_EQ(merged(ours, root_ / "junk.db", working), "ok");
  EXPECT_EQ(warnings_,
            std::vector<std::string>{"warning: vector merge driver: treating " + (root_ / "junk.db").string() +
                                     " as unusable and keeping ours: not a vector database (bad file "
                                     "magic)"});

  // Ours is no database and theirs is usable: ours becomes a copy of theirs.
  warnings_.clear();
  const fs::path good = make_db(root_ / "good.db", {"c.md"}, AnchorKind::Repo);
  write_file(root_ / "broken.db", "broken");
  EXPECT_EQ(merged(root_ / "broken.db", good, working), "ok");
  // Equal bytes show that theirs was copied as a whole file, not rebuilt row by row.
  EXPECT_EQ(read_file(root_ / "broken.db"), read_file(good));
  EXPECT_TRUE(warnings_.empty());

  // Both unusable: ours stays as it was.
  write_file(root_ / "broken.db", "broken");
  // Theirs is turned down before a copy is made, so the broken file keeps its content.
  EXPECT_EQ(merged(root_ / "broken.db", root_ / "junk.db", working), "ok");
  EXPECT_EQ(read_file(root_ / "broken.db"), "broken");
  // The temp files are made beside ours, which lies directly in this folder in each step, so one
  // look at the end covers the runs above.
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

// The extra chunk has an id that ours lacks, so a check by id alone would let it in. It stays out
// because ours already knows the source.
TEST_F(MergeDriverTest, OursKeepsItsVersionOfADocumentBothHave) {
  const fs::path ours = make_db(root_ / "ours.db", {"/d/a.md"}, AnchorKind::Local);
  const fs::path theirs = make_db(root_ / "theirs.db", {"/d/a.md"}, AnchorKind::Local, "m");
  // Theirs re-indexed a.md with two chunks; neither comes over.
  {
    // The inner block closes this handle before the driver opens the same file.
    auto db = vecdb::Database::open(theirs, vecdb::Settings{.dimension = kDim});
    ASSERT_TRUE(db);
    const std::vector<vecdb::Entry> extra{
        {chunk_id("/d/a.md", 1), {4, 3, 2, 1}, nlohmann::json{{"source", "/d/a.md"}, {"chunk_index", 1}}.dump()}};
    ASSERT_TRUE(db->insert_batch(extra));
  }
  EXPECT_EQ(merged(ours, theirs, root_ / "v.db"), "ok");
  auto db = vecdb::Database::open(ours, vecdb::Settings{.dimension = kDim});
  ASSERT_TRUE(db);
  // A failed listing turns into an empty list, which does not match either.
  EXPECT_EQ(db->list_ids().value_or(std::vector<std::string>{}), std::vector<std::string>{chunk_id("/d/a.md", 0)});
}

// A folder passes stat but is not a regular file, so it gives the same text as a path where
// nothing exists. t.db is never created, as both calls end before theirs is looked at.
TEST_F(MergeDriverTest, ErrorTexts) {
  fs::create_directories(root_ / "folder.db");
  EXPECT_EQ(merged(root_ / "folder.db", root_ / "t.db", root_ / "v.db"),
            "vector merge driver: current database %A at " + (root_ / "folder.db").string() + " does not exist");
  EXPECT_EQ(merged(root_ / "none.db", root_ / "t.db", root_ / "v.db"),
            "vector merge driver: current database %A at " + (root_ / "none.db").string() + " does not exist");
  const std::string name = temp_sibling(root_ / "x.db").filename().string();
  EXPECT_TRUE(name.starts_with(".x.db.merge-" + std::to_string(::getpid()) + "-")) << name;
  // The sequence number alone is enough to tell the two names apart, even if the clock has not
  // moved between the calls.
  EXPECT_NE(temp_sibling(root_ / "x.db"), temp_sibling(root_ / "x.db"));
}

}  // namespace
}  // namespace corvane::vector
