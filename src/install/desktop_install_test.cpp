/*
 * Runs the desktop installer on build trees and homes made in temporary folders, and checks the
 * copied files, their modes, the rewritten entry and the printed text. env_with_home stands in for
 * the environment, so HOME points into the temporary folder. The first test is one long sequence
 * whose later calls rely on files that earlier calls installed; the others stand alone.
 */
#include "install/desktop_install.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace corvane::install {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, since ofstream does not create them. The stream is a temporary,
// so the file is flushed and closed before the function returns.
void spit(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// A file that cannot be opened reads as an empty string, so a match with a non-empty text also
// proves that the file is there.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Keeps the permission bits and drops the file type. A missing file gives 0, which matches none of
// the expected modes.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Answers HOME alone, so other variables such as XDG_DATA_HOME look unset. The path is captured by
// value, so the result may outlive the argument.
util::DirEnv env_with_home(const fs::path& home) {
  return {.var = [home](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return home.native();
            return std::nullopt;
          },
          .user_home = [] { return std::optional<fs::path>(); }};
}

constexpr std::string_view kEntry = "[Desktop Entry]\nName=Corvane\nExec=corvane-desktop\nIcon=com.corvane.desktop\n";

// The build's layout: the programs in one folder, their data in ../share.
TEST(DesktopInstall, ProgramIconAndEntryFromBesideTheRunningCorvane) {
  test::TempDir dir;
  const fs::path src = dir / "build" / "src";
  spit(src / "corvane-desktop", "desktop program");
  spit(dir / "build/share/icons/hicolor/128x128/apps/com.corvane.desktop.png", "png 128");
  spit(dir / "build/share/icons/hicolor/scalable/apps/com.corvane.desktop.svg", "<svg/>");
  spit(dir / "build/share/icons/hicolor/128x128/apps/other.png", "not ours");
  spit(dir / "build/share/applications/com.corvane.desktop.desktop", kEntry);
  const fs::path home = dir / "home", bin = home / ".local/bin";

  auto done = install_desktop_program(src, bin, env_with_home(home));
  // Two layers are checked: the outer one holds an error or a result, the inner one is empty when
  // there was no program to install.
  ASSERT_TRUE(done) << done.error().to_string();
  ASSERT_TRUE(*done);
  EXPECT_EQ(slurp(bin / "corvane-desktop"), "desktop program");
  EXPECT_EQ(mode_of(bin / "corvane-desktop"), 0755u);
  const fs::path icons = home / ".local/share/icons";
  EXPECT_EQ(slurp(icons / "hicolor/128x128/apps/com.corvane.desktop.png"), "png 128");
  EXPECT_EQ(mode_of(icons / "hicolor/128x128/apps/com.corvane.desktop.png"), 0644u);
  EXPECT_EQ(slurp(icons / "hicolor/scalable/apps/com.corvane.desktop.svg"), "<svg/>");
  EXPECT_FALSE(fs::exists(icons / "hicolor/128x128/apps/other.png"));
  const fs::path entry = home / ".local/share/applications/com.corvane.desktop.desktop";
  // Only the Exec value differs from kEntry: the bare program name becomes the absolute path of
  // the installed copy.
  EXPECT_EQ(slurp(entry), "[Desktop Entry]\nName=Corvane\nExec=" + (bin / "corvane-desktop").native() +
                              "\nIcon=com.corvane.desktop\n");
  EXPECT_EQ(format_desktop_result(*done), "Desktop: " + (bin / "corvane-desktop").native() +
                                              " (installed)\nDesktop entry: " + entry.native() +
                                              "\nDesktop icon: " + icons.native() + " (2 files)\n");

  // Again from the installed copy, whose "../share" is the data home here:
  // everything is already in place.
  auto again = install_desktop_program(bin, bin, env_with_home(home));
  ASSERT_TRUE(again) << again.error().to_string();
  ASSERT_TRUE(*again);
  EXPECT_EQ((*again)->program.action, InstallAction::AlreadyCurrent);
  // Icons already in place still count, so the figure stays 2 rather than falling to 0.
  EXPECT_EQ((*again)->icon_files, 2u);
  EXPECT_NE(slurp(entry).find("\nExec=" + (bin / "corvane-desktop").native() + "\n"), std::string::npos);

  // The data home elsewhere (XDG_DATA_HOME): found there all the same.
  const fs::path data = dir / "data";
  util::DirEnv moved = env_with_home(home);
  moved.var = [home, data](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home.native();
    if (name == "XDG_DATA_HOME") return data.native();
    return std::nullopt;
  };
  ASSERT_TRUE(install_desktop_program(src, bin, moved));
  auto from_installed = install_desktop_program(bin, bin, moved);
  ASSERT_TRUE(from_installed) << from_installed.error().to_string();
  EXPECT_EQ((*from_installed)->icon_files, 2u);
  EXPECT_TRUE(fs::exists(data / "applications/com.corvane.desktop.desktop"));
}

TEST(DesktopInstall, NothingBesideNothingInstalled) {
  test::TempDir dir;
  auto done = install_desktop_program(dir / "src", dir / "bin", env_with_home(dir / "home"));
  ASSERT_TRUE(done);
  EXPECT_FALSE(*done);
  // Not even an empty target folder may be left behind.
  EXPECT_FALSE(fs::exists(dir / "bin"));
  EXPECT_EQ(format_desktop_result(std::nullopt), "Desktop: not installed (no corvane-desktop beside this corvane)\n");
}

// A path with a space or a quote is quoted as desktop entries read it.
TEST(DesktopInstall, ExecLineQuoting) {
  EXPECT_EQ(entry_for("Exec=x\n", "/home/a/.local/bin/corvane-desktop"), "Exec=/home/a/.local/bin/corvane-desktop\n");
  EXPECT_EQ(entry_for("Exec=x\n", "/home/a b/bin/corvane-desktop"), "Exec=\"/home/a b/bin/corvane-desktop\"\n");
  // Inside the quotes each quote mark and dollar sign comes out with two backslashes before it:
  // one escapes the character for Exec, the other escapes that backslash in the entry's string
  // value.
  EXPECT_EQ(entry_for("Exec=x\n", "/h/\"q\"$/corvane-desktop"), "Exec=\"/h/\\\\\"q\\\\\"\\\\$/corvane-desktop\"\n");
  // Lines other than Exec pass through unchanged, and a last line without a line feed gains one.
  EXPECT_EQ(entry_for("Name=a\nExec=x", "/p"), "Name=a\nExec=/p\n");
}

}  // namespace
}  // namespace corvane::install
