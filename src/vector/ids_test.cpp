/*
 * Checks the naming functions against known hashes, hand-built byte strings and real folders,
 * files and symlinks made under a temporary directory. The hash tests touch no files; the others
 * share a fixture whose canonical root makes the expected paths comparable with the canonical ones
 * the code returns. Anchors are derived from a database path and then fed into source naming and
 * into the record check, the same order a write uses. The later tests go on to the store itself,
 * for its fingerprint check, its database paths and the lock that belongs to a path.
 */
#include "vector/ids.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "util/sha256.h"
#include "vector/store.h"
#include "vector/vector_test_support.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;
using corvane::test::write_file;

TEST(ChunkId, KnownValueAndDistinctness) {
  EXPECT_EQ(chunk_id("abc", 1), "378bdb28222a1fe10beef04913a3be2018c5b3e1d9859bc40a3c267c7898a809");
  std::set<std::string> ids;
  // Runs past 255 so that the second byte of the index comes into use: if it were dropped, index
  // 256 would repeat the id of 0 and the set would end with 256 members.
  for (std::uint64_t i = 0; i < 300; ++i) ids.insert(chunk_id("docs/a.md", i));
  EXPECT_EQ(ids.size(), 300u);
  EXPECT_EQ(chunk_id("docs/a.md", 7), chunk_id("docs/a.md", 7));
  // In little-endian order 256 begins 00 01 and 1 begins 01 00: the same byte values in other
  // places.
  EXPECT_NE(chunk_id("a", 256), chunk_id("a", 1));  // every byte of the index counts
}

