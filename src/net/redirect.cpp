/*
 * Splits URLs into the parts a request needs and works out the request that follows a redirect.
 * parse_url and next_hop both rely on parts_of, so a first request and a later hop get their host,
 * port and target by the same rules. next_hop copies the current hop, replaces its URL, and then
 * strips whatever the status or a change of origin forbids. Nothing is kept between calls; the
 * caller counts the redirects.
 */
#include "net/redirect.h"

#include <memory>

#include "net/headers.h"
#include "net/http_url.h"
#include "util/percent.h"
#include "util/text.h"

namespace corvane::net::detail {

namespace {

Error invalid(std::string message) { return Error{Error::Code::InvalidRequest, std::move(message), {}}; }

// The scheme a URL text starts with, lower case ("ftp" of "FTP://x").
std::optional<std::string> scheme_of(std::string_view text) {
  const auto scheme = url_scheme(text);
  if (!scheme) return std::nullopt;
  return util::ascii_lower(*scheme);
}

UrlParts parts_of(const HttpUrl& u) {
  UrlParts out;
  out.scheme = u.scheme();
  out.host = u.host().text;
  out.port = u.port() ? std::to_string(*u.port()) : std::string(u.scheme() == "https" ? "443" : "80");
  out.authority = u.host().text;
  if (u.port()) out.authority += ":" + out.port;
  out.redacted = u.origin() + u.path();
  out.target = u.path();
  if (u.has_query()) out.target += "?" + u.query();
  out.href = u.origin(true) + out.target;
  if (u.has_credentials()) {
    // Each half is decoded before joining, so an escaped colon in the password comes out as a
    // plain one.
    out.credentials = util::percent_decode(u.username()) + ":" + util::percent_decode(u.password());
  }
  return out;
}

// The scheme counts, so a redirect from http to https on the same host is a change of origin and
// loses the caller's credentials.
bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Headers meant for the server the caller addressed, which must not follow
// a redirect to another: credentials, and Host, which names that server.
bool for_addressed_server(const Header& h) {
  return h.sensitive || same_header_name(h.name, "authorization") || same_header_name(h.name, "proxy-authorization") ||
         same_header_name(h.name, "cookie") || same_header_name(h.name, "host");
}

// These describe a body, and would be false once a redirect has dropped it.
bool is_body_header(const Header& h) {
  return same_header_name(h.name, "content-type") || same_header_name(h.name, "content-length") ||
         same_header_name(h.name, "content-encoding") || same_header_name(h.name, "transfer-encoding");
}

}  // namespace

std::expected<UrlParts, Error> parse_url(std::string_view url) {
  if (auto parsed = HttpUrl::parse(url)) return parts_of(*parsed);
  if (auto scheme = scheme_of(url); scheme && *scheme != "http" && *scheme != "https") {
    return std::unexpected(invalid("unsupported URL scheme \"" + *scheme + "\""));
  }
  return std::unexpected(invalid("invalid URL"));
}

std::string without_credentials(const std::string& url) {
  auto parsed = HttpUrl::parse(url);
  if (!parsed || !parsed->has_credentials()) return url;
  // Rebuilding leaves out the fragment as well and gives the normalised form; a URL without
  // credentials is returned untouched above.
  std::string out = parsed->origin() + parsed->path();
  if (parsed->has_query()) out += "?" + parsed->query();
  return out;
}

std::expected<std::optional<Hop>, Error> next_hop(const Hop& current, int status,
                                                  std::optional<std::string_view> location, int followed) {
  const bool see_other = status == 301 || status == 302 || status == 303;
  // Other 3xx statuses, such as 304, and a redirect without Location go to the caller as ordinary
  // responses.
  if (!(see_other || status == 307 || status == 308) || !location) return std::nullopt;
  const auto base = HttpUrl::parse(current.url);
  if (!base) return std::nullopt;

  // Location is resolved against the current URL; a relative one keeps its
  // user and password.
  const auto target = base->resolve(*location);
  if (!target) {
    if (auto scheme = scheme_of(*location); scheme && *scheme != "http" && *scheme != "https") {
      return std::unexpected(
          Error{Error::Code::RedirectRefused, "refused redirect: unsupported URL scheme \"" + *scheme + "\"", {}});
    }
    return std::nullopt;  // no URL: the response goes to the caller
  }

  // With 10 already followed the next is refused; with 9 one more is allowed. The test comes after
  // resolving, so an unusable Location still returns the response even at the limit.
  if (followed >= kMaxRedirects) {
    return std::unexpected(Error{
        Error::Code::TooManyRedirects, "too many redirects (more than " + std::to_string(kMaxRedirects) + ")", {}});
  }
  const UrlParts to = parts_of(*target);
  const UrlParts from = parts_of(*base);
  if (from.scheme == "https" && to.scheme == "http") {
    return std::unexpected(
        Error{Error::Code::RedirectRefused, "refused redirect from https to http (" + to.redacted + ")", {}});
  }

  Hop next = current;
  next.url = to.href;
  if (see_other) {
    next.body.reset();
    next.gathered.reset();
    next.headers.retain([](const Header& h) { return !is_body_header(h); });
    // A PUT answered with 302 goes on as GET, while HEAD stays HEAD. 307 and 308 skip this block
    // and repeat the method and body.
    if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
  }
  // Later hops start from this one, so a chain that leads back to the first origin does not regain
  // the removed headers.
  if (!same_origin(from, to)) next.headers.retain([](const Header& h) { return !for_addressed_server(h); });
  return next;
}

}  // namespace corvane::net::detail
