// The foreground shell tools: `bash` runs a command with the POSIX shell,
// `powershell` with PowerShell, each under a pseudo-terminal in the
// session's working directory, and gives back its exit code and a window of
// its output. `bash` can show the command live in the session's shell panel
// and pass the user's typed lines to it. A call that is abandoned (the turn
// stopped, the budget spent) ends the command's whole process group.
//
// Built once per agent, then shared: calls may run at once from any task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "llm/tool.h"
#include "tools/shell/shell_kind.h"
#include "tools/shell/shell_panel_sink.h"

namespace corvane::tools::shell {

struct BashArgs {
  static constexpr std::uint64_t kDefaultTimeoutSecs = 600;
  static constexpr std::uint64_t kMaxTimeoutSecs = 7200;

  std::string command;
  std::optional<std::uint64_t> timeout_secs;
  std::optional<std::uint64_t> head;
  std::optional<std::uint64_t> tail;
};

// What `bash` and `powershell` share.
class ShellCommandTool : public llm::Tool {
 public:
  void set_working_dir(std::filesystem::path dir) { cwd_ = std::move(dir); }
  // Where whole outputs are saved; by default <temp>/corvane.
  void set_output_dir(std::filesystem::path dir) { output_dir_ = std::move(dir); }

  [[nodiscard]] std::string name() const override { return std::string(shell_.tool_name()); }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<std::expected<std::string, llm::ToolError>> call(std::string arguments) override;

 protected:
  ShellCommandTool(ShellKind shell, std::map<std::string, std::string> env);

  std::shared_ptr<ShellPanelSink> panel_;

 private:
  ShellKind shell_;
  std::map<std::string, std::string> env_;
  std::optional<std::filesystem::path> cwd_;
  std::filesystem::path output_dir_;
};

class BashTool final : public ShellCommandTool {
 public:
  BashTool(std::filesystem::path shell, std::map<std::string, std::string> env);
  // Shows each command in the panel and takes typed lines from it.
  void set_panel(std::shared_ptr<ShellPanelSink> panel) { panel_ = std::move(panel); }
};

class PowerShellTool final : public ShellCommandTool {
 public:
  PowerShellTool(std::filesystem::path shell, std::map<std::string, std::string> env);
};

}  // namespace corvane::tools::shell
