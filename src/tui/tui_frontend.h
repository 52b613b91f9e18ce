// The frontend of `--tui`: one new session in the full-screen terminal UI
// on standard input and output, until the user quits or the session marks
// its exit. While it runs, the log (standard error) never reaches the
// screen: when standard error is the terminal itself it is sent to the
// file "tui.log" in the application data folder (or discarded when that
// cannot be opened). Texts given to `prompts` show in the session's chat
// while the UI runs. Await from a task of the runtime.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "runtime/awaitable.h"
#include "session/session_deps.h"
#include "tui/prompt_relay.h"
#include "util/error.h"

namespace corvane::tui {

[[nodiscard]] runtime::Awaitable<std::expected<void, util::Error>> run_tui(std::shared_ptr<session::SessionDeps> deps,
                                                                           std::filesystem::path cwd,
                                                                           std::shared_ptr<PromptRelay> prompts = {});

}  // namespace corvane::tui
