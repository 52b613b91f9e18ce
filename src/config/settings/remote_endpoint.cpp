/*
 * Turns a URL and an optional ca text into a checked Endpoint, or names the field at fault. The
 * URL's form is checked first, then its scheme decides what ca may be: absent for http, required
 * for https. An Endpoint without trust is thereby a plain HTTP one, which is what its accessors
 * rely on.
 */
#include "config/settings/remote_endpoint.h"

#include <fmt/format.h>

#include "util/hex.h"

namespace corvane::config {
namespace {

constexpr std::string_view kPinPrefix = "sha256:";

// Gives -1 for anything else, capitals included, so a digest has one written form.
int lower_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string CaFingerprint::to_string() const { return std::string(kPinPrefix) + util::hex(bytes); }

std::optional<CaFingerprint> parse_ca_fingerprint(std::string_view text) {
  // The length, 7 + 64 = 71, is checked before the digits are read, which keeps the index 2 * i +
  // 1 within the text.
  if (text.size() != kPinPrefix.size() + 64 || !text.starts_with(kPinPrefix)) return std::nullopt;
  text.remove_prefix(kPinPrefix.size());
  CaFingerprint pin;
  for (std::size_t i = 0; i < pin.bytes.size(); ++i) {
    const int high = lower_hex_value(text[2 * i]);
    const int low = lower_hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "a3" gives 10 * 16 + 3 = 163.
    pin.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return pin;
}

std::string Endpoint::origin_without_slash() const {
  std::string text = url_.href();
  while (text.ends_with('/')) text.pop_back();
  return text;
}

bool is_loopback(const net::UrlHost& host) {
  switch (host.kind) {
    case net::UrlHost::Kind::Domain: return host.text == "localhost";
    case net::UrlHost::Kind::Ipv4: return host.ipv4 >> 24 == 127;
    case net::UrlHost::Kind::Ipv6: return host.ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
  }
  return false;
}

std::expected<Endpoint, RemoteFieldError> parse_endpoint(std::string_view url_text, std::optional<std::string_view> ca,
                                                         std::string_view url_field, std::string_view server_noun) {
  const auto url_problem = [&](std::string message) {
    return std::unexpected(RemoteFieldError{std::string(url_field), std::move(message)});
  };
  const auto ca_problem = [](std::string message) {
    return std::unexpected(RemoteFieldError{"ca", std::move(message)});
  };

  auto url = net::HttpUrl::parse(url_text);  // also refuses every other scheme
  if (!url) return url_problem("must be an https:// URL, e.g. https://192.168.1.20:7823");
  if (url->has_credentials() || url->path() != "/" || url->has_query() || url->has_fragment()) {
    return url_problem("only scheme://host[:port] — put the token in `token`");
  }
  if (url->scheme() == "http") {
    if (!is_loopback(url->host())) {
      return url_problem("remote profiles connect over HTTPS — http is allowed only for 127.0.0.1 / localhost");
    }
    if (ca) return ca_problem("`ca` applies to https only");
    return Endpoint(std::move(*url), std::nullopt);
  }
  // There is no default trust for https: the system roots must be asked for by name.
  if (!ca) {
    return ca_problem(fmt::format(
        "pin the {} CA (`ca: sha256:…` from its pairing link) or use `ca: system` for a publicly trusted certificate",
        server_noun));
  }
  if (*ca == "system") return Endpoint(std::move(*url), CaTrust::system());
  if (auto pin = parse_ca_fingerprint(*ca)) return Endpoint(std::move(*url), CaTrust::pinned(*pin));
  // Reached by near misses too, such as "System" or a digest with capital letters.
  return ca_problem("expected `system` or `sha256:<64 hex chars>`");
}

}  // namespace corvane::config
