/*
 * Runs the freshness check against real git repositories in temporary folders, with a fake
 * embedder that counts its requests. Most tests commit documents, index them with index_root,
 * change the work tree or the database file, call fresh() and then read the database back to see
 * what was kept, replaced or dropped. Others call discover_sources, the listing functions or the
 * turn-start check directly. Request counts show whether a document was embedded again, which the
 * stored text alone would not.
 */
#include "vector/reconcile.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "runtime/test_runtime.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "vector/classify.h"
#include "vector/ids.h"
#include "vector/listing.h"
#include "vector/parse.h"
#include "vector/vecdb/database.h"
#include "vector/vector_test_support.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;
using corvane::test::write_file;
using test::git_repo;
using test::sh;

constexpr std::size_t kDim = 16;
constexpr std::string_view kDeferred =
    "deferring reconcile: git index has unmerged entries (merge or rebase in progress)";

// PATH without git for the life of the guard.
class NoGitOnPath {
 public:
  // PATH points at a folder this guard creates, so a lookup of git finds nothing there. The old
  // value is copied into a string because the pointer from getenv need not survive setenv.
  explicit NoGitOnPath(const fs::path& empty_dir) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    fs::create_directories(empty_dir);
    ::setenv("PATH", empty_dir.c_str(), 1);
  }
  ~NoGitOnPath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// Gives each test its own repository, with the database inside it so that it counts as anchored
// there. fresh() goes through the store under test, while sources() and first_chunk() open the
// file separately and so see what was really saved.
class ReconcileTest : public corvane::test::RuntimeTest {
 protected:
  // The temporary folder is made canonical because discovery compares canonical paths with the
  // repository root; a symlink above it would make the documents look outside.
  ReconcileTest()
      : repo_(fs::canonical(dir_.path()) / "repo"), db_(repo_ / "vectors.db"),
        store_(VectorStore::open(test::spec_for(db_.path(), fake_.base_url(), kDim),
                                 test::embeddings_for(test::spec_for(db_.path(), fake_.base_url(), kDim).embeddings))) {
    EXPECT_TRUE(git_repo(repo_));
  }

  bool git(const std::string& command) { return sh(repo_, "git " + command); }
  void put(const std::string& name, std::string_view text) { write_file(repo_ / name, text); }

  // doc_index's road for a folder, without the tool: every file, then the root.
  void index_root(const std::string& folder, bool recursive = true) {
    const fs::path root = repo_ / folder;
    auto files = run(git_discover_files(db_.path(), root, recursive));
    ASSERT_TRUE(files && *files);
    for (const fs::path& f : **files) {
      if (!parse::is_supported(f)) continue;
      // Indexes with empty metadata, the same as record_root gets below, so a later reconcile
      // computes the same hashes for unchanged files.
      auto r = run(store_.index_file(db_, f, {}));
      ASSERT_TRUE(r) << r.error().to_string();
    }
    auto recorded = run(store_.record_root(db_, root, recursive, {}));
    ASSERT_TRUE(recorded) << recorded.error().to_string();
  }

  // The freshness check under the database's lock, as its callers run it.
  std::string fresh() {
    // The store and path are passed as parameters, so the coroutine owns copies of them. `held`
    // stays in its frame until ensure_fresh has finished.
    auto r = run([](VectorStore s, DbPath d) -> runtime::Awaitable<std::expected<void, ReconcileError>> {
      auto held = co_await vector_lock(d)->lock();
      co_return co_await ensure_fresh(s, d);
    }(store_, db_));
    return r ? "ok" : r.error().to_string();
  }

  // Failures come back as a bracketed text in place of the list, so they show up in the comparison
  // as a readable mismatch.
  std::vector<std::string> sources() {
    auto open = vecdb::Database::open(db_.path(), vecdb::Settings{.dimension = kDim});
    if (!open) return {"(no database)"};
    auto record = load_metadata(*open);
    if (!record || !*record) return {"(no record)"};
    return (*record)->manifest.sources;
  }
  // Reads the text of chunk 0, which is enough here because the test documents are a few words
  // long. "(none)" means the source has no such row.
  std::string first_chunk(const std::string& source) {
    auto open = vecdb::Database::open(db_.path(), vecdb::Settings{.dimension = kDim});
    if (!open) return "(no database)";
    auto row = open->get(chunk_id(source, 0));
    if (!row || !*row) return "(none)";
    return string_field(row_metadata((*row)->metadata).value_or(MetadataMap{}), "text");
  }

