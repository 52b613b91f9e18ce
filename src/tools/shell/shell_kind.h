// The shell that runs the agent's commands, found once at start-up: a POSIX
// shell ("/bin/sh" unless CORVANE_SHELL names another) or PowerShell when
// CORVANE_SHELL asks for it and it is there. Without one the agent gets no
// shell tools. Values; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::tools::shell {

struct ShellKind {
  enum class Kind { Posix, PowerShell };

  Kind kind = Kind::Posix;
  std::filesystem::path path;

  [[nodiscard]] bool is_posix() const { return kind == Kind::Posix; }
  // "bash" or "powershell": the name the agent's prompt and logs use.
  [[nodiscard]] std::string_view name() const { return is_posix() ? "bash" : "powershell"; }
  // "bash" / "powershell", and "bash_bg" / "powershell_bg".
  [[nodiscard]] std::string_view tool_name() const { return name(); }
  [[nodiscard]] std::string_view bg_tool_name() const { return is_posix() ? "bash_bg" : "powershell_bg"; }

  // Reads CORVANE_SHELL and PATH from the environment.
  [[nodiscard]] static std::optional<ShellKind> detect();

  // The same rules with the environment given (nullopt: unset), for tests.
  //  - unset or blank: "/bin/sh" when it can be run, else none;
  //  - a file name ("bash", "pwsh") is looked up on PATH, a path is taken as
  //    written; "pwsh" and "powershell" (with or without ".exe") mean
  //    PowerShell, anything else a POSIX shell;
  //  - a shell asked for but not found is logged and "/bin/sh" is used.
  using Getenv = std::function<std::optional<std::string>(std::string_view)>;
  [[nodiscard]] static std::optional<ShellKind> detect(const Getenv& getenv,
                                                       const std::filesystem::path& default_shell = "/bin/sh");

  [[nodiscard]] bool operator==(const ShellKind&) const = default;
};

// The boxed warning start-up shows when no shell was found.
[[nodiscard]] std::string no_shell_warning();
// Writes no_shell_warning() to standard error.
void print_no_shell_warning();

}  // namespace corvane::tools::shell
