// A real `git merge` of two branches whose vector databases indexed
// different documents, with the built corvane as the merge driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fresh_home.h"
#include "run_program.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "vector/ids.h"
#include "vector/metadata.h"
#include "vector/vecdb/database.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using vector::vecdb::Database;
using vector::vecdb::Settings;

// Merges database files through real git and reads the result back. The fixture builds a
// repository whose main branch holds one indexed document, and registers the built program as
// merge driver for database files. Tests branch from main, index another document on each side and
// merge, or run the driver directly. Documents are written both as a row and in the repository
// record, so the checks can compare the two. Four dimensions are enough, since no test searches by
// similarity.
constexpr std::size_t kDim = 4;

// Adds one document (one chunk) to the database at `path`, creating it with
// a repository record of `model` when there is none.
void add_doc(const fs::path& path, const std::string& source, std::string model = "embed-a") {
  // A failed ASSERT here returns from this helper only; the calling test carries on.
  auto db = Database::open_or_create(path, Settings{.dimension = kDim});
  ASSERT_TRUE(db) << db.error().to_string();
  auto loaded = vector::load_metadata(*db);
  ASSERT_TRUE(loaded);
  // `model` counts only when the database has no record yet; an existing record keeps its own.
  vector::VectorMetadata record = loaded->value_or(vector::VectorMetadata{
      .anchor = vector::AnchorKind::Repo, .fingerprint = {.model = std::move(model), .dimensions = kDim}});
  record.manifest.sources.push_back(source);
  std::sort(record.manifest.sources.begin(), record.manifest.sources.end());
  // The root is the source's directory: "docs/a.md" gives "docs", which is not added again when
  // "docs/base.md" already brought it.
  const std::string root = fs::path(source).parent_path().string();
  if (std::none_of(record.manifest.roots.begin(), record.manifest.roots.end(),
                   [&](const auto& r) { return r.root == root; })) {
    record.manifest.roots.push_back({.root = root, .recursive = true});
  }
  ASSERT_TRUE(vector::save_metadata(*db, record));
  const nlohmann::json meta{{"source", source}, {"chunk_index", 0}, {"text", "text of " + source}, {"sha256", "h"}};
  // The path's length sets the first component, so the documents used here get different vectors:
  // 12 for "docs/base.md", 10 for "notes/b.md", 9 for "docs/a.md".
  const float seed = static_cast<float>(source.size());
  const std::vector<vector::vecdb::Entry> rows{{vector::chunk_id(source, 0), {seed, 1.0f, 2.0f, 3.0f}, meta.dump()}};
  ASSERT_TRUE(db->insert_batch(rows));
}

class MergeDriver : public testing::Test {
 protected:
  void SetUp() override {
    env_ = fresh_home_env(home_.path());
    repo_ = home_ / "work";
    ASSERT_TRUE(git({"init", "-q", "-b", "main"}));
    ASSERT_TRUE(git({"config", "user.name", "t"}));
    ASSERT_TRUE(git({"config", "user.email", "t@t"}));
    // Git fills in the ancestor, our version, their version and the path in the repository. The
    // driver must leave its result in the %A file and exit with 0 for a clean merge.
    ASSERT_TRUE(git({"config", "merge.cv.driver", std::string(CORVANE_BIN) + " vectors merge-driver %O %A %B %P"}));
    test::write_file(repo_ / ".gitattributes", "*.db merge=cv\n");
    // The driver's marker directory sits beside the database; unignored, it would show up in the
    // status check after the merge.
    test::write_file(repo_ / ".gitignore", "*.corvane/\n");
    add_doc(db(), "docs/base.md");
    ASSERT_TRUE(git({"add", "-A"}));
    ASSERT_TRUE(git({"commit", "-qm", "base"}));
  }

  // Leaves the exit status to the caller, for merges whose outcome is itself under test; git()
  // below demands 0.
  Ran git_run(std::vector<std::string> args) {
    auto ran = run_program("/usr/bin/git", args, env_, repo_.string());
    EXPECT_FALSE(ran.timed_out);
    return ran;
  }
  bool git(std::vector<std::string> args) {
    const Ran ran = git_run(std::move(args));
    EXPECT_EQ(ran.status, 0) << ran.err;
    return ran.status == 0;
  }
  // On a new branch from main: `source` indexed, committed.
  void branch_with(const std::string& branch, const std::string& source, std::string model = "embed-a") {
    // Starts from main whatever is checked out, so no branch inherits another's document. The new
    // branch stays checked out and is the "ours" of a following merge.
    ASSERT_TRUE(git({"checkout", "-q", "-b", branch, "main"}));
    add_doc(db(), source, std::move(model));
    // -a stages only tracked files, which is enough because the base commit already holds
    // vectors.db.
    ASSERT_TRUE(git({"commit", "-qam", source}));
  }

