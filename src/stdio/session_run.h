// `--stdio` from start to end: one new session started through the agent
// runner in the process's folder, the frontend on standard input and
// output, then the session taken down. The only place the stdio frontend
// meets the runner.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "runtime/awaitable.h"
#include "session/session_deps.h"
#include "stdio/stdio_ui.h"
#include "util/error.h"

namespace corvane::stdio {

// Errors: the session could not be started (its text). Await from a task
// of the runtime.
[[nodiscard]] runtime::Awaitable<std::expected<void, util::Error>> run_stdio_session(
    std::shared_ptr<session::SessionDeps> deps, std::filesystem::path cwd, StdioStreams streams = {});

}  // namespace corvane::stdio
