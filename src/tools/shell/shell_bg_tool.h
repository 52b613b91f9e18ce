// The background shell tools `bash_bg` and `powershell_bg`: start a
// long-running command (a server, a watcher, a bridge) that outlives the
// turn, list the session's background processes, send a line to one, stop
// one. Their output reaches the model between turns through the session,
// not through this tool.
//
// Built once per agent, then shared: calls may run at once from any task.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llm/tool.h"
#include "tools/bg_list_entry.h"
#include "tools/shell/bg_registry.h"
#include "tools/shell/shell_kind.h"

namespace corvane::tools::shell {

// The session's registry as the tool reaches it (through the session's
// state owner, which keeps the registry behind its lock and refreshes the
// UI). Any thread.
class BgHost {
 public:
  virtual ~BgHost() = default;
  // The error is the text the model is shown.
  // `ex` runs the process's output reader.
  virtual std::expected<BgListEntry, std::string> start_bg(StartParams params,
                                                           const boost::asio::any_io_executor& ex) = 0;
  virtual std::expected<BgStopped, BgError> stop_bg(std::uint32_t id) = 0;
  virtual std::vector<BgListEntry> list_bg() = 0;
  virtual std::expected<void, BgError> send_bg_line(std::uint32_t id, std::string line) = 0;
};

struct BgArgs {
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
  ShellBgTool(ShellKind shell, std::shared_ptr<BgHost> host, std::map<std::string, std::string> env);
  // Where started commands run; by default this process's directory.
  void set_working_dir(std::filesystem::path dir) { cwd_ = std::move(dir); }

  [[nodiscard]] std::string name() const override { return std::string(shell_.bg_tool_name()); }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<std::expected<std::string, llm::ToolError>> call(std::string arguments) override;

 private:
  [[nodiscard]] std::expected<std::string, llm::ToolError> run(const BgArgs& args,
                                                               const boost::asio::any_io_executor& ex);

  ShellKind shell_;
  std::shared_ptr<BgHost> host_;
  std::map<std::string, std::string> env_;
  std::optional<std::filesystem::path> cwd_;
};

}  // namespace corvane::tools::shell
