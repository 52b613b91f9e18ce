#include "net/redirect.h"

#include "net/curl_lib.h"

#include <memory>

#include "net/headers.h"

namespace corvane::net::detail {

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(curl::Api::url_cleanup)>;

UrlHandle new_url() { return UrlHandle(curl::api().url(), curl::api().url_cleanup); }

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl::api().url_get(u, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl::api().free(text);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

Error invalid(std::string message) { return Error{Error::Code::InvalidRequest, std::move(message), {}}; }

std::expected<UrlParts, Error> parts_of(CURLU* u) {
  auto scheme = part(u, CURLUPART_SCHEME);
  auto host = part(u, CURLUPART_HOST);
  auto port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::unexpected(invalid("invalid URL"));
  UrlParts out;
  out.scheme = lower(*scheme);
  if (out.scheme != "http" && out.scheme != "https") {
    return std::unexpected(invalid("unsupported URL scheme \"" + out.scheme + "\""));
  }
  out.host = lower(*host);
  out.port = *port;
  out.redacted = out.scheme + "://" + out.host;
  if (auto explicit_port = part(u, CURLUPART_PORT)) out.redacted += ":" + *explicit_port;
  out.redacted += part(u, CURLUPART_PATH).value_or("/");
  return out;
}

bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Headers meant for the server the caller addressed, which must not follow
// a redirect to another: credentials, and Host, which names that server.
bool for_addressed_server(const Header& h) {
  return h.sensitive || same_header_name(h.name, "authorization") ||
         same_header_name(h.name, "proxy-authorization") || same_header_name(h.name, "cookie") ||
         same_header_name(h.name, "host");
}

bool is_body_header(const Header& h) {
  return same_header_name(h.name, "content-type") || same_header_name(h.name, "content-length") ||
         same_header_name(h.name, "content-encoding") || same_header_name(h.name, "transfer-encoding");
}

}  // namespace

std::expected<UrlParts, Error> parse_url(std::string_view url) {
  auto u = new_url();
  if (!u) return std::unexpected(invalid("out of memory"));
  const std::string text(url);
  if (curl::api().url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::unexpected(invalid("invalid URL"));
  }
  return parts_of(u.get());
}

std::string without_credentials(const std::string& url) {
  auto u = new_url();
  if (!u || curl::api().url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return url;
  if (!part(u.get(), CURLUPART_USER) && !part(u.get(), CURLUPART_PASSWORD)) return url;
  if (curl::api().url_set(u.get(), CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
      curl::api().url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK) {
    if (auto bare = part(u.get(), CURLUPART_URL)) return *bare;
  }
  // Never the credentials: at worst the address without its query.
  auto parts = parts_of(u.get());
  return parts ? parts->redacted : std::string();
}

std::expected<std::optional<Hop>, Error> next_hop(const Hop& current, int status,
                                                  std::optional<std::string_view> location, int followed) {
  const bool see_other = status == 301 || status == 302 || status == 303;
  if (!(see_other || status == 307 || status == 308) || !location) return std::nullopt;

  auto u = new_url();
  if (!u || curl::api().url_set(u.get(), CURLUPART_URL, current.url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  // Relative to the current URL; spaces and other bytes that servers write
  // unencoded in Location are percent-encoded.
  const std::string loc(*location);
  if (curl::api().url_set(u.get(), CURLUPART_URL, loc.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  auto target = part(u.get(), CURLUPART_URL);
  if (!target) return std::nullopt;

  if (followed >= kMaxRedirects) {
    return std::unexpected(Error{Error::Code::TooManyRedirects,
                                 "too many redirects (more than " + std::to_string(kMaxRedirects) + ")", {}});
  }
  auto to = parts_of(u.get());
  if (!to) {
    return std::unexpected(Error{Error::Code::RedirectRefused,
                                 "refused redirect: " + to.error().message, {}});
  }
  auto from = parse_url(current.url);
  if (!from) return std::unexpected(from.error());
  if (from->scheme == "https" && to->scheme == "http") {
    return std::unexpected(
        Error{Error::Code::RedirectRefused, "refused redirect from https to http (" + to->redacted + ")", {}});
  }

  Hop next = current;
  next.url = std::move(*target);
  if (see_other) {
    next.body.reset();
    next.headers.retain([](const Header& h) { return !is_body_header(h); });
    if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
  }
  if (!same_origin(*from, *to)) next.headers.retain([](const Header& h) { return !for_addressed_server(h); });
  return next;
}

}  // namespace corvane::net::detail
