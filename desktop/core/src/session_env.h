// The environments of the backend's processes. An AppImage launcher mounts
// the bundle at APPDIR and points library and data paths into it; a backend
// that inherited them would load the bundle's libraries, so they are
// cleaned first. The backend session also never gets CORVANE_WEB_TOKEN
// (it would override the token of config.yaml that the window uses) and
// always gets CORVANE_NO_OPEN (no browser of its own). Pure; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvane::desktop {

// Names and values as the system gives them: bytes, not necessarily UTF-8.
using Env = std::vector<std::pair<std::string, std::string>>;

// The process environment, in its order.
[[nodiscard]] Env process_env();

// Without APPDIR the list is unchanged. With it (A = its first value):
// APPDIR, APPIMAGE, ARGV0 and OWD go; our own generated FONTCONFIG_FILE
// goes; the path lists lose every piece equal to A or under A/ (emptied
// ones go); any other UTF-8 value that mentions A goes. Order is kept.
[[nodiscard]] Env sanitize_env(Env env);

// Drops CORVANE_WEB_TOKEN and CORVANE_NO_OPEN, then appends CORVANE_NO_OPEN=1.
[[nodiscard]] Env session_env(Env env);

}  // namespace corvane::desktop
