/*
 * Builds real database files and git repositories in a temporary folder and checks what the
 * classifier and the state functions make of them. The first half runs classify_db on stores,
 * damaged files and a store whose writer died, and compares both the kind and the number of stores
 * opened. That number comes from a counter shared by the whole process, as is the cache of
 * answers, so tests compare differences of it. The second half covers the state folder beside a
 * database, the pending marker, the state file and the git queries.
 */
#include "vector/classify.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/test_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "vector/metadata.h"
#include "vector/state.h"
#include "vector/vecdb/database.h"
#include "vector/vecdb/file_prefix.h"
#include "vector/vecdb/offset_vfs.h"
#include "vector/vector_test_support.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;
using corvane::test::write_file;

// Built from iterators, so the length is that of the array whatever bytes it holds.
std::string magic() { return std::string(vecdb::kFileMagic.begin(), vecdb::kFileMagic.end()); }

using test::git_repo;
using test::sh;

class ClassifyTest : public corvane::test::RuntimeTest {
 protected:
  DbKind classify(const fs::path& p) { return run(classify_db(p)); }
  // A real store with `rows` entries and, when given, a record text.
  fs::path store(const std::string& name, int rows, std::optional<std::string> record) {
    const fs::path p = dir_ / name;
    auto db = vecdb::Database::open_or_create(p, vecdb::Settings{.dimension = 2});
    EXPECT_TRUE(db);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed open is noted
    // above and left here, before db is used.
    if (!db) return p;
    for (int i = 0; i < rows; ++i) {
      // The fixed first component keeps the vector of row 0 from being all zeros.
      EXPECT_TRUE(db->insert_batch(std::vector<vecdb::Entry>{{"id" + std::to_string(i), {1.0f, float(i)}, "{}"}}));
    }
    // Without a record the rows decide the kind: none reads as Empty, one or more as Legacy.
    if (record) {
      // The text goes in as it stands, not through save_metadata, so a case can plant a record
      // that load_metadata refuses.
      EXPECT_TRUE(db->set_named(kMetadataKey, *record));
    }
    return p;
  }
  // Leftover files beside the database or in its state folder.
  std::size_t probe_files() const {
    std::size_t n = 0;
    // Only dir_ is walked; a copy made in the system's temporary folder would not be counted.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      n += e.path().filename().string().find(".probe-") != std::string::npos;
    }
    return n;
  }
  corvane::test::TempDir dir_;
};