  // The order of these members matters: repo_ is built from dir_, db_ from repo_, and store_ from
  // both fake_ and db_.
  corvane::test::TempDir dir_;
  test::FakeEmbedder fake_{kDim};
  fs::path repo_;
  DbPath db_;
  VectorStore store_;
};

// Takes one repository through the life of a branch. Each step commits or checks out something, so
// HEAD differs from the recorded one and fresh() has a reason to reconcile.
TEST_F(ReconcileTest, FollowsEditsDeletionsCheckoutsAndDefersDuringARebase) {
  put(".gitignore", "vectors.db\n");
  put("docs/a.md", "alpha words");
  put("docs/b.md", "beta words");
  ASSERT_TRUE(git("add -A && git commit -qm docs"));
  index_root("docs");
  EXPECT_EQ(sources(), (std::vector<std::string>{"docs/a.md", "docs/b.md"}));
  EXPECT_FALSE(is_pending(db_.path()));

  // Unchanged: no reconcile, no request, no probe copy.
  const std::size_t requests = fake_.requests();
  const std::uint64_t probes = probes_made();
  EXPECT_EQ(fresh(), "ok");
  EXPECT_EQ(fake_.requests(), requests);
  EXPECT_EQ(probes_made(), probes);

  // An edit, committed: HEAD moved, the file is embedded again.
  put("docs/a.md", "alpha changed");
  ASSERT_TRUE(git("commit -qam edit"));
  EXPECT_EQ(fresh(), "ok");
  EXPECT_EQ(first_chunk("docs/a.md"), "alpha changed");
  // One request more, not two: b.md still matches its stored hash and is not embedded again.
  EXPECT_EQ(fake_.requests(), requests + 1);

  // A deletion: its rows and its name go.
  ASSERT_TRUE(git("rm -q docs/b.md && git commit -qm gone"));
  EXPECT_EQ(fresh(), "ok");
  EXPECT_EQ(sources(), (std::vector<std::string>{"docs/a.md"}));
  EXPECT_EQ(first_chunk("docs/b.md"), "(none)");

  // A checkout of another branch brings its documents, and back again.
  ASSERT_TRUE(git("checkout -qb other && mkdir -p docs/sub && echo gamma words > docs/sub/c.md && "
                  "git add docs/sub/c.md && git commit -qm c"));
  // docs was recorded as a recursive root, so a file in a new subfolder is picked up without being
  // indexed by hand.
  EXPECT_EQ(fresh(), "ok");
  EXPECT_EQ(sources(), (std::vector<std::string>{"docs/a.md", "docs/sub/c.md"}));
  ASSERT_TRUE(git("checkout -q main"));
  EXPECT_EQ(fresh(), "ok");
  EXPECT_EQ(sources(), (std::vector<std::string>{"docs/a.md"}));
  EXPECT_EQ(first_chunk("docs/sub/c.md"), "(none)");

  // A rebase that stops on a conflict: nothing is touched until it ends.
  ASSERT_TRUE(git("checkout -q other && echo mine > docs/a.md && git commit -qam mine && git checkout -q main && "
                  "echo theirs > docs/a.md && git commit -qam theirs && git checkout -q other"));
  // Both branches changed docs/a.md, so the rebase is expected to fail and leave unmerged entries
  // in the index.
  EXPECT_FALSE(git("rebase main"));
  const std::size_t before = fake_.requests();
  EXPECT_EQ(fresh(), kDeferred);
  EXPECT_EQ(fake_.requests(), before);
  ASSERT_TRUE(git("rebase --abort"));
  // The abort returns to the branch `other`, whose HEAD is not the one last recorded, so the
  // put-off reconcile now runs and a.md takes that branch's text.
  EXPECT_EQ(fresh(), "ok");
  EXPECT_EQ(first_chunk("docs/a.md"), "mine");
}

