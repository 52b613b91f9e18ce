/*
 * Decides whether a request carries the access token and builds the cookie that lets later
 * requests carry it. check_token tries the query first and turns to token_from_cookie only when no
 * query form matched, so a wrong query token does not lock out a browser with a good cookie. Both
 * paths end in constant_time_equal, on the raw text and on its decoded form. No state is kept
 * between calls.
 */
#include "webserver/access_token.h"

#include "util/percent.h"
#include "util/utf8.h"

namespace corvane::webserver {
namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decoded candidate matches only when it is text.
bool matches(const std::optional<std::string>& candidate, std::string_view token) {
  return candidate && constant_time_equal(*candidate, token);
}

}  // namespace

// The util:: prefix matters: without it the call would find this function and recurse.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out = util::percent_decode(text);
  if (!util::is_valid_utf8(out)) return std::nullopt;
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // The loop indexes b by a's length, so the sizes must agree first.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences gather in diff with no early exit; "abc" against "abd" leaves 0x63 ^ 0x64 = 0x07,
  // so not equal.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<std::string> token_from_cookie(const Request& request) {
  auto header = request.header("Cookie");
  if (!header) return std::nullopt;
  for (unsigned char c : *header) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  std::string_view rest = *header;
  const std::string prefix = std::string(kTokenCookie) + "=";
  // With "a=b;  corvane_token=x ; c=d" the first part fails the prefix and the second, once
  // trimmed, yields "x". Without a semicolon, substr takes all that is left.
  while (true) {
    const auto semi = rest.find(';');
    const auto part = trim_ascii(rest.substr(0, semi));
    if (part.starts_with(prefix)) return std::string(part.substr(prefix.size()));
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

TokenCheck check_token(const Request& request, std::string_view token) {
  if (auto query = request.query()) {
    std::string_view rest = *query;
    while (true) {
      const auto amp = rest.find('&');
      const auto part = rest.substr(0, amp);
      if (part.starts_with("token=")) {
        const auto raw = part.substr(6);
        // Plus signs become spaces before decoding, so an escaped one survives: "a+%2B" turns into
        // "a %2B", then "a +".
        std::string plus(raw);
        for (char& c : plus) {
          if (c == '+') c = ' ';
        }
        // All three are compared, none short-cuts the others.
        const bool a = constant_time_equal(raw, token);
        const bool b = matches(percent_decode(raw), token);
        const bool c = matches(percent_decode(plus), token);
        if (a | b | c) return TokenCheck::FromQuery;
        // Later "token=" parts are not tried, but the cookie still is.
        break;
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  auto cookie = token_from_cookie(request);
  if (!cookie) return TokenCheck::Refused;
  const bool raw = constant_time_equal(*cookie, token);
  const bool decoded = matches(percent_decode(*cookie), token);
  return raw | decoded ? TokenCheck::FromCookie : TokenCheck::Refused;
}

std::string token_cookie(std::string_view token, bool tls, bool lasting) {
  // Encoding keeps semicolons and spaces in the token from ending the value or adding attributes.
  std::string value =
      std::string(kTokenCookie) + "=" + util::percent_encode(token) + "; Path=/; HttpOnly; SameSite=Strict";
  if (lasting) value += "; Max-Age=" + std::to_string(kLastingCookieSeconds);
  if (tls) value += "; Secure";
  return value;
}

Response unauthorized() { return Response::text(401, "unauthorized"); }

}  // namespace corvane::webserver
