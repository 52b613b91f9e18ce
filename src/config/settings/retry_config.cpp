/*
 * Reads the retry settings, every key optional, and turns a retry number into a wait. The growth
 * is computed in double, made a whole number and then capped; retry_delay additionally cuts it to
 * what a timer can take.
 */
#include "config/settings/retry_config.h"

#include <algorithm>
#include <cmath>

#include "config/settings/saturating.h"

namespace corvane::config {

Status read_value(const Place& place, RetryConfig& out) {
  return Record(place, "struct RetryConfig")
      .defaulted("max_retries", out.max_retries)
      .defaulted("initial_delay_ms", out.initial_delay_ms)
      .defaulted("max_delay_ms", out.max_delay_ms)
      .defaulted("backoff_factor", out.backoff_factor)
      .read();
}

bool allows_retry(const RetryConfig& retry, std::uint32_t n) { return n < retry.max_retries; }

std::uint64_t retry_delay_ms(const RetryConfig& retry, std::uint32_t n) {
  // With 1000 ms and factor 2, retry 5 gives 1000 × 32 = 32000, which a maximum of 30000 cuts to
  // 30000.
  const double wait = static_cast<double>(retry.initial_delay_ms) *
                      std::pow(retry.backoff_factor, static_cast<double>(std::min<std::uint32_t>(n, 32)));
  return std::min(saturating_u64(wait), retry.max_delay_ms);
}

std::chrono::milliseconds retry_delay(const RetryConfig& retry, std::uint32_t n) {
  return wait_millis(retry_delay_ms(retry, n));
}

}  // namespace corvane::config
