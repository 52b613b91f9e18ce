// Whole numbers out of floating-point settings arithmetic, and waits out of
// configured counts, without undefined or wrapped results. Pure.
//
// A double cast to an integer it does not fit is undefined behaviour, and a
// 64-bit count of seconds or milliseconds overflows std::chrono durations,
// or the time point a timer adds it to; both come from user input here.
#pragma once

#include <chrono>
#include <cstdint>

namespace corvane::config {

// Rounded toward zero; NaN and values below 1 give 0 (negatives included),
// values of 2^64 and beyond give UINT64_MAX.
[[nodiscard]] std::uint64_t saturating_u64(double value);

// a × b, or UINT64_MAX when that does not fit.
[[nodiscard]] std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// The longest wait handed to a timer: half the steady clock's range (about
// 146 years), so that now() plus the wait cannot overflow either.
inline constexpr std::chrono::milliseconds kLongestWait =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::duration::max() / 2);

// The count as a wait, cut to kLongestWait.
[[nodiscard]] std::chrono::milliseconds wait_millis(std::uint64_t millis);
[[nodiscard]] std::chrono::milliseconds wait_seconds(std::uint64_t seconds);

}  // namespace corvane::config
