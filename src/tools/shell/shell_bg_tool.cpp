#include "tools/shell/shell_bg_tool.h"

#include <fmt/format.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "tools/shell/tool_args.h"
#include "util/json_record.h"
#include "util/text.h"

namespace corvane::util::json {

using tools::shell::BgArgs;

template <>
inline constexpr auto kFields<BgArgs> = fields("struct BgArgs",
    field("action", &BgArgs::action),
    optional_field("command", &BgArgs::command),
    optional_field("label", &BgArgs::label),
    optional_field("cooldown_secs", &BgArgs::cooldown_secs),
    optional_field("id", &BgArgs::id),
    optional_field("line", &BgArgs::line)).deny_unknown_fields();
template <>
struct Codec<BgArgs> : Described<BgArgs> {};
template struct Described<BgArgs>;

}  // namespace corvane::util::json

namespace corvane::tools::shell {

namespace {

using llm::Json;
using std::chrono::duration_cast;
using std::chrono::seconds;

// "#3 `npm run dev` [web]"
std::string describe(std::uint32_t id, const std::string& command, const std::optional<std::string>& label) {
  std::string out = fmt::format("#{} `{}`", id, command);
  if (label) out += " [" + *label + "]";
  return out;
}

std::string lines_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string list_text(const std::vector<BgListEntry>& rows) {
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

ShellBgTool::ShellBgTool(ShellKind shell, std::shared_ptr<BgHost> host, std::map<std::string, std::string> env)
    : shell_(std::move(shell)), host_(std::move(host)), env_(std::move(env)) {}

llm::ToolDefinition ShellBgTool::definition() const {
  const std::string fg = std::string(shell_.tool_name());
  std::string description = fmt::format(
      "Runs long-lived {} commands in the background (servers, watchers, log tails, bridges) and manages them. "
      "`start` returns at once with the process's id; the command runs until `stop` or its own exit. New output "
      "comes to you as a \"[bg output]\" message between turns, at most once per cooldown_secs (default {}; 0 "
      "for commands whose output needs an answer at once), and a last time when the process exits: end your turn "
      "instead of waiting or polling. `list` shows the session's processes (shared with sub-agents), `send` "
      "types a line into one, `stop` ends one with everything it started. For commands that finish, use {}.",
      shell_.is_posix() ? "shell" : "PowerShell", StartParams::kDefaultCooldown.count(), fg);
  Json properties{
      {"action", Json{{"type", "string"},
                      {"enum", Json::array({"start", "list", "send", "stop"})},
                      {"description", "What to do."}}},
      {"command", Json{{"type", "string"}, {"description", "start: the command line to run."}}},
      {"label", Json{{"type", "string"}, {"description", "start: a short name shown with the process."}}},
      {"cooldown_secs",
       Json{{"type", "integer"},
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

boost::asio::awaitable<std::expected<std::string, llm::ToolError>> ShellBgTool::call(std::string arguments) {
  auto args = read_arguments<BgArgs>(name(), arguments);
  if (!args) co_return std::unexpected(args.error());
  co_return run(*args, co_await boost::asio::this_coro::executor);
}

std::expected<std::string, llm::ToolError> ShellBgTool::run(const BgArgs& args, const boost::asio::any_io_executor& ex) {
  auto fail = [&](std::string text) { return std::unexpected(llm::ToolError{name() + " " + args.action + ": " + text}); };
  auto need_id = [&]() -> std::expected<std::uint32_t, llm::ToolError> {
    if (!args.id) return fail(fmt::format("give the process's `id` (`{} list` shows them)", name()));
    return *args.id;
  };

  if (args.action == "list") return list_text(host_->list_bg());

  if (args.action == "start") {
    if (!args.command || util::trim_whitespace(*args.command).empty()) return fail("give the `command` to run");
    const std::uint64_t cooldown = args.cooldown_secs.value_or(StartParams::kDefaultCooldown.count());
    if (cooldown > BgArgs::kMaxCooldownSecs) {
      return fail(fmt::format("cooldown_secs must be at most {}", BgArgs::kMaxCooldownSecs));
    }
    StartParams params;
    params.shell = shell_;
    params.command = *args.command;
    params.label = args.label;
    params.cooldown = seconds(cooldown);
    params.env = env_;
    params.cwd = cwd_;
    auto started = host_->start_bg(std::move(params), ex);
    if (!started) return fail(started.error());
    return fmt::format(
        "Started {} (pid {}). Its output comes to you as a \"[bg output]\" message between turns, at most once "
        "every {} s, and when it exits; end your turn rather than wait for it. Stop it with action `stop` and id "
        "{}.\n",
        describe(started->id, started->command, started->label), started->pid, cooldown, started->id);
  }

  if (args.action == "send") {
    auto id = need_id();
    if (!id) return std::unexpected(id.error());
    if (!args.line) return fail("give the `line` to send");
    if (auto sent = host_->send_bg_line(*id, *args.line); !sent) return fail(sent.error().to_string());
    return fmt::format("Sent the line to #{}; what it prints comes with its output.\n", *id);
  }

  if (args.action == "stop") {
    auto id = need_id();
    if (!id) return std::unexpected(id.error());
    auto stopped = host_->stop_bg(*id);
    if (!stopped) return fail(stopped.error().to_string());
    std::string out = stopped->exit_code
                          ? fmt::format("{} had already exited with code {}; it is removed.\n",
                                        describe(stopped->id, stopped->command, stopped->label), *stopped->exit_code)
                          : fmt::format("Stopped {}: it and the processes it started were ended.\n",
                                        describe(stopped->id, stopped->command, stopped->label));
    if (!stopped->lines.empty()) out += "Output not delivered before:\n" + lines_text(stopped->lines);
    return out;
  }

  return fail("unknown action — use start, list, send or stop");
}

}  // namespace corvane::tools::shell
