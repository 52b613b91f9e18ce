/*
 * Exercises the cache against real folders and files made under a temporary directory. The fixture
 * tests go through storing, looking up and refusing, and check both the returned record and what
 * is left on disk: modes, file count, contents and modification time. Two plain tests cover the id
 * check and the media type lookup, which need no folder. Log capture is used where a refusal must
 * also leave a warning.
 */
#include "content/image_cache.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::content {
namespace {

namespace fs = std::filesystem;

// Only the signature is real; "pixels" is no PNG data. That is enough, as spill looks at the
// signature and does not decode.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
mode_t mode_of(const fs::path& p) {
  // lstat reports on a link itself; the mask drops the file type bits and keeps the permissions
  // with setuid, setgid and sticky.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class ImageCacheTest : public testing::Test {
 protected:
  test::TempDir tmp_;
  // Declared after tmp_ because members are initialized in order and this path is built from it.
  // The nested folders are left for the first spill to create.
  ImageCache cache_{tmp_ / "cache" / "corvane" / "images"};
};

TEST_F(ImageCacheTest, SpillsOnceByContentWithEachCallersName) {
  auto a = cache_.spill(kPng, "a.png");
  auto b = cache_.spill(kPng, "b.png");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, b->id);
  EXPECT_EQ(a->display_name, "a.png");
  EXPECT_EQ(b->display_name, "b.png");
  // The SHA-256 of the bytes, as sha256sum prints it.
  EXPECT_EQ(a->id, "4624836652c450f26fc11e7e372a59af7963ea7613e59ce92186c60c22301c97.png");
  // configured_dir neither creates nor repairs the folder, so the mode read next is the one spill
  // left.
  const fs::path dir = *cache_.configured_dir();
  EXPECT_EQ(mode_of(dir), 0700u);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++files;
    EXPECT_EQ(e.path().filename(), a->id) << "no temporary file stays";
    EXPECT_EQ(mode_of(e.path()), 0600u);
  }
  EXPECT_EQ(files, 1u);
  ASSERT_TRUE(cache_.path_for(a->id));
  std::ifstream in(*cache_.path_for(a->id), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kPng);
}

TEST_F(ImageCacheTest, TheBytesDecideTheFormatAndNonImagesAreRefused) {
  EXPECT_FALSE(cache_.spill("just text, named plot.png", "plot.png"));
  EXPECT_FALSE(cache_.spill("", "empty.png"));
  // The name says PNG, but the bytes start with FF D8 FF, so the id must end in ".jpg".
  auto jpeg = cache_.spill("\xff\xd8\xff\xe0rest", "named.png");
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(jpeg->id.ends_with(".jpg")) << jpeg->id;
  EXPECT_TRUE(cache_.spill("GIF89a....", "g")->id.ends_with(".gif"));
  // The length 16 is given because the literal holds four zero bytes, and a plain C string would
  // end at the first.
  EXPECT_TRUE(cache_.spill(std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "w")->id.ends_with(".webp"));
}

TEST_F(ImageCacheTest, AnExistingIdIsTrustedAndNeverRewritten) {
  auto first = cache_.spill(kPng, "a.png");
  ASSERT_TRUE(first);
  const fs::path file = *cache_.path_for(first->id);
  const auto before = fs::last_write_time(file);
  ASSERT_TRUE(cache_.spill(kPng, "again.png"));
  EXPECT_EQ(fs::last_write_time(file), before);
}

