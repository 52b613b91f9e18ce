// The connect and read time-outs an HTTP client is built with, in whole
// seconds; 0 means none. A plain value: net knows nothing of settings files,
// so whoever reads them (config's "general.http") hands these to
// client_builder().
#pragma once

#include <cstdint>

namespace corvane::net {

struct Timeouts {
  std::uint64_t connect_secs = 0;
  std::uint64_t read_secs = 0;

  friend bool operator==(const Timeouts&, const Timeouts&) = default;
};

}  // namespace corvane::net
