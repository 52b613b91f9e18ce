// How a command line becomes a process of the detected shell: the program,
// its arguments and the environment the agent's commands run with. Pure;
// any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "runtime/child.h"
#include "tools/shell/shell_kind.h"

namespace corvane::tools::shell {

// `sh -c command` for a POSIX shell, `pwsh -NoLogo -NoProfile
// -NonInteractive -Command command` for PowerShell, under a pseudo-terminal.
// The environment is this process's, with TERM=dumb and the pagers set to
// cat (a pager would wait for keys nobody presses), then `env` over that.
[[nodiscard]] runtime::SpawnOptions shell_spawn(const ShellKind& shell, const std::string& command,
                                                const std::map<std::string, std::string>& env,
                                                const std::optional<std::filesystem::path>& cwd);

}  // namespace corvane::tools::shell
