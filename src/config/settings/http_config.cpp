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

bool TimeoutsCell::fill(const HttpConfig& value) {
  bool filled = false;
  std::call_once(once_, [&] {
    value_ = value;
    filled = true;
  });
  return filled;
}

const HttpConfig& TimeoutsCell::get() {
  fill(HttpConfig{});
  return value_;
}

namespace {
TimeoutsCell& process_cell() {
  static TimeoutsCell cell;
  return cell;
}
}  // namespace

void init_timeouts(std::uint64_t connect_timeout_secs, std::uint64_t read_timeout_secs) {
  process_cell().fill(HttpConfig{connect_timeout_secs, read_timeout_secs});
}

const HttpConfig& shared_timeouts() { return process_cell().get(); }

net::Timeouts client_timeouts(const HttpConfig& settings) {
  return net::Timeouts{settings.connect_timeout_secs, settings.read_timeout_secs};
}

}  // namespace corvane::config
