/*
 * Checks saturating_add at and around the top of several unsigned widths, at run time and once at
 * compile time.
 */
#include "util/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace corvane::util {
namespace {

TEST(UtilSaturating, AddStopsAtTheTop) {
  constexpr auto kMax64 = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t a, b, sum;
  };
  // kMax64 - 1 plus 1 reaches the top exactly, while plus 2 would wrap to 0 in a plain sum.
  const Case cases[] = {
      {0, 0, 0},           {1, 2, 3}, {kMax64 - 1, 1, kMax64}, {kMax64 - 1, 2, kMax64}, {kMax64, kMax64, kMax64},
      {2, kMax64, kMax64},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
  // Narrow types stop at their own top, not at int's.
  EXPECT_EQ(saturating_add(std::uint8_t{250}, 10), 255);
  // The true sum, 4,400,000,000, is above the 32-bit top of 4,294,967,295.
  EXPECT_EQ(saturating_add(std::uint32_t{4'000'000'000}, 400'000'000), std::numeric_limits<std::uint32_t>::max());
  static_assert(saturating_add(std::uint16_t{65'535}, 1) == 65'535);
}

}  // namespace
}  // namespace corvane::util
