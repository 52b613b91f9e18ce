#include "config/settings/retry_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/settings/saturating.h"

namespace corvane::config {
namespace {

TEST(ConfigRetry, BackOff) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    RetryConfig retry;
    std::uint32_t n;
    std::uint64_t want_ms;
  };
  const Case cases[] = {
      // The defaults: 1 s, 2 s, 4 s.
      {{}, 0, 1000},
      {{}, 1, 2000},
      {{}, 2, 4000},
      // Ten retries: the sixth wait would be 32 s and is cut to 30 s.
      {{10, 1000, 30000, 2.0}, 4, 16000},
      {{10, 1000, 30000, 2.0}, 5, 30000},
      // Factor 1: the same wait every time, itself capped.
      {{3, 500, 30000, 1.0}, 2, 500},
      {{3, 50000, 30000, 1.0}, 0, 30000},
      // The exponent stops at 32.
      {{100, 1, UINT64_MAX, 2.0}, 32, std::uint64_t{1} << 32},
      {{100, 1, UINT64_MAX, 2.0}, 90, std::uint64_t{1} << 32},
      // Results that fit no integer: negative or NaN give 0, too large the maximum.
      {{3, 1000, 30000, -2.0}, 1, 0},
      {{3, 1000, 30000, -2.0}, 2, 4000},
      {{3, 1000, 30000, 0.0}, 1, 0},
      {{3, 1000, 30000, kNaN}, 1, 0},
      {{3, 0, 30000, kInf}, 1, 0},  // 0 × inf
      {{3, 1000, UINT64_MAX, 1e300}, 32, UINT64_MAX},
      {{3, 1000, UINT64_MAX, kInf}, 1, UINT64_MAX},
      {{3, UINT64_MAX, UINT64_MAX, 1.0}, 0, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "initial " << c.retry.initial_delay_ms << " factor " << c.retry.backoff_factor
                                    << " max " << c.retry.max_delay_ms << " n " << c.n);
    EXPECT_EQ(retry_delay_ms(c.retry, c.n), c.want_ms);
  }
  EXPECT_EQ(retry_delay({}, 1), std::chrono::seconds(2));
  EXPECT_EQ(retry_delay({3, 1000, UINT64_MAX, kInf}, 1), kLongestWait);
}

TEST(ConfigRetry, RetriesAreCountedFromZero) {
  const RetryConfig defaults;
  EXPECT_TRUE(allows_retry(defaults, 0));
  EXPECT_TRUE(allows_retry(defaults, 2));
  EXPECT_FALSE(allows_retry(defaults, 3));  // four sends in all
  EXPECT_FALSE(allows_retry({0, 1000, 30000, 2.0}, 0));
}

}  // namespace
}  // namespace corvane::config
