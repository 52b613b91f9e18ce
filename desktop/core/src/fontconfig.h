// The fontconfig file that gives the web engine colour emoji: the host's
// configuration, the program's own font directory with its bitmap emoji
// font, colour outline fonts hidden (the engine's renderer crashes on
// COLRv1 with the host's FreeType) and "Noto Color Emoji" preferred for
// "emoji". The program entry calls these before any thread starts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace corvane::desktop {

// Two levels above the executable's file, then "share/corvane-desktop/fonts";
// none without such a grandparent.
[[nodiscard]] std::optional<std::filesystem::path> bundled_font_dir(const std::filesystem::path& exe);
// XDG_RUNTIME_DIR when set, non-empty and absolute; else TMPDIR, else /tmp.
[[nodiscard]] std::filesystem::path fonts_conf_dir(const std::optional<std::string>& xdg_runtime_dir);
// None when FONTCONFIG_FILE is set at all (empty included: the user chose),
// without a font directory, or for a directory whose path is not UTF-8.
[[nodiscard]] std::optional<std::string> emoji_fonts_conf(const std::optional<std::string>& fontconfig_file,
                                                          const std::optional<std::filesystem::path>& font_dir);
// The template with the directory, XML-escaped, in its <dir> element.
[[nodiscard]] std::string render_fonts_conf(std::string_view font_dir);

// Writes "corvane-desktop-fonts-{pid}.conf" in `dir`, replacing one left by
// an earlier process of the same id: owner-only (it names our files), made
// anew so that nothing placed there beforehand is written through.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> write_fonts_conf(const std::filesystem::path& dir,
                                                                                     std::uint32_t pid,
                                                                                     std::string_view text);

// Owns the written file and removes it when destroyed (at the program's
// exit): each run leaves no configuration behind in the shared directory.
class FontsConfFile {
 public:
  FontsConfFile() = default;
  explicit FontsConfFile(std::filesystem::path path) : path_(std::move(path)) {}
  FontsConfFile(FontsConfFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  FontsConfFile& operator=(FontsConfFile&& other) noexcept;
  FontsConfFile(const FontsConfFile&) = delete;
  FontsConfFile& operator=(const FontsConfFile&) = delete;
  ~FontsConfFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace corvane::desktop
