#include "session_env.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

const std::string kDir = "/tmp/.mount_CorvXy";

TEST(SanitizeEnv, Table) {
  struct Case {
    const char* name;
    Env in, want;
  };
  const Case cases[] = {
      {"no APPDIR: unchanged, APPIMAGE included",
       {{"APPIMAGE", "/home/u/Corvane.AppImage"}, {"PATH", kDir + "/usr/bin:/usr/bin"}},
       {{"APPIMAGE", "/home/u/Corvane.AppImage"}, {"PATH", kDir + "/usr/bin:/usr/bin"}}},
      {"launcher variables go, HOME stays",
       {{"HOME", "/home/u"}, {"APPDIR", kDir}, {"APPIMAGE", "/a.AppImage"}, {"ARGV0", "x"}, {"OWD", "/home/u"}},
       {{"HOME", "/home/u"}}},
      {"path pieces in the bundle go, the order stays",
       {{"APPDIR", kDir}, {"PATH", kDir + "/usr/bin:/usr/bin::" + kDir + ":/bin"}, {"LANG", "C"}},
       {{"PATH", "/usr/bin::/bin"}, {"LANG", "C"}}},
      {"a path list left empty goes",
       {{"APPDIR", kDir}, {"LD_LIBRARY_PATH", kDir + "/usr/lib"}, {"XDG_DATA_DIRS", kDir + "/share:" + kDir}},
       {}},
      {"a sibling directory stays in a path list but not elsewhere",
       {{"APPDIR", kDir}, {"GST_PLUGIN_PATH", kDir + "2/lib"}, {"PYTHONHOME", kDir + "2"}},
       {{"GST_PLUGIN_PATH", kDir + "2/lib"}}},
      {"any other value mentioning the bundle goes",
       {{"APPDIR", kDir}, {"GSETTINGS_SCHEMA_DIR", "x:" + kDir + "/share/glib"}, {"TERM", "xterm"}},
       {{"TERM", "xterm"}}},
      {"our generated fontconfig goes",
       {{"APPDIR", kDir}, {"FONTCONFIG_FILE", "/run/user/1/corvane-desktop-fonts-42.conf"}},
       {}},
      {"a fontconfig inside the bundle goes as any mention does",
       {{"APPDIR", kDir}, {"FONTCONFIG_FILE", kDir + "/etc/fonts.conf"}},
       {}},
      {"a user's fontconfig outside the bundle stays",
       {{"APPDIR", kDir}, {"FONTCONFIG_FILE", "/home/u/fonts.conf"}},
       {{"FONTCONFIG_FILE", "/home/u/fonts.conf"}}},
      {"values that are not UTF-8 stay, path lists included",
       {{"APPDIR", kDir}, {"PATH", kDir + "/bin:\xff"}, {"X", kDir + "\xfe"}},
       {{"PATH", kDir + "/bin:\xff"}, {"X", kDir + "\xfe"}}},
      {"names compare exactly", {{"APPDIR", kDir}, {"path", kDir + "/bin"}, {"appdir", "y"}}, {{"appdir", "y"}}},
      {"an empty APPDIR names no bundle",
       {{"APPDIR", ""}, {"PATH", "/usr/bin"}},
       {{"APPDIR", ""}, {"PATH", "/usr/bin"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_env(c.in), c.want);
  }
}

TEST(SessionEnv, DropsTheTokenOverrideAndMarksNoOpen) {
  const Env in = {
      {"CORVANE_WEB_TOKEN", "secret"}, {"HOME", "/h"}, {"CORVANE_NO_OPEN", "0"}, {"CORVANE_WEB_TOKEN", "b"}};
  EXPECT_EQ(session_env(in), (Env{{"HOME", "/h"}, {"CORVANE_NO_OPEN", "1"}}));
}

}  // namespace
}  // namespace corvane::desktop
