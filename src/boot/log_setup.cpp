/*
 * Picks the filter text and the output stream from the mode and RUST_LOG, keeping the choice of
 * filter apart from the environment so that it can be tested.
 */
#include "boot/log_setup.h"

#include <cstdlib>

#include "log/log.h"

namespace corvane::boot {

std::string log_filter(std::optional<std::string_view> rust_log, cli::Mode mode) {
  if (rust_log) return std::string(*rust_log);
  return mode == cli::Mode::Tui ? "error" : "error,corvane=warn";
}

void init_logging(cli::Mode mode) {
  const char* rust_log = std::getenv("RUST_LOG");
  // getenv gives null for an unset variable, and a string_view must not be built from null.
  const auto filter = log_filter(rust_log ? std::optional<std::string_view>(rust_log) : std::nullopt, mode);
  log::init(log::EnvFilter::parse(filter), mode == cli::Mode::Web ? log::Output::Stdout : log::Output::Stderr);
}

}  // namespace corvane::boot
