// WebConfig: "general.web", where the web server listens, its access token,
// HTTPS, and how long idle sessions live. Values and pure functions; any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/yaml/reader.h"

namespace corvane::config {

// An IP address and a port; never a host name.
struct SocketAddress {
  std::string ip;  // canonical text ("127.0.0.1", "::1"), no brackets
  std::uint16_t port = 0;
  bool v6 = false;

  // "127.0.0.1:7823", "[::1]:7823".
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// "a.b.c.d:port" (four decimal octets without leading zeros) or
// "[ipv6]:port"; anything else is "invalid socket address syntax".
[[nodiscard]] std::expected<SocketAddress, std::string> parse_socket_address(std::string_view text);

// 127.0.0.0/8 and ::1; not 0.0.0.0, ::, nor an IPv4-mapped address.
[[nodiscard]] bool is_loopback(const SocketAddress& address);

struct WebConfig {
  SocketAddress bind{"127.0.0.1", 7823, false};
  std::optional<std::string> token;  // the load check refuses a blank one
  bool tls = false;
  std::uint64_t session_ttl_secs = 600;
  std::uint64_t reaper_tick_secs = 60;  // kept as written; see reaper_tick()

  // How long an idle session lives, as a timer wait.
  [[nodiscard]] std::chrono::milliseconds session_ttl() const;
  // The period of the idle-session sweep: a configured 0 would arm a timer
  // that never rests, so it counts as 1 second.
  [[nodiscard]] std::chrono::milliseconds reaper_tick() const;

  friend bool operator==(const WebConfig&, const WebConfig&) = default;
};

// "struct WebConfig". "bind" takes a scalar's text that parses as above
// (a list or map: the wrong-type problem expecting "socket address");
// "token" is optional text.
[[nodiscard]] Status read_value(const Place& place, WebConfig& out);

}  // namespace corvane::config
