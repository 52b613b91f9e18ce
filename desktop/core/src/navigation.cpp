/*
 * Splits addresses into scheme, text and origin, and decides from these where a navigation goes,
 * whether the backend's certificate may be trusted and which commands a page may call. Url::parse
 * comes first, and the deciding functions share is_local and same_origin, so they agree on what
 * counts as a local or backend page. command_allowed works on the PageKind that page_kind returns.
 * Without a backend address, no page counts as the backend's.
 */
#include "navigation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace corvane::desktop {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can have.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

bool is_local(const Url& url) {
  if (!url.origin) return false;
  if (url.scheme == kLocalScheme) return url.origin->host == "localhost";
  return (url.scheme == "http" || url.scheme == "https") && url.origin->host == kLocalHost;
}

bool same_origin(const Url& url, std::optional<std::string_view> backend) {
  if (!backend || !url.origin) return false;
  const auto b = Url::parse(*backend);
  return b && b->origin && *b->origin == *url.origin;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(text[i], i == 0)) return std::nullopt;
  }
  Url url;
  url.scheme = lower(text.substr(0, colon));
  url.text = url.scheme + std::string(text.substr(colon));
  std::string_view rest = text.substr(colon + 1);
  // Without an origin, is_local and same_origin are both false for this address.
  if (!rest.starts_with("//")) return url;  // opaque
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  Origin origin;
  origin.scheme = url.scheme;
  std::string_view port;
  // An IPv6 host contains colons itself, so its closing bracket marks the end: "[::1]:7823" gives
  // host "[::1]" and port ":7823".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    origin.host = lower(authority.substr(0, close + 1));
    port = authority.substr(close + 1);
    if (!port.empty() && !port.starts_with(':')) return std::nullopt;
  } else {
    const std::size_t c = authority.find(':');
    origin.host = lower(authority.substr(0, c));
    port = c == std::string_view::npos ? std::string_view{} : authority.substr(c);
  }
  if (port.starts_with(':')) port.remove_prefix(1);
  const auto fallback = default_port(url.scheme);
  if (port.empty()) {
    // Port 0 stands for a scheme without a known default.
    origin.port = fallback.value_or(0);
  } else {
    // The 16-bit target makes 99999 a range error, and the end check refuses trailing text such as
    // "80x".
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), origin.port);
    if (ec != std::errc{} || end != port.data() + port.size()) return std::nullopt;
  }
  if (origin.host.empty() && url.scheme != "file") return std::nullopt;
  url.origin = std::move(origin);
  return url;
}

Navigation classify_navigation(const Url& url, std::optional<std::string_view> backend) {
  // The whole text must match, so "corvane-desktop:restart?now" falls through to Deny.
  if (url.text == kRestartAddress) return Navigation::Restart;
  // Must come before the web schemes, or the local page's http form would be sent to the system
  // browser.
  if (is_local(url)) return Navigation::InApp;
  if (url.scheme == "http" || url.scheme == "https" || url.scheme == "mailto") {
    return same_origin(url, backend) ? Navigation::InApp : Navigation::External;
  }
  return Navigation::Deny;
}

bool may_trust_corvane_cert(const Url& url, std::optional<std::string_view> backend) {
  // The host is compared literally: "localhost" is refused even when it is the backend's own
  // origin.
  return url.scheme == "https" && url.origin && url.origin->host == "127.0.0.1" && same_origin(url, backend);
}

PageKind page_kind(const Url& url, std::optional<std::string_view> backend) {
  if (is_local(url)) return PageKind::Local;
  if ((url.scheme == "http" || url.scheme == "https") && same_origin(url, backend)) return PageKind::Backend;
  return PageKind::Other;
}

bool command_allowed(std::string_view command, PageKind page) {
  constexpr std::array<std::string_view, 3> kLocal = {"act", "status", "theme_get"};
  constexpr std::array<std::string_view, 4> kBackend = {"clipboard_image_png", "theme_set", "update_install",
                                                        "update_status"};
  const auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), command) != list.end(); };
  if (page == PageKind::Local) return in(kLocal);
  if (page == PageKind::Backend) return in(kBackend);
  return false;
}

}  // namespace corvane::desktop
