// The icon in the desktop's status area and its menu: the backend's status
// line, the update entry (self-updating builds only), opening the window,
// the log folder, and quitting. Everything here runs on the UI thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app.h"

namespace corvane::desktop::shell::tray {

inline constexpr std::string_view kId = "corvane-tray";

// Builds the entries, the menu and the icon and registers the status and
// update entries in the shared state. Without a default window icon, or
// when the icon cannot be built, logs why and goes on without a tray.
[[nodiscard]] std::expected<void, std::string> create(App& app);
// Carries out the entry with this identifier; others do nothing.
void handle_menu_event(App& app, std::string_view id);
// Sets the status entry's text; nothing while there is none.
void apply(UiState& state, const std::string& text);
// True when the icon exists and a StatusNotifier watcher owns its name on
// the session bus (asked with a limit of 500 ms).
[[nodiscard]] bool is_visible(App& app);

}  // namespace corvane::desktop::shell::tray
