#include "fontconfig.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"
#include "text.h"

namespace corvane::desktop {
namespace {

std::string line(std::string_view text, std::size_t n) { return std::string(split_lines(text).at(n - 1)); }

TEST(FontsConf, RenderedFileTable) {
  struct Case {
    const char* exe;
    std::optional<std::string> line11;  // none: no configuration at all
  };
  const Case cases[] = {
      {"/usr/bin/corvane-desktop", "  <dir>/usr/share/corvane-desktop/fonts</dir>"},
      {"/opt/R&D/usr/bin/corvane-desktop", "  <dir>/opt/R&amp;D/usr/share/corvane-desktop/fonts</dir>"},
      {"/opt/a<b>c/bin/corvane-desktop", "  <dir>/opt/a&lt;b&gt;c/share/corvane-desktop/fonts</dir>"},
      {"/opt/&lt;/bin/corvane-desktop", "  <dir>/opt/&amp;lt;/share/corvane-desktop/fonts</dir>"},
      {"/opt/\xff/bin/corvane-desktop", std::nullopt},
      {"/corvane-desktop", std::nullopt},
      {"corvane-desktop", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    const auto text = emoji_fonts_conf(std::nullopt, bundled_font_dir(c.exe));
    ASSERT_EQ(text.has_value(), c.line11.has_value());
    if (!text) continue;
    EXPECT_EQ(line(*text, 11), *c.line11);
    EXPECT_EQ(split_lines(*text).size(), 24u);
    EXPECT_TRUE(text->ends_with("</fontconfig>\n"));
  }
  const std::string dir = "/usr/share/corvane-desktop/fonts";
  EXPECT_EQ(render_fonts_conf(dir).size(), 848u - 10u + dir.size());
  EXPECT_EQ(emoji_fonts_conf("", std::filesystem::path(dir)), std::nullopt) << "an empty FONTCONFIG_FILE is a choice";
  EXPECT_EQ(emoji_fonts_conf("/home/u/fonts.conf", std::filesystem::path(dir)), std::nullopt);
}

TEST(FontsConf, DirectoryTable) {
  ::setenv("TMPDIR", "/var/tmp/t", 1);
  struct Case {
    std::optional<std::string> runtime;
    const char* want;
  };
  const Case cases[] = {{"/run/user/1000", "/run/user/1000"},
                        {"run/user/1000", "/var/tmp/t"},
                        {"", "/var/tmp/t"},
                        {std::nullopt, "/var/tmp/t"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime.value_or("(unset)"));
    EXPECT_EQ(fonts_conf_dir(c.runtime), c.want);
  }
  ::unsetenv("TMPDIR");
  EXPECT_EQ(fonts_conf_dir(std::nullopt), "/tmp");
}

TEST(FontsConf, WrittenPrivateReplacingAnOldOneAndRemovedAtExit) {
  testing::TempDir dir;
  const auto path = dir / "corvane-desktop-fonts-4242.conf";
  testing::spit(path, "left by an earlier process");
  ::chmod(path.c_str(), 0644);
  {
    auto written = write_fonts_conf(dir.path(), 4242, "<fontconfig/>\n");
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, path);
    FontsConfFile file(*written);
    EXPECT_EQ(testing::slurp(path), "<fontconfig/>\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(write_fonts_conf(dir / "missing", 1, "x")) << "a missing directory is an error";
}

}  // namespace
}  // namespace corvane::desktop
