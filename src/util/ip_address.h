// IP address literals: IPv4 in dotted-quad form (four decimal parts, no
// leading zeros) and the textual IPv6 forms, without brackets or a zone.
// Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::util {

struct IpAddress {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};  // network order; IPv4 fills the first four

  [[nodiscard]] std::size_t size() const { return v6 ? 16 : 4; }
  // 127.0.0.0/8, or ::1.
  [[nodiscard]] bool is_loopback() const;
  // The one canonical spelling ("::1", never "0:0:0:0:0:0:0:1").
  [[nodiscard]] std::string to_string() const;
};

// The address `text` spells, or nothing when it is not an address literal.
[[nodiscard]] std::optional<IpAddress> parse_ip_address(std::string_view text);

}  // namespace corvane::util
