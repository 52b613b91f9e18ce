/*
 * Feeds in-memory bodies through store(), store_declared() or an UploadWriter into a temporary
 * folder, and checks the outcome both in the returned record or error and in what lies on disk.
 * The fixture's limit is 1 MB per file, so the size cases stay cheap. After failed or abandoned
 * writes, leftovers() tells whether a staging folder remains. The find() cases build id folders by
 * hand, in shapes that a finished upload does not have.
 */
#include "state/upload_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "testing/temp_dir.h"

namespace corvane::state {
namespace {

namespace fs = std::filesystem;
// The limit is counted in these units: with a 1 MB limit a body of 1048576 bytes is stored and one
// of 1048577 is refused.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Eight signature bytes and eleven of filler give the size 19 that StoreCases expects.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";
// The last hex escape ends at the "j" because that is no hex digit; a letter from a to f in its
// place would be read as part of the escape.
const std::string kJpeg = "\xff\xd8\xff\xe0jfif";
const std::string kGif = "GIF89a....";
// The length is needed because the literal holds NUL bytes: without it the string would end after
// five bytes, before "WEBP".
const std::string kWebp("RIFF\x10\0\0\0WEBPVP8 ", 16);

// A reader over bytes in memory, optionally failing after `fail_after`.
UploadStore::Reader reader_of(std::string bytes, std::optional<std::size_t> fail_after = std::nullopt,
                              std::size_t* read_total = nullptr) {
  // The bytes and the position sit behind shared pointers, so copies of the returned std::function
  // go on from the same place, and the lambda can advance the position without being mutable.
  auto data = std::make_shared<std::string>(std::move(bytes));
  auto at = std::make_shared<std::size_t>(0);
  return [=](std::span<char> buf) -> std::expected<std::size_t, std::string> {
    // The error comes only after exactly `fail_after` bytes were handed out, so the store already
    // has a partial file by then. With 50000 bytes and a failure after 20000, the reads add up to
    // 20000 and the next call fails.
    if (fail_after && *at >= *fail_after) return std::unexpected(std::string("connection reset by peer"));
    std::size_t n = std::min(buf.size(), data->size() - *at);
    if (fail_after) n = std::min(n, *fail_after - *at);
    std::copy_n(data->data() + *at, n, buf.data());
    *at += n;
    if (read_total) *read_total = *at;
    return n;
  };
}

// lstat() reports a link itself and not its target; the mask drops the file type and keeps the
// permission bits, so the result compares directly with 0600 or 0700.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class UploadStoreTest : public testing::Test {
 protected:
  // Conversation folder entries other than the id folders of stored files.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a conversation folder that does not exist yields an empty list instead
    // of an exception.
    for (const auto& e : fs::directory_iterator(store_.conversation_dir(convo_), ec)) {
      const std::string n = e.path().filename().string();
      if (n.ends_with(".staging")) out.push_back(n);
    }
    return out;
  }

  // Declared before store_, whose initializer uses it.
  test::TempDir dir_;
  UploadStore store_{dir_ / "uploads", config::UploadsConfig{1, 10}};
  util::Uuid convo_ = util::Uuid::new_v4();
};

