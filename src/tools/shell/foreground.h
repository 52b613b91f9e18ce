// Runs one foreground shell command for a tool call under a pseudo-terminal:
// its output feeds the shell panel (when there is one) and the saved output
// file, typed lines from the panel reach its input, a time limit ends it,
// and the result says how it ended and shows a window of its output.
// Abandoning the call (its task aborted, its frame destroyed) ends the
// command's whole process group.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "llm/tool.h"
#include "runtime/awaitable.h"
#include "runtime/child.h"
#include "tools/shell/output_window.h"
#include "tools/shell/shell_panel_sink.h"

namespace corvane::tools::shell {

struct ForegroundCommand {
  runtime::SpawnOptions spawn;
  std::string command;  // as the model wrote it, for the panel and messages
  std::chrono::seconds timeout{600};
  WindowSpec window;
  std::filesystem::path output_dir;       // where the whole output is saved
  std::string log_prefix = "bash";        // names the saved file
  std::shared_ptr<ShellPanelSink> panel;  // optional
};

// How often the panel's tail is refreshed while output comes.
inline constexpr std::chrono::milliseconds kPanelTick{200};
// The newest lines the panel shows.
inline constexpr std::size_t kPanelLines = 500;

// The result text once the command has ended; a command that could not be
// started is the error.
runtime::Awaitable<std::expected<std::string, llm::ToolError>> run_foreground(ForegroundCommand command);

}  // namespace corvane::tools::shell
