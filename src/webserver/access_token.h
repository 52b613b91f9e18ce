// The access token: when one is set, every request must carry it, in the
// query ("token=…", as the entry URL does) or in the `corvane_token` cookie
// that the first such request receives. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webserver/http_message.h"

namespace corvane::webserver {

inline constexpr std::string_view kTokenCookie = "corvane_token";

// util::percent_decode, or none when the result is not UTF-8 (it then
// matches no token). The token travels percent-encoded (util::percent_encode)
// in the entry URL and the cookie.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

// Same length, then every byte compared: the time taken does not tell
// where two texts differ.
[[nodiscard]] bool constant_time_equal(std::string_view a, std::string_view b);

// The raw value of the `corvane_token` part of the first Cookie header;
// none when there is no such part or the header holds bytes outside
// visible ASCII and tab.
[[nodiscard]] std::optional<std::string> token_from_cookie(const Request& request);

enum class TokenCheck {
  FromQuery,   // accepted from "token=": the response sets the cookie
  FromCookie,  // accepted from the cookie
  Refused,     // 401
};

// The first query part beginning "token=" is tried raw, percent-decoded,
// and with "+" as space then decoded; when none matches, the cookie
// decides (raw or decoded).
[[nodiscard]] TokenCheck check_token(const Request& request, std::string_view token);

// How long a lasting cookie is kept: a browser restart keeps the sign-in.
inline constexpr long long kLastingCookieSeconds = 30LL * 24 * 3600;

// The Set-Cookie value for the token: host-only, the whole site, never
// readable by scripts nor sent by other sites; Secure over HTTPS; kept for
// kLastingCookieSeconds when `lasting` (a loopback server), else until the
// browser ends.
[[nodiscard]] std::string token_cookie(std::string_view token, bool tls, bool lasting = false);

// 401 "unauthorized".
[[nodiscard]] Response unauthorized();

}  // namespace corvane::webserver