TEST_F(ClassifyTest, KindsOfFiles) {
  const std::string v2 = R"({"schema":2,"anchor":"local","fingerprint":[2,"m",2,"cosine",1000,200],"manifest":{}})";
  write_file(dir_ / "zero.db", "");
  // One byte short: db_file_health reads 8 of the 9 bytes and answers Bad, so no store is opened.
  write_file(dir_ / "eight.db", magic().substr(0, 8));
  // The first nine bytes pass, so this file does reach the open, which refuses it. The count of 0
  // shows that the refusal itself settled the kind, since falling back to a copy would have
  // counted a probe.
  write_file(dir_ / "junk.db", magic() + std::string(5000, 'j'));
  fs::create_directories(dir_ / "folder.db");
  struct Case {
    fs::path path;
    DbKind want;
    std::uint64_t probes;  // stores this classification opens
  };
  // In the last two cases the store opens, so a probe is counted, and then its record fails to
  // load. A later schema is told apart from other failures and its number is kept: schema 3 must
  // come back as newer_schema 3, which the comparison of kinds includes.
  const Case cases[] = {
      {dir_ / "none.db", {DbKind::Missing}, 0},
      {dir_ / "folder.db", {DbKind::Corrupt}, 0},
      {dir_ / "zero.db", {DbKind::Corrupt}, 0},
      {dir_ / "eight.db", {DbKind::Corrupt}, 0},
      {dir_ / "junk.db", {DbKind::Corrupt}, 0},
      {store("empty.db", 0, std::nullopt), {DbKind::Empty}, 1},
      {store("legacy.db", 2, std::nullopt), {DbKind::Legacy}, 1},
      {store("usable.db", 1, v2), {DbKind::Usable}, 1},
      {store("newer.db", 0, R"({"schema":3})"), {DbKind::Newer, 3}, 1},
      {store("bad-record.db", 0, R"({"schema":2})"), {DbKind::Corrupt}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    const std::uint64_t before = probes_made();
    EXPECT_EQ(classify(c.path), c.want);
    EXPECT_EQ(probes_made() - before, c.probes);
  }
  EXPECT_EQ(probe_files(), 0u);
  // The live file was probed: no copy, no state folder for one.
  EXPECT_FALSE(fs::exists(dir_ / "usable.db.corvane"));
}

// A writer killed in the middle of a commit leaves its journal beside the
// file, and the file holding half of the new pages.
void leave_hot_journal(const fs::path& db) {
  // The writer is a separate process so that it can end by _exit, which runs no destructors.
  // SQLite then never closes the connection, and closing it would roll the transaction back and
  // remove the journal.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto open = vecdb::Database::open(db, vecdb::Settings{.dimension = 2});
    // A gtest failure in the child would not reach the parent, so a failed open leaves as an exit
    // code, 2 or 3, that the parent checks.
    if (!open) ::_exit(2);
    (void)open->flush();
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, vecdb::offset_vfs_name()) != SQLITE_OK) ::_exit(3);
    // A cache of one page makes SQLite write pages into the file before
    // the commit; the process then ends without one.
    sqlite3_exec(raw,
                 "PRAGMA cache_size = 1; BEGIN IMMEDIATE; DROP TABLE graph; DELETE FROM named; DELETE FROM entries;",
                 nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  int status = 0;
  // Once the child has been waited for, its file locks are gone too, and the test can open the
  // database.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ClassifyTest, AJournalLeftByAKilledWriterIsRolledBack) {
  const std::string v2 = R"({"schema":2,"anchor":"local","fingerprint":[2,"m",2,"cosine",1000,200],"manifest":{}})";
  const fs::path p = store("killed.db", 0, v2);
  {
    // The scope ends this handle before the fork, as a SQLite connection must not be carried into
    // a child process.
    auto db = vecdb::Database::open(p, vecdb::Settings{.dimension = 2});
    ASSERT_TRUE(db);
    std::vector<vecdb::Entry> rows;
    // Enough rows that deleting them touches more pages than a cache of one page can hold, which
    // forces changed pages into the file before the commit.
    for (int i = 0; i < 3000; ++i) rows.push_back({"id" + std::to_string(i), {1.0f, float(i)}, "{}"});
    ASSERT_TRUE(db->insert_batch(rows));
  }
  leave_hot_journal(p);
  // A failed assertion inside the helper only returns from the helper, so this check is what stops
  // the test when no journal was left.
  ASSERT_TRUE(fs::exists(p.native() + "-journal"));
  // The killed transaction had deleted the record and the rows; Usable means that the record is
  // back.
  EXPECT_EQ(classify(p), DbKind{DbKind::Usable});
  // The journal is gone because the live file itself was rolled back; probing a copy would have
  // left the original's journal in place.
  EXPECT_FALSE(fs::exists(p.native() + "-journal"));
  auto db = vecdb::Database::open(p, vecdb::Settings{.dimension = 2});
  ASSERT_TRUE(db);
  EXPECT_EQ(db->list_ids()->size(), 3000u);
  EXPECT_EQ(probe_files(), 0u);
}

