#include "util/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace corvane::util {
namespace {

TEST(UtilHex, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(hex(std::array<std::uint8_t, 4>{0x00, 0xab, 0x7f, 0xff}), "00ab7fff");
  // Bytes held in text: every byte, the high ones and NUL included.
  EXPECT_EQ(hex(std::string_view("\x01\x10\xfe\0z", 5)), "0110fe007a");
}

}  // namespace
}  // namespace corvane::util
