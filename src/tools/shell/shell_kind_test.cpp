#include "tools/shell/shell_kind.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "testing/temp_dir.h"

namespace corvane::tools::shell {
namespace {

class ShellKindDetect : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"sh", "bash", "pwsh", "powershell.exe"}) program(bin_ / name);
    program(dir_ / "elsewhere" / "my-shell");
    std::filesystem::create_directories(dir_ / "bin2");
    std::ofstream(dir_ / "bin2" / "notexec") << "#!/bin/sh\n";
  }

  void program(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), 0755);
  }

  std::optional<ShellKind> detect(std::optional<std::string> corvane_shell) {
    std::map<std::string, std::string> env{{"PATH", (dir_ / "bin2").string() + ":" + bin_.string()}};
    if (corvane_shell) env["CORVANE_SHELL"] = *corvane_shell;
    return ShellKind::detect(
        [&](std::string_view name) -> std::optional<std::string> {
          auto it = env.find(std::string(name));
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        default_shell_);
  }

  test::TempDir dir_;
  std::filesystem::path bin_ = dir_ / "bin";
  std::filesystem::path default_shell_ = bin_ / "sh";
};

TEST_F(ShellKindDetect, Table) {
  using K = ShellKind::Kind;
  struct Case {
    std::optional<std::string> corvane_shell;
    std::optional<ShellKind> want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, ShellKind{K::Posix, default_shell_}},
      {"  ", ShellKind{K::Posix, default_shell_}},
      {"bash", ShellKind{K::Posix, bin_ / "bash"}},
      {"pwsh", ShellKind{K::PowerShell, bin_ / "pwsh"}},
      {"powershell.exe", ShellKind{K::PowerShell, bin_ / "powershell.exe"}},
      {(dir_ / "elsewhere" / "my-shell").string(), ShellKind{K::Posix, dir_ / "elsewhere" / "my-shell"}},
      // Asked for but not there, or not runnable: the default shell.
      {"zsh", ShellKind{K::Posix, default_shell_}},
      {"notexec", ShellKind{K::Posix, default_shell_}},
      {"/nonexistent/pwsh", ShellKind{K::Posix, default_shell_}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.corvane_shell.value_or("<unset>"));
    EXPECT_EQ(detect(c.corvane_shell), c.want);
  }
}

TEST_F(ShellKindDetect, NoShellAtAll) {
  default_shell_ = dir_ / "missing" / "sh";
  EXPECT_EQ(detect(std::nullopt), std::nullopt);
  EXPECT_EQ(detect("zsh"), std::nullopt);
  EXPECT_EQ(detect("pwsh")->kind, ShellKind::Kind::PowerShell);
}

TEST(ShellKind, NamesAndWarning) {
  const ShellKind posix{ShellKind::Kind::Posix, "/bin/sh"};
  const ShellKind pwsh{ShellKind::Kind::PowerShell, "/usr/bin/pwsh"};
  EXPECT_EQ(posix.tool_name(), "bash");
  EXPECT_EQ(posix.bg_tool_name(), "bash_bg");
  EXPECT_EQ(pwsh.tool_name(), "powershell");
  EXPECT_EQ(pwsh.bg_tool_name(), "powershell_bg");

  // Every row of the box has the same width in columns.
  const std::string box = no_shell_warning();
  std::vector<std::size_t> widths;
  std::size_t col = 0;
  for (unsigned char c : box) {
    if (c == '\n') {
      widths.push_back(col);
      col = 0;
    } else if ((c & 0xc0) != 0x80) {
      ++col;
    }
  }
  ASSERT_GE(widths.size(), 3u);
  for (auto w : widths) EXPECT_EQ(w, widths.front());
  EXPECT_NE(box.find("No shell found"), std::string::npos);
  EXPECT_NE(box.find("CORVANE_SHELL"), std::string::npos);
}

}  // namespace
}  // namespace corvane::tools::shell
