// Sums that stop at the type's top instead of wrapping round: deadlines,
// sequence numbers and counts that come from outside, where a wrapped sum
// would pass for a small one. Header-only and including nothing of ours,
// so the cloud libraries, built on their own, share it. Pure; any thread.
//
//   util::saturating_add(chain.head.seq, 1)  // UINT64_MAX stays UINT64_MAX
#pragma once

#include <concepts>
#include <limits>
#include <type_traits>

namespace corvane::util {

template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_add(T a, std::type_identity_t<T> b) {
  return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : static_cast<T>(a + b);
}

}  // namespace corvane::util
