#include "ui/app_state.h"

#include "ui/json_support.h"
#include "util/json_writer.h"

namespace corvane::ui {
namespace {

// Optional records as null when absent.
template <class T>
nlohmann::ordered_json record_or_null(const std::optional<T>& record) {
  return record ? to_json(*record) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::expected<nlohmann::ordered_json, util::Error> to_json(const AppState& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["chat"] = to_json(s.chat);
  out["todo"] = to_json(s.todo);
  out["input"] = to_json(s.input);
  out["stats"] = to_json(s.stats);
  out["context"] = to_json(s.context);
  out["conversation"] = record_or_null(s.conversation);
  out["history_epoch"] = s.history_epoch;
  out["preferences"] = to_json(s.preferences);
  out["is_running"] = s.is_running;
  out["command_running"] = s.command_running;
  out["stop_pending"] = s.stop_pending;
  out["is_loading"] = s.is_loading;
  if (s.welcome) {
    auto welcome = to_json(*s.welcome);
    if (!welcome) return std::unexpected(std::move(welcome).error());
    out["welcome"] = std::move(*welcome);
  } else {
    out["welcome"] = nullptr;
  }
  out["is_final"] = s.is_final;
  out["status_message"] = detail::or_null(s.status_message);
  out["exit_requested"] = s.exit_requested;
  out["pending_input_count"] = s.pending_input_count;
  out["bg"] = to_json(s.bg);
  out["bash_panel"] = to_json(s.bash_panel);
  out["bash_panel_visibility"] = to_string(s.bash_panel_visibility);
  out["catalog"] = detail::array_of(s.catalog);
  out["selection"] = to_json(s.selection);
  out["profile_pinned"] = s.profile_pinned;
  out["settings_available"] = !s.profile_pinned;
  out["visible_tabs"] = s.visible_tabs;
  out["sub_agent"] = record_or_null(s.sub_agent);
  out["supports_vision"] = s.supports_vision;
  nlohmann::ordered_json limits;
  config::to_json(limits, s.upload_limits);
  out["upload_limits"] = std::move(limits);
  return out;
}

std::expected<std::string, util::Error> write_app_state(const AppState& state) {
  auto json = to_json(state);
  if (!json) return std::unexpected(std::move(json).error());
  return util::json::write_compact(*json);
}

util::json::Result<SharedAppState> read_shared_app_state(util::json::Reader& reader) {
  auto state = TRY(util::json::read<AppState>(reader));
  return std::make_shared<const AppState>(std::move(state));
}

}  // namespace corvane::ui

namespace corvane::util::json {

Result<ui::AppState> Codec<ui::AppState>::read(Reader& reader) {
  ui::AppState s;
  StructReader r("struct AppState");
  r.defaulted("chat", s.chat)
      .defaulted("todo", s.todo)
      .defaulted("input", s.input)
      .defaulted("stats", s.stats)
      .defaulted("context", s.context)
      .defaulted("conversation", s.conversation)
      .defaulted("history_epoch", s.history_epoch)
      .defaulted("preferences", s.preferences)
      .defaulted("is_running", s.is_running)
      .defaulted("command_running", s.command_running)
      .defaulted("stop_pending", s.stop_pending)
      .defaulted("is_loading", s.is_loading)
      .defaulted("welcome", s.welcome)
      .defaulted("is_final", s.is_final)
      .defaulted("status_message", s.status_message)
      .defaulted("exit_requested", s.exit_requested)
      .defaulted("pending_input_count", s.pending_input_count)
      .defaulted("bg", s.bg)
      .defaulted("bash_panel", s.bash_panel)
      .defaulted("bash_panel_visibility", s.bash_panel_visibility)
      .defaulted("catalog", s.catalog)
      .defaulted("selection", s.selection)
      .defaulted("profile_pinned", s.profile_pinned)
      .defaulted("visible_tabs", s.visible_tabs)
      .defaulted("sub_agent", s.sub_agent)
      .defaulted("supports_vision", s.supports_vision)
      .defaulted("upload_limits", s.upload_limits);
  TRY(r.read(reader));
  return s;
}

}  // namespace corvane::util::json
