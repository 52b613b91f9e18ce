/*
 * Picks the proxy for a request from environment variables. proxy_for checks the no_proxy list,
 * then takes the first proxy variable that is set and parses its URL into a host, a port and an
 * optional Basic authorization value. An empty optional means no proxy, and an error text starts
 * with the name of the variable at fault. Variables are read through the EnvLookup passed in;
 * process_env() supplies one for the real environment.
 */
#include "net/proxy_env.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/core.h>

#include "net/http_url.h"
#include "util/base64.h"
#include "util/ip_address.h"
#include "util/percent.h"
#include "util/text.h"

namespace corvane::net::detail {
namespace {

constexpr std::uint16_t kDefaultProxyPort = 1080;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A set, non-empty variable.
std::optional<std::string> env_value(const EnvLookup& env, const std::string& name) {
  auto value = env(name.c_str());
  // An empty variable counts as unset, so the search goes on: an empty https_proxy falls through
  // to HTTPS_PROXY.
  if (value && value->empty()) return std::nullopt;
  return value;
}

struct Setting {
  std::string variable;
  std::string value;
};

std::optional<Setting> proxy_setting(std::string_view scheme, const EnvLookup& env) {
  std::string name = util::ascii_lower(scheme) + "_proxy";
  std::vector<std::string> names{name};
  // For https the order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY. For http the upper-case
  // name is not read: under CGI, HTTP_PROXY carries the Proxy header of a request.
  if (name != "http_proxy") {
    for (char& c : name) c = upper(c);
    names.push_back(name);
  }
  names.emplace_back("all_proxy");
  names.emplace_back("ALL_PROXY");
  for (const auto& n : names) {
    if (auto value = env_value(env, n)) return Setting{n, std::move(*value)};
  }
  return std::nullopt;
}

// The proxy a proxy URL names. Its path, query and fragment play no part.
std::expected<ProxyChoice, std::string> parse_proxy_url(const Setting& setting) {
  const auto fail = [&](std::string_view what) {
    return std::unexpected(fmt::format("{}: {}", setting.variable, what));
  };
  std::string_view rest = util::trim_blanks(setting.value);
  // Text without "://" is taken as an http proxy, so "proxy:3128" works.
  if (const std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
    const std::string scheme = util::ascii_lower(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
    if (scheme == "https" || scheme.starts_with("socks")) {
      return fail(fmt::format("\"{}\" proxies are not supported", scheme));
    }
    if (scheme != "http") return fail(fmt::format("unsupported proxy scheme \"{}\"", scheme));
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

  ProxyChoice choice;
  // The last "@" ends the user info, so "u:p@ss@proxy" has the password "p@ss". The split at the
  // first ":" comes before decoding, which lets a user name hold a colon as %3A.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const std::size_t colon = userinfo.find(':');
    const std::string user = util::percent_decode(userinfo.substr(0, colon));
    const std::string password =
        colon == std::string_view::npos ? std::string() : util::percent_decode(userinfo.substr(colon + 1));
    if (!user.empty() || !password.empty()) {
      choice.authorization = "Basic " + util::base64_encode(user + ":" + password);
    }
  }

  // The host ends at the first ":" outside brackets.
  std::size_t host_end = authority.starts_with('[') ? authority.find(']') : authority.find(':');
  // In "[::1]:3128" the "]" is at index 4, so the host is the first 5 characters and ":3128" is
  // left for the port.
  if (authority.starts_with('[')) host_end = host_end == std::string_view::npos ? authority.size() : host_end + 1;
  host_end = std::min(host_end, authority.size());
  const auto host = parse_url_host(authority.substr(0, host_end));
  if (host_end == 0 || !host) return fail("the proxy URL has no valid host");
  choice.host = host->kind == UrlHost::Kind::Ipv6 ? host->text.substr(1, host->text.size() - 2) : host->text;

  choice.port = kDefaultProxyPort;
  std::string_view after = authority.substr(host_end);
  if (!after.empty()) {
    if (after.front() != ':') return fail("the proxy URL has no valid host");
    after.remove_prefix(1);
    if (!after.empty()) {
      unsigned port = 0;
      for (char c : after) {
        // Checked at each digit, so the value never passes 655359 and cannot wrap, however long
        // the text.
        if (c < '0' || c > '9' || (port = port * 10 + static_cast<unsigned>(c - '0')) > 65535) {
          return fail("the proxy URL has an invalid port");
        }
      }
      if (port == 0) return fail("the proxy URL has an invalid port");
      choice.port = static_cast<std::uint16_t>(port);
    }
  }
  return choice;
}

// ---- no_proxy ----

// Whether the first `bits` bits of the two addresses agree; 0 means all.
bool same_prefix(const unsigned char* a, const unsigned char* b, unsigned bits, unsigned size_bits) {
  if (bits == 0) bits = size_bits;
  if (bits > size_bits) return false;
  const unsigned whole = bits / 8, rest = bits % 8;
  if (std::memcmp(a, b, whole) != 0) return false;
  // At full length a[whole] would lie past the address, so a prefix ending on a byte boundary must
  // stop here.
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

bool address_matches(const util::IpAddress& address, std::string_view entry) {
  unsigned bits = 0;
  const std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    // A prefix length that does not read as a number counts as none.
    for (char c : entry.substr(slash + 1)) {
      // Stopping above 1000 keeps bits at 10009 or less, so a long digit string cannot wrap round
      // to a small prefix. same_prefix turns down a length beyond the address size.
      if (c < '0' || c > '9' || bits > 1000) break;
      bits = bits * 10 + static_cast<unsigned>(c - '0');
    }
    entry = entry.substr(0, slash);
  }
  const auto network = util::parse_ip_address(entry);
  if (!network || network->v6 != address.v6) return false;
  return same_prefix(address.bytes.data(), network->bytes.data(), bits, static_cast<unsigned>(address.size() * 8));
}

bool name_matches(std::string_view name, std::string_view entry) {
  // "example.com" and ".example.com" mean the same: the name itself and names below it.
  // "api.example.com" matches, but "notexample.com" does not, as a "t" stands before the tail.
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.empty() || entry.size() > name.size()) return false;
  const std::string_view tail = name.substr(name.size() - entry.size());
  // The size test has to come first: with equal sizes the index would wrap below zero.
  return util::iequals_ascii(tail, entry) &&
         (tail.size() == name.size() || name[name.size() - entry.size() - 1] == '.');
}

}  // namespace

bool host_bypasses_proxy(std::string_view host, std::string_view no_proxy) {
  if (util::trim_blanks(no_proxy) == "*") return true;
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  // An address is compared with address entries only, and a name with name entries only; no name
  // is looked up.
  const auto address = util::parse_ip_address(host);
  if (!address && host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view kSeparators = ", \t";
  std::size_t at = 0;
  // Whole runs of separators are skipped, so an entry is never empty and "a, b" gives two.
  while ((at = no_proxy.find_first_not_of(kSeparators, at)) != std::string_view::npos) {
    const std::size_t end = std::min(no_proxy.find_first_of(kSeparators, at), no_proxy.size());
    const std::string_view entry = no_proxy.substr(at, end - at);
    at = end;
    if (address ? address_matches(*address, entry) : name_matches(host, entry)) return true;
  }
  return false;
}

std::expected<std::optional<ProxyChoice>, std::string> proxy_for(std::string_view scheme, std::string_view host,
                                                                 std::uint16_t /*port*/, const EnvLookup& env) {
  // The bypass list is read first: a bypassed host never sees a bad proxy URL.
  std::optional<std::string> no_proxy = env_value(env, "no_proxy");
  if (!no_proxy) no_proxy = env_value(env, "NO_PROXY");
  if (no_proxy && host_bypasses_proxy(host, *no_proxy)) return std::nullopt;
  const auto setting = proxy_setting(scheme, env);
  if (!setting) return std::nullopt;
  auto choice = parse_proxy_url(*setting);
  if (!choice) return std::unexpected(std::move(choice).error());
  return std::move(*choice);
}

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    // The text is copied at once, since later changes to the environment may overwrite what getenv
    // points to.
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace corvane::net::detail
