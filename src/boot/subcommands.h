// The subcommands that run at once and end the program: `install`,
// `service install|uninstall|status` and `vectors merge-driver`. They run
// before logging and before any configuration is loaded. An error's text is
// final: the caller prints "Error: " and it, and ends with status 1.
#pragma once

#include <expected>

#include "cli/cli.h"
#include "util/error.h"

namespace corvane::boot {

[[nodiscard]] std::expected<void, util::Error> run_subcommand(const cli::Command& command);

}  // namespace corvane::boot
