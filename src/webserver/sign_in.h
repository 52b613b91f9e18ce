// The ways into a server that asks for its access token, other than the
// token itself in an address (which browsers keep in their history):
//   - a sign-in link, "/?once=…", whose value is good for one sign-in; the
//     start-up line and the page the server opens carry one each, so what
//     a history keeps of them is worth nothing once used;
//   - the sign-in page, answered to a page request without the cookie: it
//     says where the token lives and POSTs a pasted token to "/sign-in".
// Either answers with the token cookie and a redirect to "/".
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boot/web_facts.h"
#include "webserver/http_message.h"

namespace corvane::webserver {

inline constexpr std::string_view kSignInPath = "/sign-in";
inline constexpr std::string_view kOnceParam = "once";
// The most a sign-in form may send.
inline constexpr std::uint64_t kSignInBodyLimit = 8 * 1024;

// The values of the sign-in links not yet used. Any thread.
class SignInCodes {
 public:
  static constexpr std::chrono::hours kLifetime{24};
  static constexpr std::size_t kMaxOpen = 16;  // the oldest goes past this

  // A fresh random value, good once within kLifetime.
  [[nodiscard]] std::string issue();
  // Whether `code` is an open value; a match uses it up.
  [[nodiscard]] bool redeem(std::string_view code);

 private:
  struct Open {
    std::string code;
    std::chrono::steady_clock::time_point until;
  };
  std::mutex mu_;
  std::vector<Open> open_;  // guarded by mu_, oldest first
};

// "{scheme}://{address}/?once={code}".
[[nodiscard]] std::string sign_in_url(std::string_view base_url, std::string_view code);

// The value of the first "once=" part of the query, if any.
[[nodiscard]] std::optional<std::string_view> once_value(const Request& request);

// The "token" field of a form body (application/x-www-form-urlencoded):
// "+" is a space, then percent-decoded; none without the field.
[[nodiscard]] std::optional<std::string> form_token(std::string_view body);

// A request a person makes for a page, who reads the sign-in page better
// than a bare 401.
[[nodiscard]] bool wants_page(const Request& request);

// The sign-in page with `status`: `where` says where the token lives (plain
// text), `problem` (plain text, may be empty) why the last try failed.
[[nodiscard]] Response sign_in_page(unsigned status, std::string_view where, std::string_view problem = {});

// 303 to "/" with `cookie` set; never cached.
[[nodiscard]] Response signed_in(std::string cookie);

// Where the token in use lives, in words, for the sign-in page: the file
// it is kept in, the option, variable or setting it came from. Only a
// loopback server names files (a wider one would show them to anyone
// who can reach it).
[[nodiscard]] std::string token_whereabouts(boot::TokenSource source, bool loopback,
                                            const std::filesystem::path& config_dir,
                                            const std::optional<std::filesystem::path>& data_dir);

[[nodiscard]] std::string html_escaped(std::string_view text);

}  // namespace corvane::webserver
