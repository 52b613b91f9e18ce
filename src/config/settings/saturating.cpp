/*
 * Clamps conversions and products at the 64-bit limits instead of letting them wrap. wait_seconds
 * chains two of the clamps: the product first, then the timer limit.
 */
#include "config/settings/saturating.h"

#include <limits>

namespace corvane::config {

std::uint64_t saturating_u64(double value) {
  // Exactly representable as a double, whereas UINT64_MAX would round up to this same value.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (!(value >= 1.0)) return 0;  // NaN fails every comparison
  if (value >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

std::chrono::milliseconds wait_millis(std::uint64_t millis) {
  // Compared unsigned, before the signed cast: a count above 2^63 would otherwise turn negative.
  const auto longest = static_cast<std::uint64_t>(kLongestWait.count());
  return std::chrono::milliseconds(static_cast<std::int64_t>(millis < longest ? millis : longest));
}

std::chrono::milliseconds wait_seconds(std::uint64_t seconds) { return wait_millis(saturating_mul(seconds, 1000)); }

}  // namespace corvane::config