  fs::path db() const { return repo_ / "vectors.db"; }
  std::vector<std::string> sources_of_rows() {
    auto open = Database::open(db(), Settings{.dimension = kDim});
    // The error text stands in for the list, so a failed comparison prints why the database did
    // not open.
    if (!open) return {open.error().to_string()};
    std::vector<std::string> out;
    for (const std::string& id : open->list_ids().value_or(std::vector<std::string>{})) {
      auto row = open->get(id);
      if (row && *row) out.push_back(nlohmann::json::parse((*row)->metadata)["source"]);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  vector::VectorMetadata record() {
    auto open = Database::open(db(), Settings{.dimension = kDim});
    if (!open) return {};
    // A load error and an absent record both end as an empty record, which the manifest checks
    // then reject.
    return vector::load_metadata(*open).value_or(std::nullopt).value_or(vector::VectorMetadata{});
  }

  test::TempDir home_;
  std::map<std::string, std::string> env_;
  fs::path repo_;
};

TEST_F(MergeDriver, TwoBranchesThatIndexedDifferentDocumentsMergeIntoTheUnion) {
  branch_with("theirs", "notes/b.md");
  branch_with("ours", "docs/a.md");
  const Ran merged = git_run({"merge", "-q", "--no-edit", "theirs"});
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.err, "");
  // Both sides carry the base document, yet it must appear once.
  const std::vector<std::string> all{"docs/a.md", "docs/base.md", "notes/b.md"};
  EXPECT_EQ(sources_of_rows(), all);
  const vector::VectorMetadata m = record();
  EXPECT_EQ(m.manifest.sources, all);
  ASSERT_EQ(m.manifest.roots.size(), 2u);
  EXPECT_EQ(m.manifest.roots[0].root, "docs");
  EXPECT_EQ(m.manifest.roots[1].root, "notes");
  EXPECT_TRUE(fs::exists(repo_ / "vectors.db.corvane" / "pending"));
  // The merge is committed and nothing is left beside the database.
  EXPECT_EQ(git_run({"status", "--porcelain"}).out, "");
  for (const auto& entry : fs::directory_iterator(repo_)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

TEST_F(MergeDriver, TheirsOfAnotherEmbeddingKeepsOursAndSaysSo) {
  // Theirs started over with another model.
  ASSERT_TRUE(git({"checkout", "-q", "-b", "theirs", "main"}));
  // Without the removal add_doc would find main's record and keep "embed-a", and the two sides
  // would not differ in kind.
  fs::remove(db());
  add_doc(db(), "notes/b.md", "embed-b");
  ASSERT_TRUE(git({"commit", "-qam", "other model"}));
  branch_with("ours", "docs/a.md");
  const Ran merged = git_run({"merge", "-q", "--no-edit", "theirs"});
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_NE(merged.err.find("warning: vector merge driver: treating "), std::string::npos) << merged.err;
  EXPECT_NE(merged.err.find("as unusable and keeping ours: its embeddings are of another kind"), std::string::npos)
      << merged.err;
  // Their document is dropped whole although the merge itself succeeds.
  EXPECT_EQ(sources_of_rows(), (std::vector<std::string>{"docs/a.md", "docs/base.md"}));
  EXPECT_TRUE(fs::exists(repo_ / "vectors.db.corvane" / "pending"));
}

TEST_F(MergeDriver, ACurrentThatIsNoFileFailsTheMerge) {
  // Run without git, with the arguments in the registered order: "nothing.db" is the current
  // version, "sub/x.db" the path in the repository.
  const Ran ran =
      run_program(CORVANE_BIN, {"vectors", "merge-driver", "o", "nothing.db", "b", "sub/x.db"}, env_, repo_.string());
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find("vector merge driver: current database %A at nothing.db does not exist"), std::string::npos)
      << ran.err;
  // The marker follows the path argument and not the missing file, and its directories are created
  // on the way, since the fixture makes no "sub".
  EXPECT_TRUE(fs::exists(repo_ / "sub" / "x.db.corvane" / "pending"));  // marked all the same
}

}  // namespace
}  // namespace corvane::e2e
