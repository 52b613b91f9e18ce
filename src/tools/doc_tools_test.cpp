/*
 * Runs the index and search tools end to end over a real vector database in a temporary directory,
 * with a fake embeddings endpoint answering their requests. The fixture gives both tools one
 * shared store, and the tests compare the exact text the model is shown. The number of requests
 * the fake endpoint has seen tells work that was done from work that was skipped. Tests about git
 * first make the work directory a repository and then call use_db, which replaces the store and
 * both tools.
 */
#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "llm/tool_definition.h"
#include "runtime/test_runtime.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "tools/doc_index.h"
#include "tools/doc_search.h"
#include "vector/reconcile.h"
#include "vector/vecdb/database.h"
#include "vector/vector_test_support.h"

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;
using corvane::test::write_file;

// The fake embedder, the store's spec and the direct open in roots() have to agree on this
// dimension.
constexpr std::size_t kDim = 16;

class DocToolsTest : public corvane::test::RuntimeTest {
 protected:
  // canonical() resolves links in the temporary path, so the strings built from work_ can be
  // compared with the paths the tools print. It fails on a missing path, so "work" is appended
  // after it and created in the body.
  DocToolsTest() : work_(fs::canonical(dir_.path()) / "work") {
    fs::create_directories(work_);
    use_db(work_ / "store" / "vectors.db");
  }

  // Rebuilds the store and both tools over `db`. db_ has to change along with them, since counts()
  // and roots() read it.
  void use_db(const fs::path& db) {
    db_ = db;
    const auto spec = vector::test::spec_for(db, fake_.base_url(), kDim);
    store_ = std::make_shared<vector::VectorStore>(
        vector::VectorStore::open(spec, vector::test::embeddings_for(spec.embeddings)));
    index_ = std::make_shared<DocIndexTool>(Workspace(work_), store_);
    search_ = std::make_shared<DocSearchTool>(work_, store_);
  }

  // The text the model is shown: the result, or the error's message.
  std::string call(llm::Tool& tool, std::string arguments) {
    // A result and an error both come back as plain text, so a test tells them apart by the
    // wording alone.
    auto r = run(tool.call(std::move(arguments)));
    return r ? *r : r.error().message;
  }
  std::string index(std::string arguments) { return call(*index_, std::move(arguments)); }
  std::string search(std::string arguments) { return call(*search_, std::move(arguments)); }
  // The order is indexed, updated, unchanged, unsupported, chunks: counts(2, 0, 0, 1, 2) reads
  // "Indexed 2 file(s), updated 0, skipped 0 (unchanged), 1 unsupported. 2 chunk(s) written."
  std::string counts(int indexed, int updated, int unchanged, int unsupported, int chunks) {
    return fmt::format(
        "Indexed {} file(s), updated {}, skipped {} (unchanged), {} unsupported. {} chunk(s) written. → {}", indexed,
        updated, unchanged, unsupported, chunks, db_.string());
  }
  // Reads the recorded roots through a database handle of its own, not through the tools. A failed
  // open and a missing record both give an empty list, so check the size before taking an element.
  std::vector<vector::ManifestRoot> roots() {
    auto open = vector::vecdb::Database::open(db_, vector::vecdb::Settings{.dimension = kDim});
    if (!open) return {};
    auto record = vector::load_metadata(*open);
    return record && *record ? (*record)->manifest.roots : std::vector<vector::ManifestRoot>{};
  }

  // Declared first because members are initialised in this order and work_ is computed from dir_.
  // It is also destroyed last, after the store and the tools.
  corvane::test::TempDir dir_;
  vector::test::FakeEmbedder fake_{kDim};
  fs::path work_;
  fs::path db_;
  std::shared_ptr<vector::VectorStore> store_;
  std::shared_ptr<DocIndexTool> index_;
  std::shared_ptr<DocSearchTool> search_;
};