TEST_F(ImageCacheTest, AFolderThatIsNotThisUsersPrivateFolderIsNotUsed) {
  test::LogCapture log("corvane::images=warn");
  // A link in the folder's place, planted to point somewhere else.
  const fs::path elsewhere = tmp_ / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path link = tmp_ / "linked";
  fs::create_directory_symlink(elsewhere, link);
  ImageCache planted(link);
  EXPECT_FALSE(planted.spill(kPng, "a.png"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // A well-formed id, so the call gets past valid_image_id and the folder check refuses it.
  EXPECT_FALSE(planted.path_for(std::string(64, 'a') + ".png"));
  EXPECT_FALSE(log.matching("is not a folder of this user").empty());

  // Ours but open to others: closed again before use.
  const fs::path open_dir = tmp_ / "open";
  fs::create_directories(open_dir);
  // Set after creation, since the umask would trim the mode then. 0777 leaves 0077 under dir()'s
  // mask, which triggers the chmod.
  fs::permissions(open_dir, fs::perms::all);
  ImageCache opened(open_dir);
  EXPECT_TRUE(opened.spill(kPng, "a.png"));
  EXPECT_EQ(mode_of(open_dir), 0700u);
}

TEST_F(ImageCacheTest, AFolderThatCannotBeMadeLogsAndStoresNothing) {
  test::LogCapture log("corvane::images=warn");
  // A regular file in the parent's place makes folder creation fail even for root, where removed
  // permissions would not.
  std::ofstream(tmp_ / "file") << "x";
  ImageCache blocked(tmp_ / "file" / "images");
  EXPECT_FALSE(blocked.spill(kPng, "a.png"));
  EXPECT_EQ(log.matching("failed to create image cache dir").size(), 1u);
  EXPECT_FALSE(ImageCache(std::nullopt).spill(kPng, "a.png"));
}

TEST_F(ImageCacheTest, PathForCases) {
  auto stored = cache_.spill(kPng, "a.png");
  ASSERT_TRUE(stored);
  const fs::path dir = *cache_.configured_dir();
  // 64 valid digits, so the names below pass the id check and what lies on disk decides. The spill
  // above has already created the folder they go in.
  const std::string hex(64, 'b');
  fs::create_directory(dir / (hex + ".gif"));
  // The link leads to a real cached image, so a lookup that followed links would wrongly succeed.
  fs::create_symlink(dir / stored->id, dir / (hex + ".webp"));
  EXPECT_TRUE(cache_.path_for(stored->id));
  EXPECT_FALSE(cache_.path_for(hex + ".png")) << "no such file";
  EXPECT_FALSE(cache_.path_for(hex + ".gif")) << "a directory";
  EXPECT_FALSE(cache_.path_for(hex + ".webp")) << "a symbolic link";
  // Stopped by the id check: the first dot is at 0, not 64.
  EXPECT_FALSE(cache_.path_for("../" + stored->id));
}

TEST(ValidImageId, Table) {
  const std::string hex(64, 'a');
  struct Case {
    std::string id;
    bool valid;
  };
  // The near misses each break one rule. A 65th digit moves the dot to 65, a second ".png" makes
  // the extension "png.png", and 63 digits with a slash keep the dot at 64, so only the digit
  // check catches them.
  const Case cases[] = {
      {hex + ".png", true},
      {"0123456789abcdef" + std::string(48, '0') + ".jpg", true},
      {hex + ".jpeg", true},
      {hex + ".gif", true},
      {hex + ".webp", true},
      {hex + ".PNG", false},
      {"A" + hex.substr(1) + ".png", false},
      {hex.substr(1) + ".png", false},
      {hex + "a.png", false},
      {hex + ".png.png", false},
      {hex + ".bmp", false},
      {hex, false},
      {"../" + hex.substr(3) + ".png", false},
      {hex.substr(1) + "/.png", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(valid_image_id(c.id), c.valid);
  }
}

TEST(ContentTypeFor, EveryAcceptedExtension) {
  const std::string hex(64, 'a');
  EXPECT_EQ(content_type_for(hex + ".png"), "image/png");
  EXPECT_EQ(content_type_for(hex + ".jpg"), "image/jpeg");
  // spill writes ".jpg", but valid_image_id also accepts this spelling, so it needs a type too.
  EXPECT_EQ(content_type_for(hex + ".jpeg"), "image/jpeg");
  EXPECT_EQ(content_type_for(hex + ".gif"), "image/gif");
  EXPECT_EQ(content_type_for(hex + ".webp"), "image/webp");
}

}  // namespace
}  // namespace corvane::content