TEST_F(ClassifyTest, CachedPerStamp) {
  const fs::path p = store("cached.db", 0, std::nullopt);
  const std::uint64_t before = probes_made();
  EXPECT_EQ(classify(p), DbKind{DbKind::Empty});
  EXPECT_EQ(classify(p), DbKind{DbKind::Empty});
  // Two calls, one probe: the second finds the same path with the same size and modification time
  // in the cache.
  EXPECT_EQ(probes_made() - before, 1u);
  // A new modification time is a new file.
  const auto stamp = file_stat(p);
  ASSERT_TRUE(stamp);
  // The size stays as it was, so the time alone must make the stamp differ.
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
  EXPECT_NE(file_stat(p), stamp);
  EXPECT_EQ(classify(p), DbKind{DbKind::Empty});
  EXPECT_EQ(probes_made() - before, 2u);
  // Gone: Missing, and the stale entry is dropped with it.
  fs::remove(p);
  EXPECT_EQ(classify(p), DbKind{DbKind::Missing});
  write_file(p, "");
  EXPECT_EQ(classify(p), DbKind{DbKind::Corrupt});
}

TEST_F(ClassifyTest, ABlockedStateFolderDoesNotStopTheProbe) {
  const fs::path p = store("blocked.db", 0, std::nullopt);
  write_file(dir_ / "blocked.db.corvane", "a file where the state folder would go");
  const std::uint64_t before = probes_made();
  // The live file opens, so probe_db answers before it ever asks for a state folder, and the file
  // in the way does not matter.
  EXPECT_EQ(classify(p), DbKind{DbKind::Empty});
  EXPECT_EQ(probes_made() - before, 1u);
  EXPECT_EQ(probe_files(), 0u);
}

TEST(StateFolder, Names) {
  EXPECT_EQ(state_dir_for("/repo/docs/vectors.db"), "/repo/docs/vectors.db.corvane");
  // A name without an extension gains ".db" before the suffix, while "a.b.c" below is kept as it
  // is.
  EXPECT_EQ(state_dir_for("/repo/docs/store"), "/repo/docs/store.db.corvane");
  EXPECT_EQ(state_dir_for("/x/a.b.c"), "/x/a.b.c.corvane");
  const std::string name = probe_file_name("/x/v.db");
  EXPECT_TRUE(name.starts_with(".v.db.probe-" + std::to_string(::getpid()) + "-")) << name;
  EXPECT_TRUE(name.ends_with(".tmp")) << name;
  // The sequence number keeps two names for one path apart even if both calls read the same
  // nanosecond.
  EXPECT_NE(probe_file_name("/x/v.db"), probe_file_name("/x/v.db"));
}

// No store is built for these tests: the state file records a size and a modification time, so
// plain bytes will do as the database.
class StateTest : public corvane::test::RuntimeTest {
 protected:
  corvane::test::TempDir dir_;
};

TEST_F(StateTest, PendingMarker) {
  const fs::path db = dir_ / "v.db";
  // Clearing a marker that was never set succeeds and does not create the folder.
  ASSERT_TRUE(set_pending(db, false));
  EXPECT_FALSE(fs::exists(dir_ / "v.db.corvane"));
  ASSERT_TRUE(set_pending(db, true));
  EXPECT_TRUE(is_pending(db));
  EXPECT_EQ(corvane::test::read_file(dir_ / "v.db.corvane" / "pending"), "pending");
  ASSERT_TRUE(set_pending(db, false));
  EXPECT_FALSE(is_pending(db));
}

