// URL checks and the redirect rules of HttpClient (internal to net/). Pure
// functions on the URL parser of http_url.h; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/error.h"
#include "net/headers.h"
#include "net/request.h"

namespace corvane::net::detail {

inline constexpr int kMaxRedirects = 10;

struct UrlParts {
  std::string scheme;     // "http" or "https"
  std::string host;       // lower case; an IPv6 address in brackets
  std::string port;       // explicit or the scheme's default
  std::string redacted;   // scheme://host[:port]/path: no user, query or fragment, for logs
  std::string authority;  // host[:port] as the Host header names it: the port only when not the default
  std::string target;     // path and query, as the request line has them
  std::string href;       // the normalised URL with user and password, without fragment
  std::optional<std::string> credentials;  // "user:password" decoded, when the URL names either
};

// An absolute http or https URL, or InvalidRequest.
[[nodiscard]] std::expected<UrlParts, Error> parse_url(std::string_view url);

// `url` without its user name and password; unchanged when it has neither
// (or is no URL).
[[nodiscard]] std::string without_credentials(const std::string& url);

// The request as it goes out on one hop of a redirect chain.
struct Hop {
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::shared_ptr<runtime::Receiver<BodyPiece>> streamed;  // Request::streamed_body
  std::optional<std::uint64_t> streamed_length;
  std::shared_ptr<const GatheredBody> gathered;  // Request::gathered_body
};

// What a response with `status` and `location` means for `current`, which
// has already followed `followed` redirects: nullopt to hand the response
// to the caller (not a redirect, or a Location that is no URL), the next hop
// to follow, or TooManyRedirects / RedirectRefused. A hop to another origin
// goes without the caller's credentials and Host.
[[nodiscard]] std::expected<std::optional<Hop>, Error> next_hop(const Hop& current, int status,
                                                                std::optional<std::string_view> location, int followed);

}  // namespace corvane::net::detail
