// Which proxy a request goes through, from the environment, by the rules
// users of this program have relied on:
//   - the proxy: `http_proxy` for http (its upper-case form is not read: a
//     CGI program gets a request's "Proxy:" header as HTTP_PROXY); for other
//     schemes `<scheme>_proxy` then `<SCHEME>_PROXY`; failing that
//     `all_proxy` then `ALL_PROXY`. An empty variable counts as unset, so the
//     next one is read.
//   - `no_proxy` then `NO_PROXY` (see host_bypasses_proxy) first: a host it
//     names goes direct whatever the proxy variables say.
// Only http proxies are used; a proxy URL without a scheme is http, without
// a port uses 1080. Internal to net/. Pure apart from the lookup; any thread.
//
// The proxy URL may carry a password: error texts name the variable, never
// its value.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::net::detail {

struct ProxyChoice {
  std::string host;        // as in the proxy URL, IPv6 without brackets
  std::uint16_t port = 0;  // 1080 when the URL has none
  // "Basic <base64(user:password)>" from the URL's user information,
  // percent-decoded; absent when it has none.
  std::optional<std::string> authorization;

  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

// The value of an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy for a request to `scheme` ("http" or "https") `host` `port`;
// nullopt: connect directly. `host` as in the request URL (an IPv6 address
// with or without brackets). The error text is for a proxy URL we cannot use:
// unparseable, or a scheme other than http ("https" and "socks*" proxies are
// not supported).
[[nodiscard]] std::expected<std::optional<ProxyChoice>, std::string> proxy_for(std::string_view scheme,
                                                                               std::string_view host,
                                                                               std::uint16_t port,
                                                                               const EnvLookup& env);

// Whether a `no_proxy` list sends `host` direct. Entries are separated by
// commas and blanks; "*" as the whole list (blanks aside) matches every
// host, and is no wildcard anywhere else. A name entry matches the host
// itself and its subdomains ("example.com" and ".example.com" both match
// "www.example.com", not "notexample.com"), ignoring case and a trailing dot
// on either side. An IP address entry (IPv6 without brackets) matches an
// address host exactly, or by prefix with "/bits" (a "/0" or unreadable
// prefix length means the whole address). Ports play no part, as before: an
// entry with one ("example.com:8080") is read as a name with the port in it,
// so it matches nothing.
[[nodiscard]] bool host_bypasses_proxy(std::string_view host, std::string_view no_proxy);

// The process environment (getenv), for the client.
[[nodiscard]] EnvLookup process_env();

}  // namespace corvane::net::detail