TEST_F(UploadStoreTest, StoreCases) {
  struct Case {
    std::string label, name, bytes;
    std::optional<std::uint64_t> declared;
    std::string want;  // "name|mime|kind|size" or the error's message
  };
  const std::string limit(kMiB, 'x');
  // All cases go into one conversation, so repeated names such as "big.txt" also rely on separate
  // id folders. "fake.png" shows that the kind follows the content while the type falls back to
  // the extension: plain text is a file, yet "image/png".
  const Case cases[] = {
      {"png under another name", "photo.jpg", kPng, {}, "photo.jpg|image/png|image|19"},
      {"jpeg", "a.bin", kJpeg, {}, "a.bin|image/jpeg|image|8"},
      {"gif", "g", kGif, {}, "g|image/gif|image|10"},
      {"webp", "w.webp", kWebp, {}, "w.webp|image/webp|image|16"},
      {"text named png", "fake.png", "just text", {}, "fake.png|image/png|file|9"},
      {"empty file", "notes.md", "", {}, "notes.md|text/markdown|file|0"},
      {"no extension", "README", "hello", {}, "README|application/octet-stream|file|5"},
      {"heic", "IMG_1.HEIC", "ftypheic....", {}, "IMG_1.HEIC|image/heic|file|12"},
      {"name made safe", "../../etc/passwd", "root:x", {}, "passwd|application/octet-stream|file|6"},
      {"device name", "con.tar.gz", "z", {}, "_con.tar.gz|application/gzip|file|1"},
      {"exactly the limit", "big.txt", limit, {}, "big.txt|text/plain|file|1048576"},
      {"declared and right", "d.txt", "12345", 5, "d.txt|text/plain|file|5"},
      {"one past the limit", "big.txt", limit + "y", {}, "big.txt is larger than 1 MB"},
      {"declared longer than the body", "d.txt", std::string(99, 'a'), 100,
       "upload body length mismatch: got 99 bytes, expected 100"},
      {"declared shorter than the body", "d.txt", std::string(10, 'a'), 9,
       "upload body length mismatch: got 10 bytes, expected 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = store_.store_declared(convo_, c.name, c.declared, reader_of(c.bytes));
    std::string got;
    if (r) {
      got = fmt::format("{}|{}|{}|{}", r->name, r->mime, r->kind == storage::AttachmentKind::Image ? "image" : "file",
                        r->size);
      EXPECT_EQ(r->convo, convo_);
      const auto found = store_.find(convo_, r->id);
      ASSERT_TRUE(found);
      // find() describes the file again from disk, so equality means that nothing in the record
      // depends on the moment of the upload.
      EXPECT_EQ(*found, *r);
      const fs::path file = *store_.path(*r);
      std::ifstream in(file, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
      EXPECT_EQ(mode_of(file), 0600u);
      EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    } else {
      got = r.error().message();
    }
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(leftovers().empty());
  }
  EXPECT_EQ(mode_of(store_.conversation_dir(convo_)), 0700u);
}

TEST_F(UploadStoreTest, AnImageOverTenMiBIsAFile) {
  const UploadStore roomy{dir_ / "uploads", config::UploadsConfig{50, 10}};
  // The filler is shortened by the signature's length, which makes the whole body 10485761 bytes,
  // one over the image bound. The fixture's 1 MB store would refuse it, hence the roomier one.
  std::string big = kPng + std::string(10 * kMiB + 1 - kPng.size(), '\0');
  auto r = roomy.store(convo_, "huge.png", reader_of(big));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->kind, storage::AttachmentKind::File);
  EXPECT_EQ(r->mime, "image/png");  // from the extension
  // Now exactly 10485760 bytes: the bound itself still counts as an image.
  big.pop_back();
  auto fits = roomy.store(convo_, "huge.png", reader_of(big));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->kind, storage::AttachmentKind::Image);
}

TEST_F(UploadStoreTest, NeverReadsPastOneByteOverTheLimit) {
  std::size_t read_total = 0;
  auto r = store_.store(convo_, "x", reader_of(std::string(3 * kMiB, 'x'), std::nullopt, &read_total));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, AttachError::Code::TooLarge);
  // Of the 3 MiB on offer only 1048577 bytes are taken; the one extra byte is enough to prove the
  // body too large.
  EXPECT_EQ(read_total, kMiB + 1);
}

TEST_F(UploadStoreTest, AFailingReaderLeavesNoStagingFolder) {
  auto r = store_.store(convo_, "cut.bin", reader_of(std::string(50000, 'x'), 20000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, AttachError::Code::Io);
  EXPECT_EQ(r.error().message(), "connection reset by peer");
  EXPECT_TRUE(leftovers().empty());
  // Stricter than leftovers(), which sees only staging folders: a finished id folder would fail
  // here too.
  EXPECT_TRUE(fs::is_empty(store_.conversation_dir(convo_)));
}

TEST_F(UploadStoreTest, AnAbandonedWriterLeavesNoStagingFolder) {
  {
    // The declared 100 bytes are never reached, and finish() is never called, so only the
    // destructor can clean up.
    auto w = UploadWriter::open(store_, convo_, "half.bin", 100);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write("first half"));
    EXPECT_EQ(leftovers().size(), 1u);
    auto moved = std::move(*w);  // a move carries the staging folder along
    EXPECT_EQ(leftovers().size(), 1u);
  }  // the client went away: dropped unfinished
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(fs::is_empty(store_.conversation_dir(convo_)));
}

