/*
 * Drives the image tool through its JSON arguments, the way a model would. Each test writes files
 * into the test workspace, calls the tool, and checks either the exact refusal text or the output
 * as parsed by the model framework's own reader. The fixture's spill callback records what would
 * have gone to the image cache, so the bytes shown can be compared with the bytes stored.
 */
#include "tools/view_image.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/image_test_support.h"
#include "llm/message.h"
#include "tools/tools_test_support.h"
#include "util/base64.h"

namespace corvane::tools {
namespace {

using test::write_file;

struct Spilled {
  std::string bytes;
  content::ImageMediaType type;
  std::string name;
};

class ViewImageTest : public test::ToolTest {
 protected:
  // The default limit is 5242880 base64 bytes, room for 3932160 raw ones, since base64 turns 3
  // bytes into 4. The spill captures the fixture by `this`, so the tool must not outlive its test.
  ViewImageTool tool(std::size_t limit = 5u << 20) {
    return ViewImageTool(workspace(), limit,
                         [this](std::string_view bytes, content::ImageMediaType type, const std::string& name) {
                           // The spill runs on the blocking pool, hence the lock. The tests read
                           // `spilled_` without it, but only once the call has returned.
                           std::lock_guard lock(mu_);
                           spilled_.push_back({std::string(bytes), type, name});
                           return std::optional<storage::ImageRef>(storage::ImageRef{"id-" + name, name});
                         });
  }

  // The result as the model framework reads it, with its image_ref.
  struct Shown {
    std::string text;
    llm::Image image;
    llm::Json image_ref;
  };
  Shown view(ViewImageTool& t, std::string_view name) {
    const std::string out = call(t, R"({"path":")" + std::string(name) + "\"}");
    Shown shown;
    const auto parts = llm::tool_result_content_from_output(out);
    // The size test must come first, as the others index into `parts`. An error text ends here
    // with an empty Shown, instead of making std::get throw below.
    if (parts.size() != 2 || !std::holds_alternative<llm::Text>(parts[0]) ||
        !std::holds_alternative<llm::Image>(parts[1])) {
      ADD_FAILURE() << "not an image result: " << out.substr(0, 300);
      return shown;
    }
    shown.text = std::get<llm::Text>(parts[0]).text;
    shown.image = std::get<llm::Image>(parts[1]);
    // The reference stands beside the parts and not in them, so it is read from the raw output.
    shown.image_ref = llm::Json::parse(out)["image_ref"];
    return shown;
  }

  std::mutex mu_;
  std::vector<Spilled> spilled_;
};

TEST_F(ViewImageTest, EachFormatIsShownAsItIsWhenItFits) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string media_type;
    std::string text;
  };
  const std::string png = test::png(test::gradient(4, 3));
  const std::string jpeg = test::jpeg(test::gradient(16, 8));
  const std::string webp = test::webp(test::gradient(6, 7));
  // The expected texts give width before height, and the file's raw byte count rather than its
  // base64 length.
  const Case cases[] = {
      {"a.png", png, "image/png", "a.png: PNG image, 4×3 pixels, " + std::to_string(png.size()) + " bytes"},
      {"b.jpg", jpeg, "image/jpeg", "b.jpg: JPEG image, 16×8 pixels, " + std::to_string(jpeg.size()) + " bytes"},
      {"c.gif", test::gif(), "image/gif", "c.gif: GIF image, 1×1 pixels, 43 bytes"},
      {"d.webp", webp, "image/webp", "d.webp: WEBP image, 6×7 pixels, " + std::to_string(webp.size()) + " bytes"},
      // the content decides, not the name
      {"photo.png", jpeg, "image/jpeg",
       "photo.png: JPEG image, 16×8 pixels, " + std::to_string(jpeg.size()) + " bytes"},
      {"no-extension", png, "image/png",
       "no-extension: PNG image, 4×3 pixels, " + std::to_string(png.size()) + " bytes"},
  };
  auto t = tool();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(c.name), c.bytes);
    const Shown shown = view(t, c.name);
    EXPECT_EQ(shown.text, c.text);
    EXPECT_EQ(shown.image.media_type, c.media_type);
    // Equality with the file's own bytes shows that an image within the limits is not re-encoded.
    EXPECT_EQ(shown.image.data, util::base64_encode(c.bytes));
    EXPECT_EQ(shown.image_ref, (llm::Json{{"id", "id-" + c.name}, {"display_name", c.name}}));
    // back() on an empty vector is undefined, so a missing spill has to stop the test here.
    ASSERT_FALSE(spilled_.empty());
    EXPECT_EQ(spilled_.back().bytes, c.bytes);
    EXPECT_EQ(spilled_.back().name, c.name);
  }
}

