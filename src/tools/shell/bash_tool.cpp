/*
 * Describes the foreground shell tools to the model and turns a call's JSON into a
 * `ForegroundCommand`. Both tools share this code and differ in the `ShellKind` they pass to the
 * base, which decides the name, the wording and how the shell is started. `call` only checks and
 * assembles; `run_foreground` does the running, the time limit and the output window. The setters
 * write plain members that calls read, so they belong before the tool is shared.
 */
#include "tools/shell/bash_tool.h"

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include "llm/tool_definition.h"
#include "tools/shell/foreground.h"
#include "tools/shell/output_log.h"
#include "tools/shell/shell_command.h"
#include "tools/tool_args.h"
#include "util/text.h"

namespace corvane::tools::shell {

namespace {

using llm::Json;

constexpr auto kArgs = util::json::fields("the arguments object", util::json::field("command", &BashArgs::command),
                                          util::json::optional_field("timeout_secs", &BashArgs::timeout_secs),
                                          util::json::optional_field("head", &BashArgs::head),
                                          util::json::optional_field("tail", &BashArgs::tail));

// Builds one integer property of the schema. Without a maximum the key is left out, so the model
// sees no upper bound.
Json integer(std::uint64_t minimum, std::optional<std::uint64_t> maximum, std::string description) {
  Json j{{"type", "integer"}, {"minimum", minimum}};
  if (maximum) j["maximum"] = *maximum;
  j["description"] = std::move(description);
  return j;
}

}  // namespace

ShellCommandTool::ShellCommandTool(ShellKind shell, std::map<std::string, std::string> env)
    : shell_(std::move(shell)), env_(std::move(env)), output_dir_(OutputLog::default_dir()) {}

BashTool::BashTool(std::filesystem::path shell, std::map<std::string, std::string> env)
    : ShellCommandTool(ShellKind{ShellKind::Kind::Posix, std::move(shell)}, std::move(env)) {}

PowerShellTool::PowerShellTool(std::filesystem::path shell, std::map<std::string, std::string> env)
    : ShellCommandTool(ShellKind{ShellKind::Kind::PowerShell, std::move(shell)}, std::move(env)) {}

llm::ToolDefinition ShellCommandTool::definition() const {
  const bool posix = shell_.is_posix();
  // The limits are filled in from the constants the code uses, so text and behaviour change
  // together. The shift by 20 turns bytes into MiB.
  std::string description = fmt::format(
      "Runs a {} command in the session's working directory under a pseudo-terminal and returns its exit code and "
      "output: the last {} lines unless head or tail say otherwise (use them instead of piping into head or tail); "
      "the output (its first {} MiB) is saved to a file the result names. A command that runs longer than timeout_secs is "
      "ended together with everything it started. For servers, watchers and other commands that keep running, use "
      "{}.",
      posix ? "shell (sh -c)" : "PowerShell", WindowSpec::kDefaultTail, OutputLog::kMaxBytes >> 20,
      shell_.bg_tool_name());
  // Only `BashTool` has a setter for the panel, so the PowerShell description never gets this
  // sentence.
  if (panel_) description += " The user sees the command live and can type lines into it.";
  Json properties{
      {"command", Json{{"type", "string"},
                       {"description", posix ? "The command line, run with sh -c." : "The PowerShell command."}}},
      {"timeout_secs",
       integer(1, BashArgs::kMaxTimeoutSecs,
               fmt::format("Seconds before the command is ended; default {}.", BashArgs::kDefaultTimeoutSecs))},
      {"head", integer(0, std::nullopt, "Show the first N lines of the output.")},
      {"tail", integer(0, std::nullopt,
                       fmt::format("Show the last N lines of the output (default {} when head is not given); 0 shows "
                                   "every line.",
                                   WindowSpec::kDefaultTail))},
  };
  return llm::ToolDefinition{
      name(), std::move(description),
      Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", Json::array({"command"})}}};
}

boost::asio::awaitable<std::expected<std::string, llm::ToolError>> ShellCommandTool::call(std::string arguments) {
  auto read = read_args(arguments, kArgs);
  if (!read) co_return std::unexpected(read.error());
  // A reference into `read`, which lives in the coroutine's frame and so stays valid until the
  // call ends.
  const BashArgs& args = *read;
  // Trimming serves this test alone; the command itself is run exactly as written.
  if (util::trim_whitespace(args.command).empty()) {
    co_return std::unexpected(llm::ToolError{name() + ": the command is empty"});
  }
  const std::uint64_t timeout = args.timeout_secs.value_or(BashArgs::kDefaultTimeoutSecs);
  // The schema only tells the model the range, so it is enforced here: 7200 passes, 0 and 7201 are
  // refused. This also keeps the value small enough for the conversion to seconds below.
  if (timeout == 0 || timeout > BashArgs::kMaxTimeoutSecs) {
    co_return std::unexpected(
        llm::ToolError{fmt::format("{}: timeout_secs must be between 1 and {} — use {} for longer jobs", name(),
                                   BashArgs::kMaxTimeoutSecs, shell_.bg_tool_name())});
  }

  ForegroundCommand command;
  command.spawn = shell_spawn(shell_, args.command, env_, cwd_);
  command.command = args.command;
  command.timeout = std::chrono::seconds(timeout);
  // Both stay optional, so a value that was not given can be told from 0, which for `tail` means
  // every line.
  command.window = WindowSpec{args.head, args.tail};
  command.output_dir = output_dir_;
  command.log_prefix = name();
  // Null unless a panel was set.
  command.panel = panel_;
  // The command is moved in with its own copies of the text and settings, so nothing in it points
  // back to the arguments.
  co_return co_await run_foreground(std::move(command));
}

}  // namespace corvane::tools::shell
