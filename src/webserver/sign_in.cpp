/*
 * Issues and redeems one-time sign-in codes, picks codes and tokens out of requests, and builds
 * the answers of the sign-in flow. A code travels from issue through sign_in_url into a link,
 * comes back through once_value, and is spent by redeem. A pasted token comes in through
 * form_token instead. The open codes are the only state kept here, under their own mutex; the rest
 * are free functions working from their arguments.
 */
#include "webserver/sign_in.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "util/base64.h"
#include "util/random.h"
#include "util/text.h"
#include "webserver/access_token.h"
#include "webserver/user_token.h"

namespace corvane::webserver {

// The value is made before the lock is taken, so mu_ covers only the list. Expired codes still
// count towards kMaxOpen here, because only redeem clears them out.
std::string SignInCodes::issue() {
  std::array<std::uint8_t, 32> bytes{};
  util::fill_random(bytes);
  std::string code = util::base64url_encode(std::span<const std::uint8_t>(bytes));
  const std::lock_guard lock(mu_);
  // Dropping the front before the push keeps the list at 16 at most: with 16 open, the first goes
  // and the new one becomes the sixteenth.
  if (open_.size() >= kMaxOpen) open_.erase(open_.begin());
  // The steady clock keeps the lifetime right when the system time is changed. Appending with one
  // fixed lifetime keeps the list oldest first.
  open_.push_back({code, std::chrono::steady_clock::now() + kLifetime});
  return code;
}

bool SignInCodes::redeem(std::string_view code) {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(mu_);
  // Expired codes go first, so the search below can match only live ones; a code whose time is
  // exactly now is already expired.
  std::erase_if(open_, [&](const Open& o) { return o.until <= now; });
  // Every open value is compared, so the time taken tells nothing.
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < open_.size(); ++i) {
    if (constant_time_equal(open_[i].code, code)) found = i;
  }
  if (!found || code.empty()) return false;
  // Erasing under the same lock as the search lets just one of two simultaneous redeems of a code
  // succeed.
  open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(*found));
  return true;
}

std::string sign_in_url(std::string_view base_url, std::string_view code) {
  return fmt::format("{}?{}={}", base_url, kOnceParam, code);
}

// Walks the query part by part: "a=1&once=xy" skips "a=1" and gives "xy". The value is not
// percent-decoded, and "once=" gives an empty view rather than none, which redeem refuses.
std::optional<std::string_view> once_value(const Request& request) {
  const auto query = request.query();
  if (!query) return std::nullopt;
  const std::string prefix = std::string(kOnceParam) + "=";
  std::string_view rest = *query;
  while (true) {
    const auto amp = rest.find('&');
    const auto part = rest.substr(0, amp);
    if (part.starts_with(prefix)) return part.substr(prefix.size());
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

std::optional<std::string> form_token(std::string_view body) {
  std::string_view rest = body;
  while (true) {
    const auto amp = rest.find('&');
    const auto part = rest.substr(0, amp);
    if (part.starts_with("token=")) {
      std::string plus(part.substr(6));
      // Plus signs must be replaced before decoding: "a%2Bb+c" becomes "a%2Bb c", then "a+b c".
      // The other way round, the encoded plus would also turn into a space.
      std::replace(plus.begin(), plus.end(), '+', ' ');
      return percent_decode(plus);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

bool wants_page(const Request& request) {
  if (request.method != "GET" && request.method != "HEAD") return false;
  const std::string_view path = request.path();
  // API and socket clients are left out even when their Accept header mentions HTML.
  if (path.starts_with("/api/") || path == "/ws") return false;
  const auto accept = request.header("Accept");
  return accept && accept->find("text/html") != std::string_view::npos;
}

std::string token_whereabouts(boot::TokenSource source, bool loopback, const std::filesystem::path& config_dir,
                              const std::optional<std::filesystem::path>& data_dir) {
  switch (source) {
    case boot::TokenSource::Cli: return "the one given with --token when this server was started";
    case boot::TokenSource::Env: return "the one in CORVANE_WEB_TOKEN when this server was started";
    case boot::TokenSource::Config:
      if (!loopback) return "general.web.token in the server's config.yaml";
      return fmt::format("general.web.token in {}", util::display_path(config_dir / "config.yaml"));
    // Leaves the switch for the token file answer below, which is also worded without a path when
    // there is no data folder.
    case boot::TokenSource::None: break;
  }
  if (!loopback || !data_dir) return "kept in the file web-access-token of the server's data folder";
  return fmt::format("kept in the file {}", util::display_path(*data_dir / kUserTokenFile));
}

// Apostrophes pass through, so the result fits element text and double-quoted attributes, not
// single-quoted ones.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

Response sign_in_page(unsigned status, std::string_view where, std::string_view problem) {
  const std::string problem_row =
      problem.empty() ? std::string()
                      : fmt::format("<p class=\"problem\" role=\"alert\">{}</p>\n", html_escaped(problem));
  // Doubled braces in the style rules come out as single ones; the three "{}" take the problem
  // row, the whereabouts and the form's address, in that order. The row goes in as markup because
  // its text was escaped above.
  std::string body = fmt::format(
      "<!doctype html>\n<html lang=\"en\">\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n<title>Corvane — sign in</title>\n"
      "<style>body{{font:16px/1.5 system-ui,sans-serif;max-width:34rem;margin:3rem auto;padding:0 1rem;"
      "color:#1f2328;background:#fff}}@media (prefers-color-scheme:dark){{body{{color:#e6edf3;background:#0d1117}}}}"
      "code{{font-family:ui-monospace,monospace;overflow-wrap:anywhere}}input{{width:100%;box-sizing:border-box;"
      "font:inherit;padding:.4rem;margin:.3rem 0 .8rem}}button{{font:inherit;padding:.4rem 1rem}}"
      ".problem{{color:#cf222e;font-weight:600}}</style>\n"
      "<main>\n<h1>Sign in to Corvane</h1>\n{}"
      "<p>This Corvane server asks for its access token. The token is {}.</p>\n"
      "<p>Open the link Corvane printed when it started (each link works once), or paste the token here:</p>\n"
      "<form method=\"post\" action=\"{}\">\n<label for=\"token\">Access token</label>\n"
      "<input id=\"token\" name=\"token\" type=\"password\" autocomplete=\"current-password\" required autofocus>\n"
      "<button type=\"submit\">Sign in</button>\n</form>\n</main>\n",
      problem_row, html_escaped(where), kSignInPath);
  Response r = Response::with(status, "text/html; charset=utf-8", std::move(body));
  r.set("Cache-Control", "no-store");
  return r;
}

Response signed_in(std::string cookie) {
  Response r;
  // A 303 makes the browser fetch "/" with GET even after the form's POST, so a reload does not
  // send the token again.
  r.status = 303;
  r.set("Location", "/");
  r.set("Cache-Control", "no-store");
  r.set("Set-Cookie", std::move(cookie));
  return r;
}

}  // namespace corvane::webserver
