#include "util/utf8.h"

#include <gtest/gtest.h>

namespace corvane::util {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

TEST(UtilUtf8, LossyReplacesMaximalSubparts) {
  struct Case {
    std::string_view in;
    std::string want;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"Hello \xF0\x90\x80World", "Hello " + fffd(1) + "World"},
      // The example table of the Unicode standard (U+FFFD per maximal subpart).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + fffd(3) + "b" + fffd(1) + "c" + fffd(2) + "d"},
      {"\xC0\xAF", fffd(2)},          // overlong lead bytes are never valid
      {"\xE0\x80\xAF", fffd(3)},      // overlong three-byte form
      {"\xED\xA0\x80", fffd(3)},      // a surrogate
      {"\xF4\x90\x80\x80", fffd(4)},  // above U+10FFFF
      {"\xF0\x80\x80", fffd(3)},
      {"abc\xE2\x82", "abc" + fffd(1)},  // truncated at the end
      {"\xE2\x82x", fffd(1) + "x"},
      {"\xFF\xFE", fffd(2)},
      {std::string_view("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(decode_lossy(c.in), c.want);
    EXPECT_EQ(is_valid_utf8(c.in), c.want == c.in);
  }
}

TEST(UtilUtf8, ValidUpTo) {
  EXPECT_EQ(valid_up_to(""), 0u);
  EXPECT_EQ(valid_up_to("ab\xC3\xA9"), 4u);
  EXPECT_EQ(valid_up_to("ab\xC3"), 2u);
  EXPECT_EQ(valid_up_to("ab\xED\xBF\xBFz"), 2u);
  EXPECT_EQ(valid_up_to("\xF4\x8F\xBF\xBF"), 4u);  // U+10FFFF is the last code point
}

TEST(UtilUtf8, CharBoundaries) {
  const std::string_view text = "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!";  // h é € 😀 !
  // index: boundary?
  const bool want[] = {true, true, false, true, false, false, true, false, false, false, true, true};
  ASSERT_EQ(std::size(want), text.size() + 1);
  for (std::size_t i = 0; i <= text.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(is_char_boundary(text, i), want[i]);
  }
  EXPECT_FALSE(is_char_boundary(text, text.size() + 1));

  struct Floor {
    std::size_t index, want;
  };
  const Floor floors[] = {{0, 0}, {2, 1}, {3, 3}, {5, 3}, {9, 6}, {10, 10}, {11, 11}, {12, 11}, {500, 11}};
  for (const auto& f : floors) {
    SCOPED_TRACE(f.index);
    EXPECT_EQ(floor_char_boundary(text, f.index), f.want);
  }
}

TEST(UtilUtf8, BoundariesInInvalidText) {
  // Stray continuation bytes and cut sequences are characters of their own,
  // so every position among them is a boundary; a valid sequence after them
  // is still kept whole.
  const std::string_view text = "\x80\x80\xE2\x82|\xC3\xA9";
  for (std::size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 7u}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(is_char_boundary(text, i));
  }
  EXPECT_FALSE(is_char_boundary(text, 6));
  EXPECT_EQ(floor_char_boundary(text, 6), 5u);
  EXPECT_EQ(floor_char_boundary("\xE2\x82\xAC\x80", 3), 3u);
}

}  // namespace
}  // namespace corvane::util