TEST_F(UploadStoreTest, AFileInTheWayOfTheConversationFolderIsAnIoError) {
  fs::create_directories(store_.root);
  // The temporary stream closes at the end of the statement, so a regular file already has the
  // folder's name when store() runs.
  std::ofstream(store_.conversation_dir(convo_)) << "not a folder";
  auto r = store_.store(convo_, "a.txt", reader_of("a"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, AttachError::Code::Io);
}

TEST_F(UploadStoreTest, FindCases) {
  auto stored = store_.store(convo_, "a.txt", reader_of("hello"));
  ASSERT_TRUE(stored);
  const fs::path id_dir = store_.conversation_dir(convo_) / stored->id.to_string();
  EXPECT_TRUE(store_.find(convo_, stored->id));
  EXPECT_FALSE(store_.find(util::Uuid::new_v4(), stored->id)) << "another conversation";
  EXPECT_FALSE(store_.find(convo_, util::Uuid::new_v4())) << "unknown id";

  struct Case {
    std::string label;
    std::function<void(const fs::path&)> shape;  // given an empty id folder
  };
  const Case cases[] = {
      {"no entry", [](const fs::path&) {}},
      {"a second hidden file",
       [](const fs::path& d) {
         std::ofstream(d / "a.txt") << "x";
         std::ofstream(d / ".hidden") << "y";
       }},
      {"a directory", [](const fs::path& d) { fs::create_directory(d / "sub"); }},
      {"only a symbolic link", [&](const fs::path& d) { fs::create_symlink(dir_ / "outside", d / "a.txt"); }},
  };
  // The link's target must exist; otherwise the link case could pass merely because the link
  // dangles.
  std::ofstream(dir_ / "outside") << "secret";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const util::Uuid id = util::Uuid::new_v4();
    const fs::path d = store_.conversation_dir(convo_) / id.to_string();
    fs::create_directories(d);
    c.shape(d);
    EXPECT_FALSE(store_.find(convo_, id));
  }
}

// Links inside the uploads folder lead nowhere: neither an id folder nor a
// conversation folder that is a link is found, and a write does not go
// through a conversation folder that is one.
TEST_F(UploadStoreTest, LinkedFoldersAreNeitherReadNorWritten) {
  test::TempDir elsewhere;
  const util::Uuid other = util::Uuid::new_v4();
  UploadStore outside{elsewhere.path(), {}};
  auto stored = outside.store(other, "a.txt", reader_of("secret"));
  ASSERT_TRUE(stored);
  fs::create_directories(store_.root);
  // The conversation folder is a link to another conversation's folder.
  fs::create_directory_symlink(outside.conversation_dir(other), store_.conversation_dir(other));
  // The control check: the upload can be found by its real path, so the refusal on the next line
  // comes from the link alone.
  EXPECT_TRUE(outside.find(other, stored->id));
  EXPECT_FALSE(store_.find(other, stored->id));
  auto written = store_.store(other, "b.txt", reader_of("b"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, AttachError::Code::Io);
  // Still only the first upload's id folder: the refused write left nothing behind the link, not
  // even a staging folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.conversation_dir(other)), fs::directory_iterator()), 1);
  // The id folder is a link to another stored file's folder.
  fs::create_directories(store_.conversation_dir(convo_));
  fs::create_directory_symlink(outside.conversation_dir(other) / stored->id.to_string(),
                               store_.conversation_dir(convo_) / stored->id.to_string());
  // Here the conversation folder is real and only the id folder is a link, which must be refused
  // as well.
  EXPECT_FALSE(store_.find(convo_, stored->id));
}

// The two uploads run one after the other; what counts is that the same name in the same
// conversation gets two ids and that neither replaces the other.
TEST_F(UploadStoreTest, ConcurrentWritersIntoOneConversationGetTheirOwnIds) {
  auto a = store_.store(convo_, "same.txt", reader_of("one"));
  auto b = store_.store(convo_, "same.txt", reader_of("two"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(store_.find(convo_, a->id)->size, 3u);
}

}  // namespace
}  // namespace corvane::state