// Changes the database file itself while HEAD stays put: first its time, then its content, then
// its existence. What decides between repair and refusal is whether the file still holds its
// record.
TEST_F(ReconcileTest, ATouchedDatabaseNeedsItsManifest) {
  put("docs/a.md", "alpha words");
  ASSERT_TRUE(git("add docs && git commit -qm docs"));
  index_root("docs");
  // Touched, manifest intact: reconciled, fine.
  fs::last_write_time(db_.path(), fs::last_write_time(db_.path()) + std::chrono::seconds(5));
  EXPECT_EQ(fresh(), "ok");
  EXPECT_EQ(sources(), (std::vector<std::string>{"docs/a.md"}));

  // Replaced by a store without a record while state.json remains.
  close_db_handle(db_);
  fs::remove(db_.path());
  // The new store is valid but empty. It is the state recorded by the earlier run that turns this
  // from a fresh start into an error.
  ASSERT_TRUE(vecdb::Database::open_or_create(db_.path(), vecdb::Settings{.dimension = kDim}));
  EXPECT_EQ(fresh(), "vector DB at " + db_.shown() +
                         " has no v2 manifest (stale or replaced); refusing to rebuild it from the repository");

  // Not a database at all: marked pending and refused.
  close_db_handle(db_);
  write_file(db_.path(), "not a database");
  EXPECT_EQ(fresh(), "vector DB at " + db_.shown() +
                         " is corrupt or unreadable: file is not a readable vector store (bad magic, unreadable "
                         "rows, or corrupt v2 metadata)");
  EXPECT_TRUE(is_pending(db_.path()));
  // Gone with the marker left: the marker goes.
  fs::remove(db_.path());
  EXPECT_EQ(fresh(), "ok");
  EXPECT_FALSE(is_pending(db_.path()));
}

