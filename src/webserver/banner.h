// What web start-up tells the user: the entry URL, the start-up line on
// standard error, the text for a port already taken, and opening the
// user's browser on the entry page when that makes sense. Pure functions
// besides open_browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "boot/web_facts.h"
#include "config/settings/web_config.h"

namespace corvane::webserver {

// "{scheme}://{address}/" and, with a token, "?token={percent-encoded}".
[[nodiscard]] std::string entry_url(const config::SocketAddress& bind, const std::optional<std::string>& token,
                                    bool tls);

// The start-up line (no line end). A sign-in link's value (`once`, good
// for one sign-in) goes into the URL only when standard error is a
// terminal: a log file or a service journal must not keep an open one.
[[nodiscard]] std::string start_banner(const config::SocketAddress& bind, const std::optional<std::string>& once,
                                       bool tls, bool stderr_is_terminal);

// Three lines: the address is taken, how to check for a running service,
// how to pick another port.
[[nodiscard]] std::string format_addr_in_use(const config::SocketAddress& bind);

// Whether to open a browser: not with CORVANE_NO_OPEN set (any value),
// only for a loopback bind in a desktop session without SSH.
[[nodiscard]] bool should_open_browser(const config::SocketAddress& bind, const boot::Getenv& getenv);

// Hands `target` (the private entry page, never a URL with the token) to
// the desktop's opener, detached; failures are silent.
void open_browser(const std::string& target);

}  // namespace corvane::webserver
