/*
 * Runs load_image_from_path over a table of files and folds each result into one string, so that
 * successes and failures can share the table.
 */
#include "content/image_load.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "content/image_test_support.h"
#include "tools/tools_test_support.h"

namespace corvane::content {
namespace {

using test::write_file;

class ImageLoadTest : public test::ToolTest {};

TEST_F(ImageLoadTest, TheExtensionChoosesTheTypeAndTheSizeIsCapped) {
  const std::string png = test::png(test::gradient(2, 2));
  write_file(path("a.png"), png);
  write_file(path("b.JPG"), "any bytes");  // the extension alone decides here
  write_file(path("c.jpeg"), "x");
  write_file(path("d.gif"), "x");
  write_file(path("e.webp"), "x");
  // A lone E9 byte is not valid UTF-8, so the loaded image is expected to be named "image".
  write_file(path("caf\xE9.png"), "x");
  write_file(path("f.txt"), png);
  write_file(path("big.png"), "");
  // Resizing gives the length without writing the content: one byte over the cap here, exactly at
  // it for limit.png, which must still load.
  std::filesystem::resize_file(path("big.png"), kMaxLoadedImageBytes + 1);
  write_file(path("limit.png"), "");
  std::filesystem::resize_file(path("limit.png"), kMaxLoadedImageBytes);
  // The folder's name passes the extension check, so its failure has to come from the read.
  std::filesystem::create_directory(path("folder.png"));

  struct Case {
    std::string file;
    std::string want;  // "name type size" or "error code"
  };
  // The error numbers are positions in ImageLoadError::Code, from Missing = 0 to Unreadable = 3;
  // reordering that enum breaks these rows.
  const Case cases[] = {
      {"a.png", "a.png PNG " + std::to_string(png.size())},
      {"b.JPG", "b.JPG JPEG 9"},
      {"c.jpeg", "c.jpeg JPEG 1"},
      {"d.gif", "d.gif GIF 1"},
      {"e.webp", "e.webp WEBP 1"},
      {"caf\xE9.png", "image PNG 1"},
      {"limit.png", "limit.png PNG 10485760"},
      {"f.txt", "error 2"},
      {"none.png", "error 0"},
      {"big.png", "error 1"},
      {"folder.png", "error 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = load_image_from_path(path(c.file));
    const std::string got =
        r ? r->name + " " + std::string(display_name(r->media_type)) + " " + std::to_string(r->bytes.size())
          : "error " + std::to_string(static_cast<int>(r.error().code));
    EXPECT_EQ(got, c.want);
    if (!r) {
      EXPECT_TRUE(util::is_valid_utf8(r.error().message));
    }
  }
}

}  // namespace
}  // namespace corvane::content
