/*
 * Reads the two timeout groups key by key into structs that already hold their defaults, and hands
 * the HTTP pair on as plain seconds.
 */
#include "config/settings/http_config.h"

namespace corvane::config {

Status read_value(const Place& place, HttpConfig& out) {
  return Record(place, "struct HttpConfig")
      .defaulted("connect_timeout_secs", out.connect_timeout_secs)
      .defaulted("read_timeout_secs", out.read_timeout_secs)
      .read();
}

Status read_value(const Place& place, TimeoutsConfig& out) {
  return Record(place, "struct TimeoutsConfig")
      .defaulted("tool_secs", out.tool_secs)
      .defaulted("delegate_secs", out.delegate_secs)
      .read();
}

net::Timeouts client_timeouts(const HttpConfig& settings) {
  // Positional: connect first, then read; both are plain seconds.
  return net::Timeouts{settings.connect_timeout_secs, settings.read_timeout_secs};
}

}  // namespace corvane::config
