// RetryConfig: "general.retry", how the agent runner and sub-agent
// delegation back off after a transiently failed model request. Value and
// pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "config/yaml/reader.h"

namespace corvane::config {

struct RetryConfig {
  std::uint32_t max_retries = 3;  // 0: never retry
  std::uint64_t initial_delay_ms = 1000;
  std::uint64_t max_delay_ms = 30000;
  double backoff_factor = 2.0;

  friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
};

// "struct RetryConfig"; an empty value is every default, a null is a
// wrong-type problem. Nothing is range-checked: a 0 or negative factor and
// a maximum below the initial wait are taken as written.
[[nodiscard]] Status read_value(const Place& place, RetryConfig& out);

// Retries are numbered from 0: retry n is made only while n < max_retries.
[[nodiscard]] bool allows_retry(const RetryConfig& retry, std::uint32_t n);

// The wait before retry n: initial_delay_ms × backoff_factor^min(n, 32) in
// double, to whole milliseconds (negative or NaN: 0; too large: the 64-bit
// maximum), then capped at max_delay_ms. No jitter. Defaults: 1 s, 2 s, 4 s.
[[nodiscard]] std::uint64_t retry_delay_ms(const RetryConfig& retry, std::uint32_t n);
// The same as a timer wait (saturating.h).
[[nodiscard]] std::chrono::milliseconds retry_delay(const RetryConfig& retry, std::uint32_t n);

}  // namespace corvane::config
