// The access token of a server started without one. On a machine with
// other users a loopback port is open to all of them, so every server has
// a token: when none is configured, one made at random on the first start
// is kept as "web-access-token" in the program's data folder (0600) and
// reused by every later start. The browser the server opens gets its
// address through a private page, "web-open.html" beside it, so the token
// shows in no command line of the process list.
//
// Blocking file calls (run them on the blocking pool); any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace corvane::webserver {

inline constexpr std::string_view kUserTokenFile = "web-access-token";
inline constexpr std::string_view kOpenPageFile = "web-open.html";

// The kept token of `dir`, or a new one written there (the folder made if
// missing). A file that is not this user's private regular file holding a
// token is replaced: its token may have been read by others.
[[nodiscard]] std::expected<std::string, util::Error> user_token(const std::filesystem::path& dir);

// Writes the page that sends a browser on to `url` (0600) and gives its
// path.
[[nodiscard]] std::expected<std::filesystem::path, util::Error> write_open_page(const std::filesystem::path& dir,
                                                                                std::string_view url);

}  // namespace corvane::webserver
