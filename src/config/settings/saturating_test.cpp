/*
 * Checks the clamps at their edges: the double conversion around 1 and 2^64, the product past 64
 * bits, and waits cut to the timer limit.
 */
#include "config/settings/saturating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::config {
namespace {

TEST(ConfigSaturating, DoubleToUnsigned) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::uint64_t want;
  };
  // 0.99 and 1.99 show truncation, not rounding. The two values around 2^64 are neighbouring
  // doubles, so they pin the exact place where the clamp starts.
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-kInf, 0},
      {-1.0, 0},
      {-0.0, 0},
      {0.99, 0},
      {1.99, 1},
      {160000.0, 160000},
      {9223372036854775808.0, std::uint64_t{1} << 63},
      {18446744073709549568.0, 18446744073709549568u},  // the largest double below 2^64
      {18446744073709551616.0, UINT64_MAX},
      {1e300, UINT64_MAX},
      {kInf, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(saturating_u64(c.value), c.want);
  }
}

TEST(ConfigSaturating, Waits) {
  EXPECT_EQ(saturating_mul(UINT64_MAX / 2, 3), UINT64_MAX);
  EXPECT_EQ(saturating_mul(6, 7), 42u);
  EXPECT_EQ(wait_seconds(5), std::chrono::seconds(5));
  EXPECT_EQ(wait_millis(UINT64_MAX), kLongestWait);
  // This product still fits 64 bits, so the cut comes from wait_millis alone, not from the
  // multiplication.
  EXPECT_EQ(wait_seconds(UINT64_MAX / 1000), kLongestWait);
  // The longest wait still fits on top of the clock's current reading.
  const auto now = std::chrono::steady_clock::now();
  // An overflowing sum would be undefined for the clock's signed count.
  EXPECT_GT(now + kLongestWait, now);
}

}  // namespace
}  // namespace corvane::config
