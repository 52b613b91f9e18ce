/*
 * Turns one page request into one Reply. A command name passes three gates in invoke, namely that
 * it is known, that the calling page may use it, and that its arguments parse, before a chain of
 * comparisons picks the branch. Branches read or set UiState directly, or hand work on through
 * CommandDeps, and failures come back as Reply values.
 */
#include "commands.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text.h"

namespace corvane::desktop::shell {
namespace {

using nlohmann::json;

// Keep this list in step with the chain in invoke: a name added here without its own branch would
// fall through to the clipboard code at the end.
constexpr std::array<std::string_view, 7> kCommands = {
    "status", "act", "theme_get", "theme_set", "update_status", "update_install", "clipboard_image_png"};
constexpr std::string_view kClosed = "sending on a closed channel";

// The framework's wording for an argument that does not deserialize.
Reply invalid_arg(std::string_view command, std::string_view key, std::string_view why) {
  return Reply::error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why));
}

// The string member `key`, or the invalid-argument reply.
std::expected<std::string, Reply> string_arg(const json& args, std::string_view command, std::string_view key) {
  // The object test comes first because valid JSON such as `[1]` also gets this far, and looking
  // up a key in it with `at` would throw.
  if (!args.is_object() || !args.contains(key)) return std::unexpected(invalid_arg(command, key, "missing"));
  const json& v = args.at(std::string(key));
  if (!v.is_string()) return std::unexpected(invalid_arg(command, key, "expected a string"));
  return v.get<std::string>();
}

Reply act(CommandDeps& deps, const json& args) {
  auto text = string_arg(args, "act", "action");
  if (!text) return text.error();
  const auto action = parse_ui_action(*text);
  if (!action) return invalid_arg("act", "action", "expected \"retry\", \"open_logs\" or \"quit\"");
  switch (*action) {
    // A null reply to retry means the action was queued, not that the backend has started; the
    // page learns the outcome through `status`.
    case UiAction::Retry:
      if (!deps.actions || !deps.actions->send(Action::start())) return Reply::error(std::string(kClosed));
      break;
    case UiAction::OpenLogs: {
      if (!deps.paths) return Reply::error("paths not initialised");
      if (auto r = deps.open(deps.paths->log_dir.native()); !r) return Reply::error(r.error());
      break;
    }
    case UiAction::Quit: deps.quit(); break;
  }
  return Reply::json("null");
}

}  // namespace

std::expected<std::string, std::string> checked_png(std::string png) {
  if (png.size() > kMaxClipboardPng) return std::unexpected(fmt::format("clipboard image is larger than {} MB", 50));
  return png;
}

Reply invoke(CommandDeps& deps, std::string_view command, std::string_view args_json, PageKind caller) {
  // Unknown names are answered before permissions are looked at, so `shell_exec` gives Unknown,
  // not Refused, whichever page asks.
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) {
    return {Reply::Kind::Unknown, fmt::format("command {} not found", command)};
  }
  if (!command_allowed(command, caller)) {
    return {Reply::Kind::Refused, fmt::format("command {} is not allowed for this page", command)};
  }
  // With exceptions off, bad JSON yields a discarded value. It becomes an empty object, so
  // `status` still works and `theme_set` replies that its argument is missing.
  json args = json::parse(args_json, nullptr, false);
  if (args.is_discarded()) args = json::object();
  UiState& state = *deps.state;

  if (command == "status") return Reply::json(state.snapshot.get().to_json());
  if (command == "act") return act(deps, args);
  if (command == "theme_get") {
    const auto theme = state.theme.get();
    // Dumping through json adds the quotes, so a dark theme is sent as `"dark"` and an unset one
    // as a bare null.
    return Reply::json(theme ? json(std::string(to_string(*theme))).dump() : "null");
  }
  if (command == "theme_set") {
    auto text = string_arg(args, command, "theme");
    if (!text) return text.error();
    const auto theme = parse_theme(*text);
    if (!theme)
      return invalid_arg(command, "theme", fmt::format("unknown variant `{}`, expected `light` or `dark`", *text));
    state.theme.set(*theme);
    return Reply::json("null");
  }
  if (command == "update_status") {
    const auto view = state.update.get();
    return Reply::json(view ? view->to_json() : "null");
  }
  if (command == "update_install") {
    if (!deps.updates) return Reply::error("updates unsupported");
    if (!deps.updates->send(update::event::Install{})) return Reply::error(std::string(kClosed));
    return Reply::json("null");
  }
  // clipboard_image_png
  auto png = deps.clipboard_png();
  if (!png) return Reply::error(png.error());
  // Checked before encoding, which grows the data by a third: 52,428,800 bytes already become
  // 69,905,068 characters.
  auto checked = checked_png(std::move(*png));
  if (!checked) return Reply::error(checked.error());
  return Reply::json(json(base64_encode(*checked)).dump());
}

}  // namespace corvane::desktop::shell