// A writer in another process killed at random moments, until it has left
// its journal beside the store 200 times: each time the next check
// recovers the store instead of refusing it, the store searches, and every
// batch the writer was told was stored is there.
TEST_F(ReconcileTest, AStoreAWriterWasKilledInIsRecoveredNotRefused) {
  put(".gitignore", "vectors.db\n");
  put("docs/a.md", "alpha words");
  ASSERT_TRUE(git("add -A && git commit -qm docs"));
  index_root("docs");
  close_db_handle(db_);
  // The journal's name is the database's path with "-journal" appended, in the same folder.
  const std::string journal = db_.path().native() + "-journal";
  // A fixed seed repeats the same sequence of delays, though where a kill lands still depends on
  // scheduling.
  std::mt19937 rng(57);
  std::vector<std::string> acknowledged;
  int journals = 0;
  int round = 0;
  // Stops at 200 journals left behind. The cap of 2000 rounds keeps the test finite if kills keep
  // missing the moment, and the check after the loop then fails.
  for (; journals < 200 && round < 2000; ++round) {
    SCOPED_TRACE(round);
    // The pipe carries the child's acknowledgements. Whatever was written before the kill stays
    // readable afterwards, and the 20 ints of a full run fit without a reader, so the child does
    // not block on it.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit alone, so it does not run the exit handlers or flush the
    // buffers it inherited from the test process.
    if (child == 0) {
      ::close(fds[0]);
      auto db = vecdb::Database::open(db_.path(), vecdb::Settings{.dimension = kDim});
      if (!db) ::_exit(2);
      for (int b = 0; b < 20; ++b) {
        std::vector<vecdb::Entry> batch;
        for (int i = 0; i < 10; ++i) {
          std::vector<float> v(kDim, 1.0f);
          // Makes the vectors of a round differ: batch 0, entry 3 has 2.0 at index 3 and 1.0
          // elsewhere, and batch 1, entry 3 has 3.0 there.
          v[static_cast<std::size_t>(i)] += static_cast<float>(b + 1);
          batch.push_back({fmt::format("w{}-{}-{}", round, b, i), std::move(v), "{}"});
        }
        if (!db->insert_batch(batch)) ::_exit(3);
        // The batch number is sent only after insert_batch has returned success. A batch stored
        // but not yet announced may be present or not; the test makes no claim about it.
        if (::write(fds[1], &b, sizeof b) != sizeof b) ::_exit(4);
      }
      ::pause();
      ::_exit(0);
    }
    ::close(fds[1]);
    // Between 0.5 and 15 milliseconds, so the kill can fall before, between or during the batches.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(500, 15000)(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure it is gone before the journal is measured and the store is
    // opened. Its status is not examined.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    int b = 0;
    std::vector<std::string> now;
    // The parent has closed its own write end, so read returns 0 once the dead child's
    // acknowledgements are used up. A 2 read here stands for the ten ids from w<round>-2-0 to
    // w<round>-2-9.
    while (::read(fds[0], &b, sizeof b) == sizeof b) {
      for (int i = 0; i < 10; ++i) now.push_back(fmt::format("w{}-{}-{}", round, b, i));
    }
    ::close(fds[0]);
    // An empty journal is no journal: only one with pages to roll back counts.
    std::error_code ec;
    // The error code has to be tested too: for a missing journal file_size returns the largest
    // value of its type, which is also above zero. The size is taken before fresh(), since the
    // check recovers the store.
    if (fs::file_size(journal, ec) > 0 && !ec) ++journals;

    ASSERT_EQ(fresh(), "ok");
    auto hits = run(store_.search(db_, "alpha words", 1));
    ASSERT_TRUE(hits) << hits.error().to_string();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().source, "docs/a.md");
    auto handle = run(store_.db(db_));
    ASSERT_TRUE(handle);
    for (const std::string& id : now) ASSERT_TRUE(*(*handle)->contains(id)) << id;
    acknowledged.insert(acknowledged.end(), now.begin(), now.end());
  }
  EXPECT_EQ(journals, 200) << "in " << round << " rounds";
  // Looks again at the end with a separately opened database, so a batch that survived its own
  // round but was lost in a later recovery is caught.
  auto db = vecdb::Database::open(db_.path(), vecdb::Settings{.dimension = kDim});
  ASSERT_TRUE(db);
  for (const std::string& id : acknowledged) ASSERT_TRUE(*db->contains(id)) << id;
}

TEST_F(ReconcileTest, WithoutGitNothingIsWalkedAndTheReconcileWaits) {
  put("docs/a.md", "alpha words");
  ASSERT_TRUE(git("add docs && git commit -qm docs"));
  index_root("docs");
  // Neither new file is committed, so HEAD does not move. Once git is back, it is the pending
  // marker left by the failed run that gets them noticed.
  put("docs/new.md", "fresh words");
  put("docs/.hidden/h.md", "hidden words");
  const std::size_t requests = fake_.requests();
  {
    NoGitOnPath no_git(dir_ / "empty-bin");
    // git rev-parse cannot run: a reconcile, whose listing cannot either.
    EXPECT_EQ(fresh(), "reconcile interrupted: cannot run git ls-files: cannot start `git`: No such file or directory");
    EXPECT_EQ(sources(), std::vector<std::string>{"docs/a.md"});
    EXPECT_EQ(fake_.requests(), requests);
    EXPECT_TRUE(is_pending(db_.path()));
  }
  EXPECT_EQ(fresh(), "ok");  // with git back, the owed reconcile runs
  EXPECT_EQ(sources(), (std::vector<std::string>{"docs/.hidden/h.md", "docs/a.md", "docs/new.md"}));
  // One request for each of the two new files; docs/a.md still matches its stored hash.
  EXPECT_EQ(fake_.requests(), requests + 2);
}