TEST_F(ViewImageTest, LargeImagesAreScaledUnderTheLimit) {
  struct Case {
    std::string name;
    content::Pixels pixels;
    std::size_t limit;
    std::string media_type;
  };
  // Noise barely compresses: 300×300 pixels of 4 channels are 360000 raw bytes, far over the limit
  // of 60000. The gradient is the opposite case, where only the side of 9000 pixels forces the
  // scaling.
  const Case cases[] = {
      {"noise.png", test::noise(600, 400), 60000, "image/jpeg"},
      // transparency survives: the smaller copy is a PNG
      {"alpha.png", test::noise(300, 300, 4), 60000, "image/png"},
      // small in bytes but wider than any model takes
      {"wide.png", test::gradient(9000, 90), 5u << 20, "image/jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(c.name), test::png(c.pixels));
    auto t = tool(c.limit);
    const Shown shown = view(t, c.name);
    EXPECT_EQ(shown.image.media_type, c.media_type);
    // The limit counts base64, so 60000 leaves at most 45000 bytes for the encoded image.
    EXPECT_LE(shown.image.data.size(), c.limit);
    auto bytes = util::base64_decode(shown.image.data);
    ASSERT_TRUE(bytes);
    // From here to the end of the loop body `view` is this string_view and hides the fixture's
    // method of the same name.
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto pixels = content::decode_image(view, *content::sniff_image_type(view));
    ASSERT_TRUE(pixels);
    // Strictly smaller, as each case must have been scaled. For wide.png the ratio is 100 and the
    // tolerance below is 5, which leaves room for rounding a height of about 80 pixels.
    EXPECT_LT(pixels->width, c.pixels.width);
    EXPECT_LE(pixels->width, kViewImageMaxSide);
    // the aspect ratio is kept
    EXPECT_NEAR(static_cast<double>(pixels->width) / pixels->height,
                static_cast<double>(c.pixels.width) / c.pixels.height, 0.05 * c.pixels.width / c.pixels.height);
    EXPECT_NE(shown.text.find(" (scaled down from PNG "), std::string::npos) << shown.text;
    // The cache gets the scaled copy that the model sees, not the bytes of the file.
    EXPECT_EQ(spilled_.back().bytes, view);
  }
}

TEST_F(ViewImageTest, WhatIsNotAnImageIsRefused) {
  write_file(path("cat.png"), "not an image at all");
  // The eight signature bytes are enough to pass as PNG, so this refusal has to come from decoding
  // and not from the type check.
  write_file(path("broken.png"), std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x'));
  // 900 million pixels, 18 times what the tool decodes. The expected text names the dimensions,
  // not damaged data.
  write_file(path("giant.png"), test::png_header(30000, 30000));
  write_file(path("cut.webp"), test::webp(test::gradient(64, 64)).substr(0, 40));
  std::filesystem::create_directory(path("dir.png"));
  auto t = tool();
  struct Case {
    const char* name;
    std::string want;  // after the path
  };
  const Case cases[] = {
      {"cat.png", " is not a PNG, JPEG, GIF or WebP image (judged by its content, not its name)"},
      {"broken.png", " could not be decoded as a PNG image: the data is damaged or cut short"},
      {"giant.png",
       " could not be decoded as a PNG image: the image is 30000×30000 pixels, more than the 50000000 this tool decodes"},
      {"cut.webp", " could not be decoded as a WEBP image: corrupt WebP data"},
      {"dir.png", " is a directory, not a file — use list_directory to see what it holds"},
      {"none.png", " does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(t, R"({"path":")" + std::string(c.name) + "\"}"), "error: " + shown(c.name) + c.want);
  }
  // One tool served all the cases, so this covers every refusal above.
  EXPECT_TRUE(spilled_.empty());
}

TEST_F(ViewImageTest, WithoutACacheTheReferenceIsNull) {
  write_file(path("a.gif"), test::gif());
  // Built directly, because the fixture's tool() always passes a spill.
  ViewImageTool t(workspace(), 5u << 20);
  EXPECT_TRUE(view(t, "a.gif").image_ref.is_null());
}

}  // namespace
}  // namespace corvane::tools
