#include "util/paths.h"

#include <gtest/gtest.h>

#include <map>

#include "testing/temp_dir.h"

namespace corvane::util {
namespace {

DirEnv fake(std::map<std::string, std::string> vars, std::optional<std::filesystem::path> user_home = {}) {
  return DirEnv{
      .var = [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        // A name missing from the map is unset, while one mapped to "" is set but empty; the tests
        // use both.
        if (it == vars.end()) return std::nullopt;
        return it->second;
      },
      .user_home = [user_home] { return user_home; },
  };
}

std::string show(const std::optional<std::filesystem::path>& p) { return p ? p->string() : "<none>"; }

TEST(UtilPaths, HomeOnly) {
  const auto env = fake({{"HOME", "/h"}});
  EXPECT_EQ(show(config_dir(env)), "/h/.config/corvane");
  EXPECT_EQ(show(app_data_dir(env)), "/h/.local/share/corvane");
  EXPECT_EQ(show(mcp_auth_dir(env)), "/h/.cache/corvane/mcp-auth");
  EXPECT_EQ(uploads_root(env), "/h/.local/share/corvane/uploads");
  EXPECT_EQ(conversations_dir(env), "/h/.local/share/corvane/conversations");
  EXPECT_EQ(show(global_skills_dir(env)), "/h/.agents/skills");
  // ASSERT ends the test here on failure, before the next line dereferences a result that holds an
  // error.
  ASSERT_TRUE(tls_dir(env));
  EXPECT_EQ(*tls_dir(env), "/h/.cache/corvane/tls");
  EXPECT_EQ(show(image_cache_dir(env)), "/h/.cache/corvane/images");
}

TEST(UtilPaths, XdgVariables) {
  // Relative and empty XDG values are ignored.
  const auto relative = fake({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel/cfg"}, {"XDG_DATA_HOME", ""}});
  EXPECT_EQ(show(config_dir(relative)), "/h/.config/corvane");
  EXPECT_EQ(uploads_root(relative), "/h/.local/share/corvane/uploads");

  const auto absolute =
      fake({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CACHE_HOME", "/c"}});
  EXPECT_EQ(show(config_dir(absolute)), "/cfg/corvane");
  EXPECT_EQ(show(app_data_dir(absolute)), "/data/corvane");
  EXPECT_EQ(show(mcp_auth_dir(absolute)), "/c/corvane/mcp-auth");
  EXPECT_EQ(*tls_dir(absolute), "/c/corvane/tls");
}

TEST(UtilPaths, UserDatabaseWhenHomeEmpty) {
  // The empty HOME is passed over, so the second argument, standing for the user database,
  // decides.
  const auto env = fake({{"HOME", ""}}, "/users/me");
  EXPECT_EQ(show(config_dir(env)), "/users/me/.config/corvane");
  EXPECT_EQ(show(global_skills_dir(env)), "/users/me/.agents/skills");
}

TEST(UtilPaths, NoHomeAnywhere) {
  // No user home is given either, so both sources of a home fail.
  const auto env = fake({{"HOME", ""}});
  EXPECT_EQ(show(config_dir(env)), "<none>");
  EXPECT_EQ(show(app_data_dir(env)), "<none>");
  EXPECT_EQ(show(mcp_auth_dir(env)), "<none>");
  EXPECT_EQ(show(global_skills_dir(env)), "<none>");
  // This function returns a plain path and cannot report absence, so it gives a relative one.
  EXPECT_EQ(uploads_root(env), "./corvane/uploads");
  EXPECT_EQ(conversations_dir(env), "./corvane/conversations");
  ASSERT_FALSE(tls_dir(env));
  EXPECT_EQ(tls_dir(env).error().message(), "no cache directory available to store the Corvane CA");
  EXPECT_EQ(show(image_cache_dir(env)), "<none>");
  // With no cache home, the image cache alone turns to the runtime directory.
  EXPECT_EQ(show(image_cache_dir(fake({{"HOME", ""}, {"XDG_RUNTIME_DIR", "/run/user/7"}}))),
            "/run/user/7/corvane/images");
}

TEST(UtilPaths, NoHomeButAbsoluteXdg) {
  const auto env = fake({{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}});
  // config_dir asks for a home before it reads XDG_CONFIG_HOME, so "/cfg" goes unused.
  EXPECT_EQ(show(config_dir(env)), "<none>");
  EXPECT_EQ(*tls_dir(env), "/c/corvane/tls");
  EXPECT_EQ(show(mcp_auth_dir(env)), "/c/corvane/mcp-auth");
  EXPECT_EQ(uploads_root(env), "/d/corvane/uploads");
  // The skills folder lies directly under the home, and no XDG variable replaces it.
  EXPECT_EQ(show(global_skills_dir(env)), "<none>");
}

TEST(UtilPaths, SystemEnvironmentIsReadAtEachCall) {
  {
    test::ScopedEnv cache("XDG_CACHE_HOME", "/first");
    // Without an argument, tls_dir builds its DirEnv anew at each call; a cached value would make
    // the second check below see "/first".
    EXPECT_EQ(*tls_dir(), "/first/corvane/tls");
  }
  test::ScopedEnv cache("XDG_CACHE_HOME", "/second");
  EXPECT_EQ(*tls_dir(), "/second/corvane/tls");
}

}  // namespace
}  // namespace corvane::util
