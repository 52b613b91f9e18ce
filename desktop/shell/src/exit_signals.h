// SIGINT and SIGTERM become an orderly exit: the handler only writes one
// byte to a self-pipe; the thread "exit-signals" reads it and runs the
// signal action (which asks the event loop to exit) once per signal.
// Installed once per process, before the event loop runs.
#pragma once

#include <expected>
#include <functional>
#include <system_error>

namespace corvane::desktop::shell::exit_signals {

[[nodiscard]] std::expected<void, std::error_code> install(std::function<void()> on_signal);
void handle_signal(int signal);

}  // namespace corvane::desktop::shell::exit_signals