// Both files under private/ match the ignore rule, but shared.md was added with -f and is tracked.
// Being tracked is what keeps it among the sources, while keys.md is left out.
TEST_F(ReconcileTest, SourcesThatGitIgnoresAndDoesNotTrackAreNotRead) {
  put(".gitignore", "private/\n");
  put("private/keys.md", "secret words");
  put("private/shared.md", "forced words");
  put("notes.md", "plain words");
  ASSERT_TRUE(git("add .gitignore notes.md && git add -f private/shared.md && git commit -qm c"));
  // With no roots in the manifest, the three names reach discover_sources through the source list
  // alone, which is where git's answer is applied.
  VectorMetadata record{.anchor = AnchorKind::Repo,
                        .fingerprint = store_.fingerprint(),
                        .manifest = {.roots = {}, .sources = {"notes.md", "private/keys.md", "private/shared.md"}}};
  auto found = run(discover_sources(record, db_, repo_));
  ASSERT_TRUE(found);
  std::vector<std::string> ids;
  for (const auto& [id, doc] : *found) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"notes.md", "private/shared.md"}));
}

// Covers the ways a manifest path can point elsewhere: through a symlink inside the repository or
// through a '..' component. Both fail the call for a root; for a source the symlink fails it and
// the '..' is skipped.
TEST_F(ReconcileTest, ManifestPathsThatLeaveTheRepository) {
  fs::create_directories(dir_ / "outside");
  write_file(dir_ / "outside" / "x.md", "x");
  fs::create_directory_symlink(dir_ / "outside", repo_ / "out");
  // Gives the number of documents found, or the error's text, so that both outcomes can be
  // compared as strings.
  const auto texts = [&](VectorManifest manifest) {
    VectorMetadata record{.anchor = AnchorKind::Repo, .manifest = std::move(manifest)};
    auto found = run(discover_sources(record, db_, repo_));
    return found ? std::to_string(found->size()) : found.error().to_string();
  };
  EXPECT_EQ(texts({.roots = {{.root = "out", .recursive = true}}}),
            "invalid vector metadata: root \"out\" resolves outside the repository");
  EXPECT_EQ(texts({.roots = {}, .sources = {"out/x.md"}}),
            "invalid vector metadata: source \"out/x.md\" resolves outside the repository");
  EXPECT_EQ(texts({.roots = {{.root = "../x"}}}), "invalid vector metadata: \"../x\" contains a '..' component");
  EXPECT_EQ(texts({.roots = {}, .sources = {"../x.md", "gone.md"}}), "0");  // a bad source is only skipped
}

// Adds nothing to the fixture; the derived type gives the listing tests a suite name of their own.
class ListingTest : public ReconcileTest {};

