/*
 * Checks the directory rules against made-up environments, and the choice of backend and icon
 * folder against real files in a temporary directory. env_of builds each DirEnv from a map, so the
 * results don't depend on the HOME or XDG variables of the machine. The file tests ask first while
 * the file is absent, then create it and ask again, so their steps must stay in order.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include <map>

#include "test_support.h"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;

// Both lambdas hold copies, since the DirEnv outlives the arguments. A name absent from the map is
// unset, while one mapped to "" is set but empty.
DirEnv env_of(std::map<std::string, std::string> vars, std::optional<fs::path> home = std::nullopt) {
  return DirEnv{.var = [vars](std::string_view name) -> std::optional<std::string> {
                  const auto it = vars.find(std::string(name));
                  if (it == vars.end()) return std::nullopt;
                  return it->second;
                },
                .user_home = [home] { return home; }};
}

TEST(AgentPaths, Table) {
  struct Case {
    const char* name;
    DirEnv env;
    std::optional<fs::path> config, ca, token;
  };
  // The last case shows the difference between the rules: the configuration directory needs a home
  // even with its variable set, the certificate path needs only XDG_CACHE_HOME, and the token has
  // neither variable nor home.
  const Case cases[] = {
      {"home only", env_of({{"HOME", "/h"}}), "/h/.config/corvane", "/h/.cache/corvane/tls/ca-cert.pem",
       "/h/.local/share/corvane/web-access-token"},
      {"XDG directories",
       env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}, {"XDG_DATA_HOME", "/d"}}),
       "/c/corvane", "/k/corvane/tls/ca-cert.pem", "/d/corvane/web-access-token"},
      {"relative XDG directories are ignored",
       env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "c"}, {"XDG_DATA_HOME", ""}}), "/h/.config/corvane",
       "/h/.cache/corvane/tls/ca-cert.pem", "/h/.local/share/corvane/web-access-token"},
      {"the user database's home", env_of({}, "/u"), "/u/.config/corvane", "/u/.cache/corvane/tls/ca-cert.pem",
       "/u/.local/share/corvane/web-access-token"},
      {"no home: configuration unknown even with XDG_CONFIG_HOME",
       env_of({{"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}}), std::nullopt, "/k/corvane/tls/ca-cert.pem",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(corvane_config_dir(c.env), c.config);
    EXPECT_EQ(corvane_ca_cert(c.env), c.ca);
    EXPECT_EQ(user_token_file(c.env), c.token);
  }
}

TEST(BuildPaths, TheBackendBesideTheProgramElseTheBundlesCopy) {
  testing::TempDir dir;
  const auto exe = dir / "corvane-desktop";
  // Nothing named "corvane" lies beside the program yet, so the bundle's path comes back although
  // /res/binaries need not exist.
  auto paths = build_paths(exe, "/res", "/data", "/logs", env_of({{"HOME", "/h"}}));
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->sidecar, "/res/binaries/corvane-x86_64-unknown-linux-gnu");
  EXPECT_EQ(paths->pidfile(), "/data/sidecar.pid");
  EXPECT_EQ(paths->session_log(), "/logs/corvane-session.log");
  EXPECT_EQ(paths->corvane_config(), "/h/.config/corvane/config.yaml");

  // Beside it, through a link: the file itself, as the system will name it.
  testing::spit(dir / "real-corvane", "");
  fs::create_symlink(dir / "real-corvane", dir / "corvane");
  // The expected path is made canonical too, because the temporary directory may itself be reached
  // through a link.
  EXPECT_EQ(build_paths(exe, "/res", "/data", "/logs", env_of({{"HOME", "/h"}}))->sidecar,
            fs::canonical(dir / "real-corvane"));

  // Without any home the configuration directory is unknown, and that alone fails the whole call.
  EXPECT_EQ(build_paths(exe, "/res", "/data", "/logs", env_of({})).error(), "no corvane config dir");
  EXPECT_EQ(sidecar_path("corvane-desktop"), "corvane");
}

// The icon theme beside the program's folder, found only with the icon in it.
TEST(IconThemeDir, BesideTheProgramsFolder) {
  testing::TempDir dir;
  // The "bin" folder is never created: "bin/.." is dropped from the text before the disk is looked
  // at.
  const fs::path exe = dir / "bin" / "corvane-desktop";
  EXPECT_EQ(icon_theme_dir(exe), std::nullopt);
  const fs::path theme = dir / "share" / "icons";
  // Makes the folders down to the icon's own, but not the icon, so the next check sees a theme
  // without it.
  fs::create_directories(icon_file(theme).parent_path());
  EXPECT_EQ(icon_theme_dir(exe), std::nullopt) << "an empty theme folder";
  testing::spit(icon_file(theme), "png");
  EXPECT_EQ(icon_theme_dir(exe), theme);
}

}  // namespace
}  // namespace corvane::desktop
