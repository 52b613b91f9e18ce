/*
 * Spills small images into a cache in a temporary folder and asks image_handler for them by id,
 * checking the status, the headers and the bytes behind the open file. Each test makes its own
 * cache, so none depends on another's files.
 */
#include "webserver/image_route.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace corvane::webserver {
namespace {

// The length 8 takes in just the escaped literal; plain text follows it, so no real picture is
// needed.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Reads from the descriptor's current offset and moves it, so a second call on the same response
// gives nothing.
std::string file_body(const Response& r) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(r.body_file.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(ImageRoute, ServesACachedImageWithItsHeadersInOrder) {
  test::TempDir tmp;
  content::ImageCache cache(tmp / "images");
  auto ref = cache.spill(kPng, "p.png");
  ASSERT_TRUE(ref);
  Response r = image_handler(cache, ref->id);
  EXPECT_EQ(r.status, 200u);
  const std::vector<Header> want = {
      {"Content-Type", "image/png"},
      {"Content-Length", std::to_string(kPng.size())},
      {"Cache-Control", "public, max-age=31536000, immutable"},
      {"X-Content-Type-Options", "nosniff"},
  };
  EXPECT_EQ(r.headers, want);
  EXPECT_EQ(r.body_length, kPng.size());
  EXPECT_EQ(file_body(r), kPng);
  EXPECT_FALSE(r.header("Content-Disposition"));
}

TEST(ImageRoute, JpegUnderEitherExtension) {
  test::TempDir tmp;
  content::ImageCache cache(tmp / "images");
  auto ref = cache.spill("\xff\xd8\xff\xe0 jpeg", "j.jpg");
  ASSERT_TRUE(ref);
  const std::string hex = ref->id.substr(0, 64);
  // Gives the same bytes a second name, so that the ids ending in .jpg and .jpeg both have a file.
  std::filesystem::copy_file(*cache.path_for(ref->id), tmp / "images" / (hex + ".jpeg"));
  EXPECT_EQ(image_handler(cache, hex + ".jpg").header("Content-Type"), "image/jpeg");
  EXPECT_EQ(image_handler(cache, hex + ".jpeg").header("Content-Type"), "image/jpeg");
}

TEST(ImageRoute, EveryFailureIsTheSameNotFound) {
  test::TempDir tmp;
  content::ImageCache cache(tmp / "images");
  auto ref = cache.spill(kPng, "p.png");
  ASSERT_TRUE(ref);
  std::string upper = ref->id;
  upper[0] = 'A';
  // With its file gone, ref->id is a well-formed id that finds nothing; the others in the list
  // were never given out by the cache.
  std::filesystem::remove(*cache.path_for(ref->id));
  for (const std::string& id : {ref->id, upper, std::string("../x.png"), ref->id.substr(1), std::string("")}) {
    SCOPED_TRACE(id);
    Response r = image_handler(cache, id);
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.body, "not found");
  }
}

}  // namespace
}  // namespace corvane::webserver