TEST(ContentHash, TextThenSortedMetadata) {
  EXPECT_EQ(content_hash("hello", {}), util::sha256_hex("hello"));
  EXPECT_EQ(content_hash("", {}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The bytes: text, then per key NUL key NUL compact value, keys in order.
  const MetadataMap two{{"b", nlohmann::ordered_json::parse(R"({"y":1,"x":[true,null]})")}, {"a", 1.0}};
  // The literal is split after the zero byte because "\01" would be read as one octal escape and
  // swallow the 1 of 1.0.
  static constexpr char kBytes[] = "t\0a\0"
                                   "1.0\0b\0{\"x\":[true,null],\"y\":1}";
  // The explicit length keeps the embedded zero bytes, at which a plain C string would end; the 1
  // taken off is the literal's own terminator.
  EXPECT_EQ(content_hash("t", two), util::sha256_hex(std::string(kBytes, sizeof kBytes - 1)));
  EXPECT_NE(content_hash("t", two), content_hash("t", {{"a", 1.0}}));
  // The same pairs added in the other order, with the object's members swapped too. Neither may
  // change the hash, or a caller that merely builds its metadata differently would have its files
  // embedded again.
  MetadataMap reversed;
  reversed.emplace("a", 1.0);
  reversed.emplace("b", nlohmann::ordered_json::parse(R"({"x":[true,null],"y":1})"));
  EXPECT_EQ(content_hash("t", reversed), content_hash("t", two));
}

class AnchorTest : public testing::Test {
 protected:
  // Canonical because the temporary directory may itself lie behind a symlink, and the paths
  // compared with it have had their links resolved.
  fs::path root() const { return fs::canonical(dir_.path()); }
  corvane::test::TempDir dir_;
};

TEST_F(AnchorTest, FindsTheWorkTreeAboveTheDatabase) {
  // Holds only while no folder above the temporary directory has a .git entry, since the search
  // climbs through all parents.
  EXPECT_FALSE(anchored_root_of(root() / "plain" / "v.db"));
  fs::create_directories(root() / "repo" / ".git");
  // Folders that do not exist yet are climbed over.
  EXPECT_EQ(anchored_root_of(root() / "repo" / "not" / "yet" / "v.db"), root() / "repo");
  EXPECT_EQ(anchored_root_of(root() / "repo" / "v.db"), root() / "repo");
  // Linked work trees and submodules have a .git file in place of a folder; its presence is
  // enough.
  write_file(root() / "linked" / ".git", "gitdir: /elsewhere\n");
  EXPECT_EQ(anchored_root_of(root() / "linked" / "sub" / "v.db"), root() / "linked");
  EXPECT_FALSE(anchored_root_of("v.db"));
}

TEST_F(AnchorTest, SourceIds) {
  fs::create_directories(root() / "repo" / ".git");
  write_file(root() / "repo" / "docs" / "a.md", "x");
  write_file(root() / "outside.md", "x");
  fs::create_symlink(root() / "repo" / "docs" / "a.md", root() / "repo" / "link.md");
  const StoreAnchor repo = StoreAnchor::derive(root() / "repo" / "v.db");
  ASSERT_TRUE(repo.is_repo());
  EXPECT_EQ(source_id(repo, root() / "repo" / "docs" / "a.md").value_or("?"), "docs/a.md");
  // The link is resolved before the path is made relative, so both names of the file lead to one
  // source id and one set of rows.
  EXPECT_EQ(source_id(repo, root() / "repo" / "link.md").value_or("?"), "docs/a.md");
  EXPECT_EQ(source_id(repo, root() / "repo").value_or("?"), "");
  const auto outside = source_id(repo, root() / "outside.md");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().to_string(),
            "source " + (root() / "outside.md").string() +
                " is outside the repository root that owns this vector DB — index files inside the repo, or keep the "
                "DB outside the repo to use absolute local IDs");
  // Naming a source needs the file to exist; a path that cannot be resolved is an I/O failure, not
  // an "outside the repository" one.
  EXPECT_EQ(source_id(repo, root() / "repo" / "gone.md").error().kind, VectorStoreError::Kind::Io);

  const StoreAnchor local = StoreAnchor::derive(root() / "v.db");
  ASSERT_FALSE(local.is_repo());
  // The working directory belongs to the whole process, so it is put back before any check. The
  // call has to sit between the two changes, as a relative path is resolved against the directory
  // current at that moment.
  const fs::path cwd = fs::current_path();
  fs::current_path(root() / "repo");
  const auto relative = source_id(local, "docs/a.md");
  fs::current_path(cwd);
  EXPECT_EQ(relative.value_or("?"), (root() / "repo" / "docs" / "a.md").string());
}

TEST_F(AnchorTest, RecordAnchorAndFingerprintChecks) {
  fs::create_directories(root() / "repo" / ".git");
  const fs::path inside = root() / "repo" / "v.db";
  VectorMetadata local_record{.anchor = AnchorKind::Local};
  EXPECT_EQ(check_anchor_metadata(inside, local_record, StoreAnchor::derive(inside)).error().to_string(),
            "vector DB " + inside.string() +
                " anchor mismatch: metadata records absolute local source IDs but the DB is inside a git repository; "
                "refusing to write or reconcile so source IDs cannot mix");
  VectorMetadata repo_record{.anchor = AnchorKind::Repo};
  EXPECT_TRUE(check_anchor_metadata(inside, repo_record, StoreAnchor::derive(inside)));
  // Only the detail is compared here, since the prefix with the path was checked in the opposite
  // case above.
  EXPECT_EQ(check_anchor_metadata(root() / "v.db", repo_record, StoreAnchor::derive(root() / "v.db")).error().detail,
            "metadata records repository-relative source IDs but the DB is outside any git repository");

  const VectorStore store = VectorStore::open(test::spec_for(inside, "http://127.0.0.1:9", 3),
                                              test::embeddings_for({"http://x", {}, "m", 3}));
  EmbeddingFingerprint stored = store.fingerprint();
  EXPECT_TRUE(store.check_fingerprint(DbPath(inside), stored));
  // One differing field is enough to refuse; the message then shows both fingerprints whole,
  // stored first.
  stored.chunk_overlap = 100;
  EXPECT_EQ(store.check_fingerprint(DbPath(inside), stored).error().to_string(),
            "vector DB " + inside.string() +
                " fingerprint mismatch: stored EmbeddingFingerprint { schema: 2, model: \"test-embed\", dimensions: 3, "
                "metric: \"cosine\", chunk_chars: 1000, chunk_overlap: 100 }, requested EmbeddingFingerprint { schema: "
                "2, model: \"test-embed\", dimensions: 3, metric: \"cosine\", chunk_chars: 1000, chunk_overlap: 200 }");
}

TEST_F(AnchorTest, DatabasePaths) {
  const fs::path base = root() / "work";
  fs::create_directories(base);
  fs::create_symlink(base, root() / "via-link");
  config::VectorSpec relative = test::spec_for("store/./v.db", "http://x", 3);
  relative.db_path.kind = config::DbPathSpec::Kind::Relative;
  const VectorStore store = VectorStore::open(relative, test::embeddings_for(relative.embeddings));
  // The base is given through a symlink and the store folder does not exist, yet the link is
  // resolved and the "./" is gone.
  EXPECT_EQ(store.db_path_for(root() / "via-link").path(), base / "store" / "v.db");
  const VectorStore settled =
      VectorStore::open(test::spec_for("/a//b/./v.db", "http://x", 3), test::embeddings_for(relative.embeddings));
  EXPECT_EQ(settled.db_path_for(base).path(), "/a/b/v.db");
  EXPECT_EQ(DbPath("/a/b/"), DbPath("/a/b"));
  // Two spellings of one path must give the same lock, or two writers could change one file at the
  // same time.
  EXPECT_EQ(vector_lock(DbPath("/a/b/")), vector_lock(DbPath("/a/./b")));
  EXPECT_NE(vector_lock(DbPath("/a/b")), vector_lock(DbPath("/a/c")));
}

}  // namespace
}  // namespace corvane::vector