TEST_F(DocToolsTest, IndexCountsAndRecordsTheRootOnce) {
  write_file(work_ / "docs" / "a.md", "alpha words");
  write_file(work_ / "docs" / "b.md", "beta words");
  write_file(work_ / "docs" / "pic.png", "\x89PNG");
  write_file(work_ / "docs" / "sub" / "c.md", "gamma words");
  // Without "recursive", docs/sub is not entered: a.md and b.md are indexed and pic.png is
  // unsupported.
  EXPECT_EQ(index(R"({"path":"docs"})"), counts(2, 0, 0, 1, 2));
  EXPECT_EQ(index(R"({"path":"docs"})"), counts(0, 0, 2, 1, 0));
  // Recursion adds c.md as the one new file, while a.md and b.md are written again: 1 + 2 = 3
  // chunks.
  EXPECT_EQ(index(R"({"path":"docs","recursive":true,"metadata":{"team":"web","text":"dropped"}})"),
            counts(1, 2, 0, 1, 3));  // new metadata: a new content hash
  const auto now = roots();
  // Three calls on one path leave one root, which carries the options of the last call.
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].root, (work_ / "docs").string());
  EXPECT_TRUE(now[0].recursive);
  EXPECT_EQ(now[0].metadata, (vector::MetadataMap{{"team", "web"}}));
  // Roots stay in byte order of their names.
  EXPECT_EQ(index(R"({"path":"docs/a.md","recursive":null})"), counts(0, 1, 0, 0, 1));
  // The directory's name is a prefix of the file's, so it sorts first. The call above gave no
  // metadata, which is why a.md counted as updated with its text unchanged.
  EXPECT_EQ(roots().front().root, (work_ / "docs").string());
  EXPECT_EQ(roots().back().root, (work_ / "docs" / "a.md").string());
}

