// The desktop program's part of `corvane install`: when the running
// corvane has the desktop program beside it (as the build and an install
// leave them), corvane-desktop goes beside the installed corvane, its icon
// into the user's icon theme and its desktop entry, naming the installed
// program, into the user's applications. Blocking file work; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "install/install_error.h"
#include "install/installer.h"
#include "util/paths.h"

namespace corvane::install {

inline constexpr std::string_view kDesktopProgram = "corvane-desktop";
inline constexpr std::string_view kDesktopEntry = "com.corvane.desktop.desktop";

struct DesktopInstallOutcome {
  InstallOutcome program;
  std::filesystem::path entry;       // the desktop entry written
  std::filesystem::path icon_theme;  // the theme folder the icon went to
  std::size_t icon_files = 0;
};

// From `source_dir` (the running corvane's folder: corvane-desktop there,
// its icon theme and entry in "../share") to `bin_dir` and the data home's
// "icons" and "applications"; none when there is no desktop program beside.
[[nodiscard]] std::expected<std::optional<DesktopInstallOutcome>, InstallError> install_desktop_program(
    const std::filesystem::path& source_dir, const std::filesystem::path& bin_dir,
    const util::DirEnv& env = util::DirEnv::system());

// The desktop entry's text with its Exec line naming `program`, quoted as
// desktop entries quote arguments.
[[nodiscard]] std::string entry_for(std::string_view entry_text, const std::filesystem::path& program);

// "Desktop: …", "Desktop entry: …" and "Desktop icon: …" lines, or the one
// line saying that there was no desktop program to install.
[[nodiscard]] std::string format_desktop_result(const std::optional<DesktopInstallOutcome>& outcome);

}  // namespace corvane::install
