// The detected shell as the model layer sees it: a POSIX shell or
// PowerShell, with the program's path. The shell issue finds it at start-up
// (tools/shell/shell_kind.h on its branch); until that lands this stand-in
// carries the same members, and is then replaced by it. Value; any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvane::providers {

struct ShellKind {
  enum class Kind { Posix, PowerShell };

  Kind kind = Kind::Posix;
  std::filesystem::path path;

  [[nodiscard]] bool is_posix() const { return kind == Kind::Posix; }
  // "bash" or "powershell", and "bash_bg" or "powershell_bg".
  [[nodiscard]] std::string_view tool_name() const { return is_posix() ? "bash" : "powershell"; }
  [[nodiscard]] std::string_view bg_tool_name() const { return is_posix() ? "bash_bg" : "powershell_bg"; }

  [[nodiscard]] bool operator==(const ShellKind&) const = default;
};

}  // namespace corvane::providers