// Builds a tree with tracked, untracked, ignored and deleted files and checks what discover_files
// lists from various starting points, with git and without it.
TEST_F(ListingTest, GitAndTheWalkAgree) {
  put(".gitignore", "build/\n");
  put("d*/f.md", "1");
  put("dz/g.md", "2");
  put("top/a.md", "3");
  put("top/sub/b.md", "4");
  put("build/out.md", "5");
  put("vectors.db.corvane/state.json", "{}");
  ASSERT_TRUE(git("add -A && git commit -qm files"));
  put("top/untracked.md", "6");
  // --cached takes a.md out of the index and leaves it on disk, so it must still be listed, now as
  // an untracked file.
  ASSERT_TRUE(git("rm -q --cached top/a.md && git commit -qm untrack"));
  // Still in git's index but gone from disk, so it must not appear in the listings below.
  fs::remove(repo_ / "top" / "sub" / "b.md");
  put("top/sub/b2.md", "7");
  // Returns paths relative to the repository without sorting them, so the comparisons below also
  // fix the order. An error becomes the single element of the list.
  const auto listed = [&](const fs::path& root, bool recursive) {
    auto files = run(discover_files(repo_, root, recursive, db_.path()));
    std::vector<std::string> out;
    if (!files) return std::vector<std::string>{files.error()};
    for (const fs::path& f : *files) out.push_back(f.lexically_relative(repo_).string());
    return out;
  };
  // A folder name is no pattern: "d*" lists d*/ alone.
  EXPECT_EQ(listed(repo_ / "d*", true), std::vector<std::string>{"d*/f.md"});
  EXPECT_EQ(listed(repo_ / "top", false), (std::vector<std::string>{"top/a.md", "top/untracked.md"}));
  EXPECT_EQ(listed(repo_ / "top", true), (std::vector<std::string>{"top/a.md", "top/sub/b2.md", "top/untracked.md"}));
  EXPECT_EQ(listed(repo_ / "build", true), std::vector<std::string>{});  // all ignored: not walked
  EXPECT_EQ(listed(repo_ / "top" / "a.md", false), std::vector<std::string>{"top/a.md"});
  const auto everything = listed(repo_, true);
  // state.json was committed with the rest, so its absence comes from leaving out the database's
  // state folder, not from an ignore rule.
  EXPECT_EQ(std::count(everything.begin(), everything.end(), "vectors.db.corvane/state.json"), 0);
  EXPECT_EQ(std::count(everything.begin(), everything.end(), ".gitignore"), 1);

  // A name that is not UTF-8 is left out alone; the rest stands.
  put("top/caf\xe9.md", "8");
  EXPECT_EQ(listed(repo_ / "top", false), (std::vector<std::string>{"top/a.md", "top/untracked.md"}));

  // Without git, a folder is not walked in its place; a single file needs no git.
  NoGitOnPath no_git(dir_ / "empty-bin");
  EXPECT_EQ(listed(repo_ / "build", true),
            std::vector<std::string>{"cannot run git ls-files: cannot start `git`: No such file or directory"});
  EXPECT_EQ(listed(repo_ / "top" / "a.md", false), std::vector<std::string>{"top/a.md"});
  // A root that does not exist gives an empty list and not the error about git, even though git
  // cannot be started here.
  EXPECT_EQ(listed(repo_ / "gone", true), std::vector<std::string>{});
}

// deep/back points at the folder the walk began in, so following it blindly would go round again.
// Each file must be listed once, under its direct path. Without recursion only f.md is seen, and a
// missing folder gives an empty list.
TEST(Walk, ALinkBackToAnAncestorEnds) {
  corvane::test::TempDir dir;
  write_file(dir / "loop" / "f.md", "x");
  write_file(dir / "loop" / "deep" / "g.md", "y");
  fs::create_directory_symlink(dir / "loop", dir / "loop" / "deep" / "back");
  FileList out = collect_dir(dir / "loop", true);
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (FileList{dir / "loop" / "deep" / "g.md", dir / "loop" / "f.md"}));
  EXPECT_EQ(collect_dir(dir / "loop", false), FileList{dir / "loop" / "f.md"});
  EXPECT_EQ(collect_dir(dir / "missing", true), FileList{});
}

// Takes the turn-start check through its three results: Skipped while another holder has the lock,
// Failed when the reconcile is deferred, and Fresh once the obstacle is gone.
TEST_F(ReconcileTest, TurnStartSkipsWhileTheLockIsHeldAndOnlyLogsAFailure) {
  put("docs/a.md", "alpha words");
  ASSERT_TRUE(git("add docs && git commit -qm docs"));
  index_root("docs");
  // The bare folder is enough for the work tree to count as being in the middle of a rebase; no
  // real conflict is needed.
  ASSERT_TRUE(fs::create_directories(repo_ / ".git" / "rebase-merge"));
  corvane::test::LogCapture log("corvane=warn");
  {
    auto held = vector_lock(db_)->try_lock();
    ASSERT_TRUE(held);
    EXPECT_EQ(run(turn_start_freshness(store_, repo_)), TurnCheck::Skipped);
  }
  // A skipped check is not a failure and must log nothing. The inner scope has ended by now, so
  // the lock is free for the next call.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(run(turn_start_freshness(store_, repo_)), TurnCheck::Failed);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{" WARN corvane: turn-start reconciliation failed; will retry on next turn error=" +
                                     std::string(kDeferred)});
  fs::remove(repo_ / ".git" / "rebase-merge");
  EXPECT_EQ(run(turn_start_freshness(store_, repo_)), TurnCheck::Fresh);
}

}  // namespace
}  // namespace corvane::vector
