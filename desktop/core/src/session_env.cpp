#include "session_env.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "text.h"

extern char** environ;

namespace corvane::desktop {
namespace {

constexpr std::array<std::string_view, 4> kLauncherVars = {"APPDIR", "APPIMAGE", "ARGV0", "OWD"};
constexpr std::array<std::string_view, 6> kPathLists = {
    "PATH", "LD_LIBRARY_PATH", "XDG_DATA_DIRS", "GIO_EXTRA_MODULES", "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH"};
constexpr std::string_view kFontsConfPrefix = "corvane-desktop-fonts-";

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool our_fonts_conf(std::string_view value) {
  if (!valid_utf8(value)) return false;
  const std::string file = std::filesystem::path(std::string(value)).filename().native();
  return valid_utf8(file) && file.starts_with(kFontsConfPrefix);
}

// The list without pieces in the bundle; none when nothing is left.
std::optional<std::string> outside_bundle(std::string_view list, std::string_view dir, std::string_view dir_slash) {
  std::string out;
  bool any = false;
  while (true) {
    const std::size_t colon = list.find(':');
    const std::string_view piece = list.substr(0, colon);
    if (piece != dir && !piece.starts_with(dir_slash)) {
      if (any) out += ':';
      out.append(piece);
      any = true;
    }
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  if (!any) return std::nullopt;
  return out;
}

}  // namespace

Env process_env() {
  Env env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

Env sanitize_env(Env env) {
  const auto appdir = std::find_if(env.begin(), env.end(), [](const auto& e) { return e.first == "APPDIR"; });
  // An empty APPDIR names no mount: every value would "mention" it.
  if (appdir == env.end() || appdir->second.empty()) return env;
  const std::string dir = appdir->second;
  const std::string dir_slash = dir + "/";
  Env out;
  for (auto& [name, value] : env) {
    if (one_of(kLauncherVars, name)) continue;
    if (name == "FONTCONFIG_FILE" && our_fonts_conf(value)) continue;
    if (one_of(kPathLists, name) && valid_utf8(value)) {
      if (auto kept = outside_bundle(value, dir, dir_slash)) out.emplace_back(std::move(name), std::move(*kept));
      continue;
    }
    if (valid_utf8(value) && value.find(dir) != std::string::npos) continue;
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

Env session_env(Env env) {
  std::erase_if(env, [](const auto& e) { return e.first == "CORVANE_WEB_TOKEN" || e.first == "CORVANE_NO_OPEN"; });
  env.emplace_back("CORVANE_NO_OPEN", "1");
  return env;
}

}  // namespace corvane::desktop