TEST_F(StateTest, StateFile) {
  const fs::path db = dir_ / "v.db";
  auto none = read_state(db);
  // A missing state file is no error: the outer result holds a value and the optional inside it is
  // empty.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  write_file(dir_ / "v.db.corvane" / "state.json", R"({"last_head":"","db_size":1,"db_mtime":2})");
  // The text is 41 characters long, so the error points at the closing brace, where the field is
  // known to be absent.
  EXPECT_EQ(read_state(db).error(), "missing field `last_reconciled` at line 1 column 41");
  write_file(dir_ / "v.db.corvane" / "state.json",
             R"({"last_head":"a","db_size":1,"db_mtime":2,"last_reconciled":3,"x":0} )");
  // The unknown field and the space after the closing brace are both accepted; the text after the
  // brace in the next case is not.
  EXPECT_EQ(read_state(db).value_or(std::nullopt), (ReconcileState{"a", 1, 2, 3}));
  write_file(dir_ / "v.db.corvane" / "state.json",
             R"({"last_head":"a","db_size":1,"db_mtime":2,"last_reconciled":3} x)");
  EXPECT_FALSE(read_state(db));

  // Outside a repository the head is empty; the file is pretty, with no final line feed.
  write_file(db, "12345");
  ASSERT_TRUE(run(record_state(db)));
  const std::string text = corvane::test::read_file(dir_ / "v.db.corvane" / "state.json");
  EXPECT_TRUE(text.starts_with("{\n  \"last_head\": \"\",\n  \"db_size\": 5,\n  \"db_mtime\": ")) << text;
  EXPECT_TRUE(text.ends_with("}")) << text;
  const auto state = read_state(db).value_or(std::nullopt);
  ASSERT_TRUE(state);
  EXPECT_FALSE(db_stamp_changed(db, *state));
  EXPECT_GT(state->last_reconciled, 1700000000u);
  // The recorded stamp is remembered as a usable store: no probe.
  const std::uint64_t before = probes_made();
  // Five bytes would fail the nine-byte check, so Usable can only come from the cache entry that
  // record_state left.
  EXPECT_EQ(run(classify_db(db)), DbKind{DbKind::Usable});
  EXPECT_EQ(probes_made(), before);
  // Going from 5 to 6 bytes changes the stamp by its size, so the test does not depend on the
  // clock having moved on.
  write_file(db, "123456");
  EXPECT_TRUE(db_stamp_changed(db, *state));
}

TEST_F(StateTest, GitQueries) {
  // Links in the temporary folder's path are resolved first, so the comparisons below do not
  // depend on whether a root comes back resolved.
  const fs::path repo = fs::canonical(dir_.path()) / "repo";
  ASSERT_TRUE(git_repo(repo));
  EXPECT_EQ(repo_root(repo / "sub" / "v.db").value_or("?"), repo);
  EXPECT_EQ(repo_root(dir_ / "v.db").error().to_string(),
            "vector DB at " + (dir_ / "v.db").string() + " is not inside a git repository");
  const auto head = run(git_head(repo));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size(), 40u);
  ASSERT_TRUE(run(record_state(repo / "v.db")));
  // No commit was passed to record_state, so it looked up HEAD itself.
  EXPECT_EQ(read_state(repo / "v.db").value_or(std::nullopt).value_or(ReconcileState{}).last_head, *head);
  fs::create_directories(dir_ / "plain");
  EXPECT_EQ(run(git_head(dir_ / "plain")).error().to_string(),
            "git operation failed: git rev-parse returned non-zero exit code");

  EXPECT_FALSE(run(git_worktree_unstable(repo)));
  // A linked work tree's merge state lies below the main repository's git
  // folder, where its ".git" file points.
  ASSERT_TRUE(sh(repo, "git worktree add -q ../linked"));
  const fs::path linked = repo.parent_path() / "linked";
  ASSERT_TRUE(fs::is_regular_file(linked / ".git"));
  EXPECT_FALSE(run(git_worktree_unstable(linked)));
  // A merge marks only the work tree it runs in: the linked tree becomes unstable and the main
  // one, checked next, does not.
  write_file(repo / ".git" / "worktrees" / "linked" / "MERGE_HEAD", *head + "\n");
  EXPECT_TRUE(run(git_worktree_unstable(linked)));
  EXPECT_FALSE(run(git_worktree_unstable(repo)));
  // The folder's presence is enough; it is left empty here.
  fs::create_directories(repo / ".git" / "rebase-merge");
  EXPECT_TRUE(run(git_worktree_unstable(repo)));
}

}  // namespace
}  // namespace corvane::vector
