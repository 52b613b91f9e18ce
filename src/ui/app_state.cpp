/*
 * Converts a session snapshot to compact JSON and back, with one field table driving both
 * directions. The table's order is the order of the written keys and also of the values in the
 * array form, so moving an entry changes both. `settings_available` is computed from
 * `profile_pinned` while writing and has no member to be read into.
 */
#include "ui/app_state.h"

#include "util/json/field_table.h"

namespace corvane::ui {

std::expected<std::string, util::Error> write_app_state(const AppState& state) {
  return util::json::to_checked_text(state, util::json::Layout::Compact);
}

// A failed read returns at `TRY`, so a shared pointer exists only for a completely read state. The
// state is moved into the shared object, and the pointer is to const, so holders cannot change
// what they share.
util::json::Result<SharedAppState> read_shared_app_state(util::json::Reader& reader) {
  auto state = TRY(util::json::read<AppState>(reader));
  return std::make_shared<const AppState>(std::move(state));
}

}  // namespace corvane::ui

namespace corvane::util::json {

using ui::AppState;

// The process-only turn start is neither written nor read.
template <>
inline constexpr auto kFields<AppState> = fields(
    "struct AppState", defaulted_field("chat", &AppState::chat), defaulted_field("todo", &AppState::todo),
    defaulted_field("input", &AppState::input), defaulted_field("stats", &AppState::stats),
    defaulted_field("context", &AppState::context), defaulted_field("conversation", &AppState::conversation),
    defaulted_field("history_epoch", &AppState::history_epoch), defaulted_field("preferences", &AppState::preferences),
    defaulted_field("is_running", &AppState::is_running),
    defaulted_field("command_running", &AppState::command_running),
    defaulted_field("stop_pending", &AppState::stop_pending), defaulted_field("is_loading", &AppState::is_loading),
    defaulted_field("welcome", &AppState::welcome), defaulted_field("is_final", &AppState::is_final),
    defaulted_field("status_message", &AppState::status_message),
    defaulted_field("exit_requested", &AppState::exit_requested),
    defaulted_field("pending_input_count", &AppState::pending_input_count), defaulted_field("bg", &AppState::bg),
    defaulted_field("bash_panel", &AppState::bash_panel),
    defaulted_field("bash_panel_visibility", &AppState::bash_panel_visibility),
    defaulted_field("catalog", &AppState::catalog), defaulted_field("selection", &AppState::selection),
    defaulted_field("profile_pinned", &AppState::profile_pinned),
    derived_field("settings_available", [](const AppState& s) { return !s.profile_pinned; }),
    defaulted_field("visible_tabs", &AppState::visible_tabs), defaulted_field("sub_agent", &AppState::sub_agent),
    defaulted_field("supports_vision", &AppState::supports_vision),
    defaulted_field("upload_limits", &AppState::upload_limits));
// The header declares this instantiation `extern`, so the code for it has to be emitted here. It
// must stay below the table, since `kFields<AppState>` has to be specialized before anything uses
// it.
template struct Described<AppState>;

}  // namespace corvane::util::json
