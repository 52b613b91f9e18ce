// Showing an authorisation URL to the user: the system's browser opener,
// or, over SSH (where a browser here would land on the wrong machine) and
// when the opener fails, the URL as text on standard error. The opener is
// a value so tests can stand in for the browser.
//
// Threads: await from a task; openers must not block.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "runtime/awaitable.h"

namespace corvane::mcp {

// Opens `url` in a browser; the error text when that cannot be done.
using UrlOpener = std::function<runtime::Awaitable<std::expected<void, std::string>>(std::string url)>;

// "xdg-open URL" in a session of its own, so the browser outlives nothing
// of ours; fails when it cannot start or exits unsuccessfully at once.
[[nodiscard]] UrlOpener system_url_opener();

struct BrowserStep {
  UrlOpener opener = system_url_opener();
  bool over_ssh = false;                        // SSH_CONNECTION set, see from_environment()
  std::function<void(std::string_view)> print;  // unset: standard error

  [[nodiscard]] static BrowserStep from_environment();
};

// Never fails: a failed opener is a warning and the text for the user.
[[nodiscard]] runtime::Awaitable<void> open_or_print_url(std::string url, std::string server, const BrowserStep& step);

}  // namespace corvane::mcp
