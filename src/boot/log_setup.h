// The process's log at start-up: which filter it runs with and where its
// lines go. Called once by the start-up sequence, before anything logs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.h"

namespace corvane::boot {

// RUST_LOG's value whenever the variable is set, even to the empty text
// (which logs nothing); else "error" for the terminal UI, whose screen a
// log line would tear, and "error,corvane=warn" for the other modes.
[[nodiscard]] std::string log_filter(std::optional<std::string_view> rust_log, cli::Mode mode);

// Installs the log: standard error in the stdio mode (standard output is
// the protocol channel) and in the terminal UI (standard output is the
// screen it draws; the UI keeps standard error off that screen), standard
// output otherwise. Reads RUST_LOG.
void init_logging(cli::Mode mode);

}  // namespace corvane::boot
