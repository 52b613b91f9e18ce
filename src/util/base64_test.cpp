/*
 * Checks both Base64 variants in each direction against known pairs, then checks the exact error
 * text for malformed input. The messages are compared whole, so rewording one or reordering the
 * decoder's checks fails here.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace corvane::util {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(UtilBase64, Rfc4648Vectors) {
  struct Case {
    std::string_view plain, standard, url;
  };
  // Plain lengths 0 to 6 cover each remainder modulo 3. The last row's bytes split into indexes
  // 62, 63, 62, 63, the two places where the alphabets differ.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64_encode(c.plain), c.standard);
    EXPECT_EQ(base64url_encode(c.plain), c.url);
    auto back = base64_decode(c.standard);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(text_of(*back), c.plain);
    auto url_back = base64url_decode(c.url);
    ASSERT_TRUE(url_back) << url_back.error().message;
    EXPECT_EQ(text_of(*url_back), c.plain);
  }
  // 32 bytes are ten full triples, 40 characters, and 2 bytes left that take 3 more without
  // padding.
  const std::vector<std::uint8_t> bytes(32, 0xAB);
  EXPECT_EQ(base64url_encode(bytes).size(), 43u);  // a PKCE verifier's length
}

TEST(UtilBase64, StrictDecoding) {
  struct Case {
    std::string_view text;
    bool url;
    std::string_view want;
  };
  // In "Zh==" the h is index 33, whose low four bits are 0001; a lenient decoder would drop them
  // and return the same byte as for "Zg==".
  const Case cases[] = {
      {"Zg", false, "Invalid padding"},
      {"Zg=", false, "Invalid padding"},
      {"Zg===", false, "Invalid padding"},
      {"Zg==", true, "Invalid padding"},
      {"Z===", false, "Invalid symbol 61, offset 1."},
      {"Zg==Zg==", false, "Invalid symbol 61, offset 2."},
      {"Zm9v YmFy", false, "Invalid symbol 32, offset 4."},
      {"Zm9v\nYmFy", false, "Invalid symbol 10, offset 4."},
      {"-_-_", false, "Invalid symbol 45, offset 0."},
      {"+/+/", true, "Invalid symbol 43, offset 0."},
      {"Zm9vY", false, "Invalid input length: 5"},
      {"Zh==", false, "Invalid last symbol 104, offset 1."},
      {"Zm9=", false, "Invalid last symbol 57, offset 2."},
      {"Zh", true, "Invalid last symbol 104, offset 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = c.url ? base64url_decode(c.text) : base64_decode(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want);
  }
}

}  // namespace
}  // namespace corvane::util
