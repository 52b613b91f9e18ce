// Small fixed lists and steps of the configuration check: the settings a
// reload cannot apply to a running program, and the web client's tabs a
// profile shows. Pure; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings/name_filter.h"

namespace corvane::config {

// In the order they are reported.
inline constexpr std::array<std::string_view, 7> kRestartOnlySettings{
    "mcps",          "general.web", "general.http", "general.uploads", "general.conversation", "general.notifications",
    "general.cloud",
};

// One flag per restart-only setting: whether it differs between the running
// and the newly loaded configuration.
struct RestartOnlyChanges {
  bool mcps = false;
  bool web = false;
  bool http = false;
  bool uploads = false;
  bool conversation = false;
  bool notifications = false;
  bool cloud = false;
};

// The names of the changed settings, in the order of kRestartOnlySettings.
[[nodiscard]] std::vector<std::string> restart_only_names(const RestartOnlyChanges& changes);

// The web client's tabs, in display order.
inline constexpr std::array<std::string_view, 8> kKnownTabs{
    "directory", "session", "todo", "files", "tasks", "bash", "agents", "settings",
};

// The known tabs `tabs` allows, in display order.
[[nodiscard]] std::vector<std::string> visible_tabs(const NameFilter& tabs);

}  // namespace corvane::config
