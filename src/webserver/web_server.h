// The web mode's server: builds the route table from the launch, binds the
// address, prints the start-up line, opens the browser when fitting and
// serves HTTP until Ctrl-C (or SIGTERM); then it takes no new connection,
// ends event streams and sockets at once, gives requests under way at most
// 3 seconds (the launch's wind_down runs meanwhile) and returns.
//
// Await on a task of the runtime; it returns only when serving is over.
#pragma once

#include <expected>

#include "boot/web_launch.h"
#include "runtime/awaitable.h"
#include "util/error.h"
#include "webserver/registry.h"

namespace corvane::webserver {

// Errors: the address is in use (format_addr_in_use's text), another bind
// failure, or a setting the server cannot run with.
// `start` assembles the live sessions sockets attach to.
[[nodiscard]] runtime::Awaitable<std::expected<void, util::Error>> run_web(boot::WebLaunch launch,
                                                                           SessionStarter start);

}  // namespace corvane::webserver
