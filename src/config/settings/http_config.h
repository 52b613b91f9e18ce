// HttpConfig ("general.http": the connect and read timeouts of the
// program's HTTP client, which start-up builds once from them) and
// TimeoutsConfig ("general.timeouts": the budgets of a tool call and of a
// delegation). Values; any thread.
#pragma once

#include <cstdint>

#include "config/yaml/reader.h"
#include "net/timeouts.h"

namespace corvane::config {

struct HttpConfig {
  std::uint64_t connect_timeout_secs = 30;  // 0: no connect timeout
  // The longest wait for the next piece of a response, restarted after each
  // read, so a response that keeps arriving may take longer; 0: none.
  std::uint64_t read_timeout_secs = 1800;

  friend bool operator==(const HttpConfig&, const HttpConfig&) = default;
};

struct TimeoutsConfig {
  std::uint64_t tool_secs = 1800;      // one tool call; the load check wants 1..=86400
  std::uint64_t delegate_secs = 7200;  // one sub-agent delegation; likewise

  friend bool operator==(const TimeoutsConfig&, const TimeoutsConfig&) = default;
};

// "struct HttpConfig" and "struct TimeoutsConfig"; an empty value is every
// default. Neither reader checks ranges.
[[nodiscard]] Status read_value(const Place& place, HttpConfig& out);
[[nodiscard]] Status read_value(const Place& place, TimeoutsConfig& out);

// The settings as the HTTP client takes them:
// net::client_builder(client_timeouts(config.general.http)).
[[nodiscard]] net::Timeouts client_timeouts(const HttpConfig& settings);

}  // namespace corvane::config
