/*
 * Copies the desktop program, its icons and its desktop entry from a source folder into the user's
 * folders. install_desktop_program first finds the share folder to read from, then installs the
 * binary, then the icons, and last the entry, because entry_for needs the installed program's path
 * for the Exec line. Running from an already installed copy is a supported case: source and target
 * are then the same files. format_desktop_result turns the outcome into text for the user.
 */
#include "install/desktop_install.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "util/file.h"
#include "util/text.h"

namespace corvane::install {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kIconName = "com.corvane.desktop";
// Far above any icon or entry of ours.
constexpr std::size_t kMaxDataFile = 4u << 20;

bool same_file(const fs::path& a, const fs::path& b) {
  // With an error code, equivalent() gives false instead of throwing when a path is missing, so an
  // icon not yet installed counts as different and is copied.
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

std::expected<void, InstallError> write_data(const fs::path& target, std::string_view bytes) {
  if (auto made = util::create_dirs(target.parent_path(), 0755); !made)
    return std::unexpected(InstallError::io(made.error()));
  if (auto written = util::atomic_write(target, bytes, {.mode = 0644}); !written) {
    return std::unexpected(InstallError::io(written.error()));
  }
  return {};
}

std::expected<std::string, InstallError> read_data(const fs::path& source) {
  auto text = util::read_file(source, kMaxDataFile);
  if (!text) return std::unexpected(InstallError::io(text.error()));
  return std::move(*text);
}

// The icon's files in the theme below `theme` ("hicolor/SIZE/apps/…"), as
// paths relative to it.
std::vector<fs::path> icon_files(const fs::path& theme) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A missing theme folder sets ec at once and gives an empty list, which install_desktop_program
  // uses to choose its source.
  for (fs::recursive_directory_iterator it(theme, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // stem() removes just the last extension: "com.corvane.desktop.png" gives
    // "com.corvane.desktop", which equals kIconName.
    if (it->is_regular_file(ec) && p.stem() == kIconName && (p.extension() == ".png" || p.extension() == ".svg")) {
      out.push_back(p.lexically_relative(theme));
    }
  }
  // Directory iteration has no fixed order; sorting makes the copy order repeatable.
  std::ranges::sort(out);
  return out;
}

// A desktop entry's argument: quoted when it holds anything but plain
// characters, with the four reserved ones escaped.
std::string quoted_argument(std::string_view arg) {
  if (arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  // The entry's own escape rule then doubles every backslash again.
  std::string escaped;
  // For /a$b the loop above gives "/a\$b" with its quotes, and this step gives "/a\\$b". A reader
  // undoes the two layers in reverse order.
  for (const char c : out) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return escaped;
}

}  // namespace

std::string entry_for(std::string_view entry_text, const fs::path& program) {
  std::string out;
  for (std::size_t at = 0; at < entry_text.size();) {
    // The last line may lack a newline: find() then gives npos, and min() turns it into the text's
    // size. "a\nb" comes out as "a\nb\n", and an empty text stays empty.
    const std::size_t end = std::min(entry_text.find('\n', at), entry_text.size());
    const std::string_view line = entry_text.substr(at, end - at);
    out += line.starts_with("Exec=") ? "Exec=" + quoted_argument(program.native()) : std::string(line);
    out += '\n';
    at = end + 1;
  }
  return out;
}

std::expected<std::optional<DesktopInstallOutcome>, InstallError> install_desktop_program(const fs::path& source_dir,
                                                                                          const fs::path& bin_dir,
                                                                                          const util::DirEnv& env) {
  const fs::path program = source_dir / kDesktopProgram;
  std::error_code ec;
  // No program beside the source is an ordinary outcome, returned as an empty optional and not as
  // an error.
  if (!fs::is_regular_file(program, ec)) return std::nullopt;
  const auto data_dir = util::app_data_dir(env);
  if (!data_dir) return std::unexpected(InstallError::io("no data folder for the desktop entry and icon"));
  const fs::path data_home = data_dir->parent_path();
  // "../share" of the source's folder, as the build and an install lay it
  // out; run from the installed copy, the data home an earlier install
  // filled.
  fs::path share = (source_dir / ".." / "share").lexically_normal();
  // The icons decide which share folder is used, for the entry as well as for the icons
  // themselves.
  if (icon_files(share / "icons").empty()) share = data_home;

  auto copied = install_binary_to(program, bin_dir / kDesktopProgram);
  if (!copied) return std::unexpected(copied.error());
  DesktopInstallOutcome outcome{.program = std::move(*copied),
                                .entry = data_home / "applications" / kDesktopEntry,
                                .icon_theme = data_home / "icons"};

  for (const fs::path& icon : icon_files(share / "icons")) {
    const fs::path from = share / "icons" / icon, to = outcome.icon_theme / icon;
    // Counted before the same-file test, so a run from the installed copy, which copies no icon,
    // does not end in the "holds no icon" error below.
    ++outcome.icon_files;
    if (same_file(from, to)) continue;  // run from the installed copy
    auto bytes = read_data(from);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto written = write_data(to, *bytes); !written) return std::unexpected(written.error());
  }
  if (outcome.icon_files == 0) {
    return std::unexpected(
        InstallError::io(util::display_path(share / "icons") + " holds no icon of the desktop program"));
  }
  // Source and target may be the same file here, so the text is read completely before it is
  // written. entry_for replaces the whole Exec line, so repeated installs do not pile up quotes.
  auto entry = read_data(share / "applications" / kDesktopEntry);
  if (!entry) return std::unexpected(entry.error());
  if (auto written = write_data(outcome.entry, entry_for(*entry, outcome.program.target)); !written) {
    return std::unexpected(written.error());
  }
  return outcome;
}

std::string format_desktop_result(const std::optional<DesktopInstallOutcome>& outcome) {
  // An empty optional gives one line; otherwise three lines follow, and the file count includes
  // icons that were already in place.
  if (!outcome) return fmt::format("Desktop: not installed (no {} beside this corvane)\n", kDesktopProgram);
  return fmt::format("Desktop: {} ({})\nDesktop entry: {}\nDesktop icon: {} ({} files)\n",
                     util::display_path(outcome->program.target), to_string(outcome->program.action),
                     util::display_path(outcome->entry), util::display_path(outcome->icon_theme), outcome->icon_files);
}

}  // namespace corvane::install
