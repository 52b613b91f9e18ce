// The background shell tools `bash_bg` and `powershell_bg`: start a
// long-running command (a server, a watcher, a bridge) that outlives the
// turn, list the session's background processes, send a line to one, stop
// one. They work on the session's registry through the session's state; the
// output reaches the model between turns through the session, not through
// this tool.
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

namespace corvane::state {
class BgProcessAccess;  // state/tool_access.h
}

namespace corvane::tools::shell {

struct BgArgs {
  static constexpr std::uint64_t kDefaultCooldownSecs = 60;
  static constexpr std::uint64_t kMaxCooldownSecs = 86400;

  std::string action;  // "start", "list", "send", "stop"
  std::optional<std::string> command;
  std::optional<std::string> label;
  std::optional<std::uint64_t> cooldown_secs;
  std::optional<std::uint32_t> id;
  std::optional<std::string> line;
};

class ShellBgTool final : public llm::Tool {
 public:
  ShellBgTool(ShellKind shell, std::shared_ptr<state::BgProcessAccess> state, std::map<std::string, std::string> env);
  // Where started commands run; by default this process's directory.
  void set_working_dir(std::filesystem::path dir) { cwd_ = std::move(dir); }

  [[nodiscard]] std::string name() const override { return std::string(shell_.bg_tool_name()); }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<std::expected<std::string, llm::ToolError>> call(std::string arguments) override;

 private:
  [[nodiscard]] std::expected<std::string, llm::ToolError> run(const BgArgs& args);

  ShellKind shell_;
  std::shared_ptr<state::BgProcessAccess> state_;
  std::map<std::string, std::string> env_;
  std::filesystem::path cwd_;
};

}  // namespace corvane::tools::shell
