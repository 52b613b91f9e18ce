/*
 * Parses the web server's listen address, reads its settings and turns the configured seconds into
 * timer waits. An address is split into host and port, each part is checked on its own, and the
 * host is stored in canonical text. Loopback detection and equality rely on that text, so a
 * SocketAddress filled in by hand must use the canonical spelling too.
 */
#include "config/settings/web_config.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "config/settings/saturating.h"
#include "util/ip_address.h"

namespace corvane::config {
namespace {

constexpr std::string_view kBadAddress = "invalid socket address syntax";

// One or more decimal digits (leading zeros allowed) that fit 16 bits.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    // The cast matters because isdigit is undefined for negative char values. Signs and spaces end
    // up refused here.
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value never exceeds 655359 and a long run of digits cannot
    // wrap back into range.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The caller states which family its syntax implies, so a bracketed IPv4 address and an
// unbracketed IPv6 one are both refused.
std::optional<std::string> canonical_ip(std::string_view text, bool v6) {
  const auto address = util::parse_ip_address(text);
  if (!address || address->v6 != v6) return std::nullopt;
  return address->to_string();
}

}  // namespace

std::string SocketAddress::to_string() const {
  return v6 ? fmt::format("[{}]:{}", ip, port) : fmt::format("{}:{}", ip, port);
}

bool is_loopback(const SocketAddress& address) {
  // The address text is canonical, so ::1 has one spelling.
  if (address.v6) return address.ip == "::1";
  // The dot ties the match to the whole first octet.
  return address.ip.starts_with("127.");
}

std::expected<SocketAddress, std::string> parse_socket_address(std::string_view text) {
  const auto bad = std::unexpected(std::string(kBadAddress));
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // The length is tested before the character after the bracket is read.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad;
    // For "[::1]:7823" the bracket closes at index 4: three characters from index 1 are the
    // address, and the port starts at index 6.
    auto ip = canonical_ip(text.substr(1, close - 1), true);
    auto port = parse_port(text.substr(close + 2));
    if (!ip || !port) return bad;
    return SocketAddress{std::move(*ip), *port, true};
  }
  // The last colon splits "::1:80" into "::1" and "80"; the address is then refused for being
  // IPv6.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad;
  auto ip = canonical_ip(text.substr(0, colon), false);
  auto port = parse_port(text.substr(colon + 1));
  if (!ip || !port) return bad;
  return SocketAddress{std::move(*ip), *port, false};
}

std::chrono::milliseconds WebConfig::session_ttl() const { return wait_seconds(session_ttl_secs); }

std::chrono::milliseconds WebConfig::reaper_tick() const {
  return wait_seconds(std::max<std::uint64_t>(reaper_tick_secs, 1));
}

Status read_value(const Place& place, WebConfig& out) {
  // Assigns only after a successful parse, so a refused text leaves the previous address in place.
  // The node's kind is checked before its text is used, which gives a list or map the wrong-type
  // message instead of the syntax one.
  const auto read_bind = [](const Place& p, SocketAddress& bind) -> Status {
    TRY(p.readable());
    if (!p.node().is_scalar()) return std::unexpected(p.wrong_type("socket address"));
    auto parsed = parse_socket_address(p.node().text);
    if (!parsed) return std::unexpected(p.fail(std::move(parsed).error()));
    bind = std::move(*parsed);
    return {};
  };
  return Record(place, "struct WebConfig")
      .defaulted("bind", out.bind, read_bind)
      .defaulted("token", out.token)
      .defaulted("tls", out.tls)
      .defaulted("session_ttl_secs", out.session_ttl_secs)
      .defaulted("reaper_tick_secs", out.reaper_tick_secs)
      .read();
}

}  // namespace corvane::config
