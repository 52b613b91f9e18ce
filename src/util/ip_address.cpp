/*
 * Turns address text into bytes, back into one spelling, and tests those bytes for loopback,
 * leaving the parsing and spelling to inet_pton and inet_ntop.
 */
#include "util/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>

namespace corvane::util {

bool IpAddress::is_loopback() const {
  if (!v6) return bytes[0] == 127;
  return std::all_of(bytes.begin(), bytes.end() - 1, [](unsigned char b) { return b == 0; }) && bytes[15] == 1;
}

std::string IpAddress::to_string() const {
  char out[INET6_ADDRSTRLEN];
  if (!inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), out, sizeof out)) return {};
  return out;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  // inet_pton reads a terminated string: a text too long for any address,
  // or holding a NUL, is none.
  char terminated[INET6_ADDRSTRLEN];
  if (text.empty() || text.size() >= sizeof terminated || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::copy(text.begin(), text.end(), terminated);
  terminated[text.size()] = '\0';
  IpAddress address;
  if (inet_pton(AF_INET, terminated, address.bytes.data()) == 1) return address;
  // A successful IPv6 read fills all sixteen bytes, so nothing from the IPv4 try remains.
  address.v6 = true;
  if (inet_pton(AF_INET6, terminated, address.bytes.data()) == 1) return address;
  return std::nullopt;
}

}  // namespace corvane::util
