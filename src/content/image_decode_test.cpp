/*
 * Runs small generated images and hand-made broken ones through decoding, resizing and encoding.
 * The good inputs must give the expected size, channel count and, for PNG, the exact pixels. The
 * broken ones must fail with an exact message, which also shows at which stage of the decoder they
 * were stopped.
 */
#include "content/image_decode.h"

#include <gtest/gtest.h>

#include "content/image_test_support.h"

namespace corvane::content {
namespace {

TEST(ImageDecode, EveryFormatDecodesToItsPixels) {
  struct Case {
    const char* name;
    std::string bytes;
    ImageMediaType type;
    int width, height, channels;
  };
  // The GIF row expects 4 channels because stb_image reports four components for a GIF, which
  // decode_image takes as alpha.
  const Case cases[] = {
      {"png", test::png(test::gradient(4, 3)), ImageMediaType::Png, 4, 3, 3},
      {"png with alpha", test::png(test::gradient(5, 2, 4)), ImageMediaType::Png, 5, 2, 4},
      {"jpeg", test::jpeg(test::gradient(16, 8)), ImageMediaType::Jpeg, 16, 8, 3},
      {"gif", test::gif(), ImageMediaType::Gif, 1, 1, 4},
      {"webp", test::webp(test::gradient(6, 7)), ImageMediaType::WebP, 6, 7, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Confirms that the fixture really is the format its row names before the decoder sees it.
    ASSERT_EQ(sniff_image_type(c.bytes), c.type);
    auto pixels = decode_image(c.bytes, c.type);
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(pixels->width, c.width);
    EXPECT_EQ(pixels->height, c.height);
    EXPECT_EQ(pixels->channels, c.channels);
    // Rows are packed with no padding: 5×2 with 4 channels is 40 bytes.
    EXPECT_EQ(pixels->data.size(), static_cast<std::size_t>(c.width * c.height * c.channels));
  }
  // A lossless round trip keeps the pixels themselves.
  const Pixels original = test::gradient(9, 4, 4);
  EXPECT_EQ(decode_image(test::png(original), ImageMediaType::Png)->data, original.data);
}

TEST(ImageDecode, HostileInputIsRefusedWithTheDecodersWords) {
  const std::string png = test::png(test::gradient(64, 64));
  const std::string webp = test::webp(test::gradient(64, 64));
  struct Case {
    const char* name;
    std::string bytes;
    ImageMediaType type;
    std::string want;
  };
  // The PNG and GIF sizes are refused by claimed_size before stb runs; the JPEG size comes from
  // stb and is refused by check_size (0xFFDC is 65500). Sixteen counts of 0x11 make 16 × 17 = 272
  // codes. The last row is JPEG data labelled Gif: read as a GIF header it claims 56063×512, about
  // 28.7 million pixels, which passes, so the table check must stop it. There the first two
  // counts, 255 + 255, already exceed 256.
  const Case cases[] = {
      {"header claims 400 megapixels", test::png_header(20000, 20000), ImageMediaType::Png,
       "the image is 20000×20000 pixels, more than the 50000000 this tool decodes"},
      {"png signature, then garbage", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x55'),
       ImageMediaType::Png, "the data is damaged or cut short"},
      {"png cut in half", png.substr(0, png.size() / 2), ImageMediaType::Png, "the data is cut short"},
      {"webp cut in half", webp.substr(0, webp.size() / 2), ImageMediaType::WebP, "corrupt WebP data"},
      {"webp header only", webp.substr(0, 12), ImageMediaType::WebP, "the WebP data is cut short"},
      {"gif claiming 65535×65535", std::string("GIF89a\xff\xff\xff\xff", 10), ImageMediaType::Gif,
       "the image is 65535×65535 pixels, more than the 50000000 this tool decodes"},
      {"jpeg frame claiming 65500×65500",
       std::string("\xff\xd8\xff\xc0\x00\x11\x08\xff\xdc\xff\xdc\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 21),
       ImageMediaType::Jpeg, "the image is 65500×65500 pixels, more than the 50000000 this tool decodes"},
      {"jpeg marker only", std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), ImageMediaType::Jpeg,
       "the data is damaged or cut short"},
      // stb would write past its table for these.
      {"jpeg Huffman table of 272 codes", std::string("\xff\xd8\xff\xc4\x00\x13\x00", 7) + std::string(16, '\x11'),
       ImageMediaType::Jpeg, "the data is damaged (a Huffman table of more than 256 codes)"},
      {"jpeg Huffman table cut short, after junk and a scan",
       std::string("\xff\xd8junk\xff\xda\x00\x02\x12\xff\x00\xff\xd0\x34\xff\xff\xc4\xff\xff\x10\xff\xff", 24),
       ImageMediaType::Gif, "the data is damaged (a Huffman table of more than 256 codes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's type is passed without sniffing, so a label that disagrees with the bytes reaches
    // the decoder.
    auto pixels = decode_image(c.bytes, c.type);
    ASSERT_FALSE(pixels);
    EXPECT_EQ(pixels.error(), c.want);
  }
}

TEST(ImageDecode, ResizeAndEncodeRoundTrip) {
  const Pixels big = test::gradient(40, 20, 4);
  const Pixels small = resize_image(big, 10, 5);
  EXPECT_EQ(small.width, 10);
  EXPECT_EQ(small.height, 5);
  EXPECT_EQ(small.channels, 4);
  auto jpeg = encode_jpeg(small, 80);
  ASSERT_TRUE(jpeg);
  // JPEG is lossy, so only the shape is compared, not the pixels.
  auto back = decode_image(*jpeg, ImageMediaType::Jpeg);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channels, 3);  // JPEG has no alpha
  EXPECT_EQ(back->width, 10);
}

}  // namespace
}  // namespace corvane::content