TEST_F(DocToolsTest, IndexRefusals) {
  fs::create_directories(dir_ / "outside");
  write_file(dir_ / "outside" / "secret.md", "secret words");
  // The link is inside the work directory but its target is not, so a check of the link's own path
  // would let it through.
  fs::create_symlink(dir_ / "outside" / "secret.md", work_ / "link.md");
  write_file(work_ / "bad" / "a.md", "fine");
  // A lone \xe9 byte is é in Latin-1 and invalid as UTF-8.
  write_file(work_ / "bad" / "latin.txt", "caf\xe9");
  const std::string outside = (dir_ / "outside" / "secret.md").string();
  struct Case {
    std::string arguments, want;
  };
  const Case cases[] = {
      {R"({"path":"foo.md"})", "path does not exist: foo.md"},
      {R"({"path":")" + outside + R"("})", "path is outside the working directory: " + outside},
      {R"({"path":"../outside"})", "path is outside the working directory: ../outside"},
      {R"({"path":"link.md"})", "path is outside the working directory: link.md"},
      {R"({"path":"bad/latin.txt"})",
       "failed to read " + (work_ / "bad" / "latin.txt").string() + ": stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(index(c.arguments), c.want);
  }
  // A null is accepted for "recursive" elsewhere in these tests, but not for "metadata".
  EXPECT_TRUE(index(R"({"path":"bad","metadata":null})").starts_with("invalid arguments: ")) << index("{}");
  EXPECT_TRUE(index("null").starts_with("invalid arguments: "));
  // Walking the working directory does not follow the link out of it.
  EXPECT_EQ(index(R"({"path":"","recursive":false})"), counts(0, 0, 0, 0, 0));
  // Neither the refusals nor the empty walk reached the embeddings endpoint.
  EXPECT_EQ(fake_.requests(), 0u);
}

TEST_F(DocToolsTest, SearchTexts) {
  EXPECT_EQ(search(R"({"query":"alpha"})"), "No indexed chunks matched the query: alpha");
  EXPECT_EQ(fake_.requests(), 0u);  // no database: nothing asked
  write_file(work_ / "a.md", "alpha words");
  write_file(work_ / "b.md", "  beta words\n");
  // The keys are given as lang, year, reviewed and come back sorted as lang, reviewed, year.
  ASSERT_EQ(index(R"({"path":"a.md","metadata":{"lang":"en","year":2024,"reviewed":false}})"), counts(1, 0, 0, 0, 1));
  ASSERT_EQ(index(R"({"path":"b.md"})"), counts(1, 0, 0, 0, 1));
  // The query equals the chunk's text, hence the score of 1.000.
  EXPECT_EQ(search(R"({"query":"alpha words","k":1})"),
            "Top 1 result(s) for: alpha words\n\n[1] " + (work_ / "a.md").string() +
                " (chunk 0, score 1.000) [lang=en, reviewed=false, year=2024]\nalpha words\n");
  // k = 0 is raised to 1, so one of the two chunks is returned. The blanks around the text of b.md
  // are gone from the result.
  const std::string both = search(R"({"query":"beta words","k":0})");
  EXPECT_EQ(both, "Top 1 result(s) for: beta words\n\n[1] " + (work_ / "b.md").string() +
                      " (chunk 0, score 1.000)\nbeta words\n");
  // Without k up to 5 chunks may come back, but two exist. Their order is left open, so the check
  // stops at the first number.
  EXPECT_TRUE(search(R"({"query":"words"})").starts_with("Top 2 result(s) for: words\n\n[1] "));
  // Stays set to the end of the test. The last search still reports its missing field, so
  // arguments are checked before the endpoint is asked.
  fake_.set_fault(vector::test::Fault::Unauthorized);
  EXPECT_TRUE(search(R"({"query":"words"})").starts_with("embeddings endpoint returned 401: ")) << search("{}");
  EXPECT_TRUE(search(R"({"k":1})").starts_with("invalid arguments: missing field `query`"));
}

TEST_F(DocToolsTest, InARepositoryTheToolsWaitForARebaseToEnd) {
  ASSERT_TRUE(vector::test::git_repo(work_));
  use_db(work_ / "vectors.db");
  write_file(work_ / "docs" / "a.md", "alpha words");
  write_file(work_ / "build" / "out.md", "built words");
  write_file(work_ / ".gitignore", "build/\nvectors.db\n");
  EXPECT_EQ(index(R"({"path":"","recursive":true})"), counts(1, 0, 0, 1, 1));  // .gitignore is unsupported
  // In a repository the file is shown relative to the work tree; SearchTexts, without one, expects
  // the full path.
  EXPECT_EQ(search(R"({"query":"alpha words","k":1})"),
            "Top 1 result(s) for: alpha words\n\n[1] docs/a.md (chunk 0, score 1.000)\nalpha words\n");
  // An empty directory of this name is enough to look like a rebase in progress; no real rebase is
  // run.
  fs::create_directories(work_ / ".git" / "rebase-merge");
  const std::string deferred =
      "reconciliation failed: deferring reconcile: git index has unmerged entries (merge or rebase in progress)";
  // The search is refused outright, although the chunk indexed above is still in the database.
  EXPECT_EQ(search(R"({"query":"alpha"})"), deferred);
  EXPECT_EQ(index(R"({"path":"docs"})"), deferred);
}

TEST_F(DocToolsTest, InARepositoryOnlyWhatGitListsIsRead) {
  ASSERT_TRUE(vector::test::git_repo(work_));
  use_db(work_ / "vectors.db");  // not ignored: git lists it as untracked
  write_file(work_ / ".gitignore", "build/\nsecret.txt\n");
  write_file(work_ / "docs" / "a.md", "alpha words");
  write_file(work_ / "docs" / "caf\xe9.md", "latin one words");  // a name that is not UTF-8
  write_file(work_ / "secret.txt", "hunter2 password");
  write_file(work_ / "build" / "out.md", "built words");
  // Has to exist before the index call whose warning it catches.
  corvane::test::LogCapture log("corvane::vector=warn");
  EXPECT_EQ(index(R"({"path":"","recursive":true})"), counts(1, 0, 0, 1, 1));  // .gitignore is unsupported
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("its name is not UTF-8"), std::string::npos) << log.lines()[0];
  // Once more, with the store written: its file counts as nothing.
  EXPECT_EQ(index(R"({"path":"","recursive":true})"), counts(0, 0, 1, 1, 0));
  // Checks the request bodies themselves: neither the ignored files nor the file with the
  // unreadable name may reach the endpoint.
  for (const auto& request : fake_.server().requests()) {
    EXPECT_EQ(request.body.find("hunter2"), std::string::npos);
    EXPECT_EQ(request.body.find("built words"), std::string::npos);
    EXPECT_EQ(request.body.find("latin one"), std::string::npos);
  }
  // The state folder beside the store ignores itself.
  ASSERT_TRUE(fs::is_directory(work_ / "vectors.db.corvane"));
  // grep -q succeeds on a match, so false means that git status does not list the folder, though
  // .gitignore does not name it.
  EXPECT_FALSE(vector::test::sh(work_, "git status --porcelain | grep -q corvane"));

  // Without git nothing is walked in its place.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_ / "no-bin").c_str(), 1);
  // PATH names a directory that does not exist for this call alone. Its old value was copied
  // first, since setenv may invalidate the pointer from getenv, and is put back before the check.
  const std::string without_git = index(R"({"path":"docs"})");
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(without_git.starts_with("cannot list docs: cannot run git ls-files: ")) << without_git;
  // The one request embedded a.md in the first call; the unchanged pass and the failed listing
  // sent none.
  EXPECT_EQ(fake_.requests(), 1u);
}

