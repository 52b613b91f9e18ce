// HttpConfig ("general.http": the connect and read timeouts of every
// outgoing HTTP client), TimeoutsConfig ("general.timeouts": the budgets of
// a tool call and of a delegation), and the process-wide set-once copy of
// the HTTP timeouts that every HTTP client reads. Values; the cell is safe
// from any thread.
#pragma once

#include <cstdint>
#include <mutex>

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

// A cell filled once, by whichever of fill() and get() runs first; it never
// changes afterwards. Racing fillers: exactly one wins; readers after that
// take no lock (std::call_once's completed path is one atomic load).
class TimeoutsCell {
 public:
  // Fills the cell with `value` when it is empty; true when this call did.
  bool fill(const HttpConfig& value);
  // The filled value; fills the cell with the defaults (30 s, 1800 s) first
  // when it is still empty.
  [[nodiscard]] const HttpConfig& get();

 private:
  std::once_flag once_;
  HttpConfig value_;
};

// The process's cell. Start-up calls init_timeouts once with the loaded
// "general.http" values before any client is made; a later call, or one
// after a client already took the defaults, changes nothing, so a reloaded
// "http" section applies only after a restart.
void init_timeouts(std::uint64_t connect_timeout_secs, std::uint64_t read_timeout_secs);
// What every HTTP client is built with (filling in the defaults if
// init_timeouts has not run).
[[nodiscard]] const HttpConfig& shared_timeouts();

// The settings as the HTTP client takes them:
// net::client_builder(client_timeouts(shared_timeouts())).
[[nodiscard]] net::Timeouts client_timeouts(const HttpConfig& settings);

}  // namespace corvane::config
