/*
 * Tests how a store hands out database handles by path. Each test builds a store over a temporary
 * folder, then drives its awaitable calls to completion through the fixture's run. The first test
 * follows one path from absent, through two concurrent opens, to a close and a second open. The
 * other checks which error a failed open reports and that a later call tries again.
 */
#include "vector/store.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "runtime/task.h"
#include "runtime/test_runtime.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "vector/vecdb/database.h"
#include "vector/vector_test_support.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;
using Handle = std::expected<DbHandle, VectorStoreError>;

class RegistryTest : public corvane::test::RuntimeTest {
 protected:
  RegistryTest() : RuntimeTest(2) {}
  VectorStore store() const {
    const auto spec = test::spec_for(dir_ / "unused.db", "http://127.0.0.1:9", 4);
    return VectorStore::open(spec, test::embeddings_for(spec.embeddings));
  }
  corvane::test::TempDir dir_;
};

TEST_F(RegistryTest, OpensOnDemandAndSharesOneDatabase) {
  const VectorStore s = store();
  const DbPath db(dir_ / "new" / "vectors.db");
  // A missing file is a success holding a null handle, not an error, and the lookup must not
  // create the parent folder either.
  Handle none = run(s.db_if_exists(db));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "new"));

  // Two tasks at once: one open, both get it.
  auto both = run([](VectorStore s, DbPath db) -> runtime::Awaitable<std::pair<Handle, Handle>> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Both tasks are spawned before either is joined; joining the first at once would let its open
    // finish before the second began.
    auto a = runtime::spawn(ex, s.db(db));
    auto b = runtime::spawn(ex, s.db(db));
    auto ra = co_await a.join();
    auto rb = co_await b.join();
    // ASSERT macros use a plain return, which a coroutine cannot contain, so this throws instead.
    if (!ra || !rb) throw std::runtime_error("a task ended early");
    co_return std::pair<Handle, Handle>{*ra, *rb};
  }(s, db));
  ASSERT_TRUE(both.first && both.second);
  EXPECT_EQ(*both.first, *both.second);
  EXPECT_TRUE(fs::exists(db.path()));
  // The extra "./" spells the same file differently and must still find the open handle.
  EXPECT_EQ(run(s.db_if_exists(DbPath(dir_ / "new" / "./vectors.db"))).value_or(nullptr), *both.first);

  // After closing, the next caller opens anew; the old holder keeps working.
  close_db_handle(db);
  const Handle again = run(s.db(db));
  ASSERT_TRUE(again);
  // The first handle is still held here, so its address cannot be reused and differing pointers
  // prove a new object.
  EXPECT_NE(*again, *both.first);
  EXPECT_TRUE((*both.first)->set_named("k", "v"));
  // An error and an absent name both collapse to an empty optional, which fails the comparison
  // with "v".
  EXPECT_EQ((*again)->get_named("k").value_or(std::nullopt), "v");
}

TEST_F(RegistryTest, AFailedOpenIsNotRemembered) {
  const VectorStore s = store();
  const DbPath db(dir_ / "junk.db");
  corvane::test::write_file(db.path(), "not a vector database at all");
  const Handle failed = run(s.db(db));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, VectorStoreError::Kind::Open);
  EXPECT_TRUE(failed.error().to_string().starts_with("failed to open vector DB at " + db.shown() + ": "))
      << failed.error().to_string();
  // With the junk gone the same path must open, which a cached failure would prevent.
  fs::remove(db.path());
  EXPECT_TRUE(run(s.db(db)));

  // A parent that cannot be a folder.
  corvane::test::write_file(dir_ / "file", "x");
  const Handle no_dir = run(s.db(DbPath(dir_ / "file" / "v.db")));
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().kind, VectorStoreError::Kind::Io);
  // The error names the parent that blocks the folder, not the database path below it.
  EXPECT_EQ(no_dir.error().path, (dir_ / "file").string());
}

}  // namespace
}  // namespace corvane::vector
