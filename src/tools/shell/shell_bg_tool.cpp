#include "tools/shell/shell_bg_tool.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "llm/tool_definition.h"
#include "state/tool_access.h"
#include "tools/tool_args.h"
#include "util/text.h"

namespace corvane::tools::shell {

namespace {

using llm::Json;
using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr auto kArgs = util::json::fields(
    "the arguments object", util::json::field("action", &BgArgs::action),
    util::json::optional_field("command", &BgArgs::command), util::json::optional_field("label", &BgArgs::label),
    util::json::optional_field("cooldown_secs", &BgArgs::cooldown_secs), util::json::optional_field("id", &BgArgs::id),
    util::json::optional_field("line", &BgArgs::line));

// "#3 `npm run dev` [web]"
std::string describe(std::uint32_t id, const std::string& command, const std::optional<std::string>& label) {
  std::string out = fmt::format("#{} `{}`", id, command);
  if (label) out += " [" + *label + "]";
  return out;
}

std::string list_text(const std::vector<ui::BgListEntry>& rows) {
  if (rows.empty()) return "No background processes.\n";
  std::string out;
  for (const auto& r : rows) {
    const std::string status = r.exited ? fmt::format("exited with code {}", r.exit_code) : "running";
    out += fmt::format("{} — {}, pid {}, cooldown {} s, {} of {} lines held\n", describe(r.id, r.command, r.label),
                       status, r.pid, duration_cast<seconds>(r.cooldown).count(), r.lines_held, r.line_capacity);
  }
  return out;
}

}  // namespace

ShellBgTool::ShellBgTool(ShellKind shell, std::shared_ptr<state::BgProcessAccess> state,
                         std::map<std::string, std::string> env)
    : shell_(std::move(shell)), state_(std::move(state)), env_(std::move(env)) {}

llm::ToolDefinition ShellBgTool::definition() const {
  std::string description = fmt::format(
      "Runs long-lived {} commands in the background (servers, watchers, log tails, bridges) and manages them. "
      "`start` returns at once with the process's id; the command runs until `stop` or its own exit. New output "
      "comes to you as a \"[bg output]\" message between turns, at most once per cooldown_secs (default {}; 0 "
      "for commands whose output needs an answer at once), and a last time when the process exits: end your turn "
      "instead of waiting or polling. `list` shows the session's processes (shared with sub-agents), `send` "
      "types a line into one, `stop` ends one with everything it started. For commands that finish, use {}.",
      shell_.is_posix() ? "shell" : "PowerShell", BgArgs::kDefaultCooldownSecs, shell_.tool_name());
  Json properties{
      {"action", Json{{"type", "string"},
                      {"enum", Json::array({"start", "list", "send", "stop"})},
                      {"description", "What to do."}}},
      {"command", Json{{"type", "string"}, {"description", "start: the command line to run."}}},
      {"label", Json{{"type", "string"}, {"description", "start: a short name shown with the process."}}},
      {"cooldown_secs", Json{{"type", "integer"},
                             {"minimum", 0},
                             {"maximum", BgArgs::kMaxCooldownSecs},
                             {"description", "start: the least time between two deliveries of its output."}}},
      {"id", Json{{"type", "integer"}, {"minimum", 1}, {"description", "send, stop: the process's id."}}},
      {"line", Json{{"type", "string"}, {"description", "send: the line to type (Enter is added)."}}},
  };
  return llm::ToolDefinition{
      name(), std::move(description),
      Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", Json::array({"action"})}}};
}

runtime::Awaitable<std::expected<std::string, llm::ToolError>> ShellBgTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(args.error());
  co_return run(*args);
}

std::expected<std::string, llm::ToolError> ShellBgTool::run(const BgArgs& args) {
  auto fail = [&](std::string text) { return tool_error(name() + " " + args.action + ": " + text); };

  if (args.action == "list") return list_text(state_->list_bg());

  if (args.action == "start") {
    if (!args.command || util::trim_whitespace(*args.command).empty()) return fail("give the `command` to run");
    const std::uint64_t cooldown = args.cooldown_secs.value_or(BgArgs::kDefaultCooldownSecs);
    if (cooldown > BgArgs::kMaxCooldownSecs) {
      return fail(fmt::format("cooldown_secs must be at most {}", BgArgs::kMaxCooldownSecs));
    }
    auto started = state_->start_bg(state::BgStartParams{*args.command, args.label, cwd_, env_, seconds(cooldown)});
    if (!started) return fail(started.error().message);
    return fmt::format(
        "Started {} (pid {}). Its output comes to you as a \"[bg output]\" message between turns, at most once "
        "every {} s, and when it exits; end your turn rather than wait for it. Stop it with action `stop` and id "
        "{}.\n",
        describe(started->id, started->command, started->label), started->pid, cooldown, started->id);
  }

  if (args.action != "send" && args.action != "stop") return fail("unknown action — use start, list, send or stop");
  if (!args.id) return fail(fmt::format("give the process's `id` (`{} list` shows them)", name()));
  const std::uint32_t id = *args.id;

  if (args.action == "send") {
    if (!args.line) return fail("give the `line` to send");
    if (auto sent = state_->send_bg_line(id, *args.line); !sent) return fail(sent.error().message);
    return fmt::format("Sent the line to #{}; what it prints comes with its output.\n", id);
  }

  // Whether it still ran decides how the end is told.
  const auto rows = state_->list_bg();
  const auto row = std::ranges::find(rows, id, &ui::BgListEntry::id);
  auto stopped = state_->stop_bg(id);
  if (!stopped) return fail(stopped.error().message);
  const std::string who = row != rows.end() ? describe(id, row->command, row->label) : fmt::format("#{}", id);
  std::string out = row != rows.end() && row->exited
                        ? fmt::format("{} had already exited with code {}; it is removed.\n", who, stopped->exit_code)
                        : fmt::format("Stopped {}: it and the processes it started were ended.\n", who);
  if (!stopped->output.empty()) {
    out += "Output not delivered before:\n";
    for (const auto& line : stopped->output) out += line + "\n";
  }
  return out;
}

}  // namespace corvane::tools::shell