TEST_F(DocToolsTest, FilesTheTurnStartReconcileIndexedCountAsIndexed) {
  ASSERT_TRUE(vector::test::git_repo(work_));
  use_db(work_ / "vectors.db");
  write_file(work_ / ".gitignore", "vectors.db\n");
  write_file(work_ / "docs" / "a.md", "alpha words");
  EXPECT_EQ(index(R"({"path":"docs"})"), counts(1, 0, 0, 0, 1));
  write_file(work_ / "docs" / "b.md", "beta words");
  write_file(work_ / "docs" / "a.md", "alpha words again");
  ASSERT_TRUE(vector::test::sh(work_, "git add -A && git commit -qm docs"));  // a new HEAD: reconciled
  EXPECT_EQ(run(vector::turn_start_freshness(*store_, work_)), vector::TurnCheck::Fresh);
  // One request for the first index call and two for the reconcile, of a.md and b.md.
  EXPECT_EQ(fake_.requests(), 3u);  // the reconcile indexed both
  // The files are reported as one indexed and one updated, yet the request count stays at 3 below:
  // the call reports the reconcile's work without repeating it. The next call finds both
  // unchanged.
  EXPECT_EQ(index(R"({"path":"docs"})"), counts(1, 1, 0, 0, 2));
  EXPECT_EQ(index(R"({"path":"docs"})"), counts(0, 0, 2, 0, 0));
  EXPECT_EQ(fake_.requests(), 3u);
  // What an earlier turn's reconcile did is not counted again.
  write_file(work_ / "docs" / "c.md", "gamma words");
  ASSERT_TRUE(vector::test::sh(work_, "git add -A && git commit -qm more"));
  EXPECT_EQ(run(vector::turn_start_freshness(*store_, work_)), vector::TurnCheck::Fresh);
  EXPECT_EQ(fake_.requests(), 4u);
  EXPECT_EQ(run(vector::turn_start_freshness(*store_, work_)), vector::TurnCheck::Fresh);
  // The second turn start found nothing new and ended the first one's credit, so c.md counts as
  // unchanged here.
  EXPECT_EQ(index(R"({"path":"docs"})"), counts(0, 0, 3, 0, 0));
}

TEST(DocSearchFormat, KAndMetadata) {
  EXPECT_EQ(effective_k(std::nullopt), 5u);
  // Zero is a given value and is clamped to 1; only an absent k means 5.
  EXPECT_EQ(effective_k(0), 1u);
  EXPECT_EQ(effective_k(5), 5u);
  EXPECT_EQ(effective_k(51), 50u);
  EXPECT_EQ(effective_k(1000), 50u);
  EXPECT_EQ(format_metadata({}), "");
  // A string inside an array keeps its JSON quotes, unlike a string that is the whole value.
  EXPECT_EQ(format_metadata({{"b", nlohmann::ordered_json::array({1, "x"})}, {"a", nullptr}}),
            " [a=null, b=[1,\"x\"]]");
}

TEST(DocToolDefinitions, SchemaKeysInOrder) {
  // The null store is never used, as only the definition is asked for.
  const DocIndexTool index(Workspace("/w"), nullptr);
  // ordered_json dumps keys in insertion order, so reordering the schema changes this prefix.
  EXPECT_EQ(index.definition().parameters.dump().substr(0, 40), R"({"properties":{"metadata":{"additionalPr)");
  EXPECT_EQ(index.definition().parameters["required"], nlohmann::ordered_json::array({"path"}));
  const DocSearchTool search("/w", nullptr);
  // Has to match what effective_k returns for an absent k.
  EXPECT_EQ(search.definition().parameters["properties"]["k"]["default"], 5);
  EXPECT_EQ(search.definition().name, "doc_search");
}

}  // namespace
}  // namespace corvane::tools
