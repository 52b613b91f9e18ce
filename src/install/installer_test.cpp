/*
 * Runs the installer on small text files in a temporary folder that stand in for the program and
 * its plugins. The fixture gives each test a fresh build folder and a target under a made-up home;
 * the tests then check the copied bytes, the reported action and notes, and what is left in the
 * folders. The PATH and result text tests work on strings made in the test and do not read the
 * real PATH.
 */
#include "install/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace corvane::install {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream closes at the end of its statement, so the mode is set on a finished file. The
// default 0600 has no execute bit, which lets a test show that the installer sets the mode itself.
void write(const fs::path& p, std::string_view text, fs::perms mode = fs::perms(0600)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, mode);
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class Installer : public testing::Test {
 protected:
  // Both plugins lie beside the program, so an install from build gives no note about a missing
  // one. The target is only computed here; neither it nor its folder exists yet.
  void SetUp() override {
    write(root_ / "build" / "corvane", "new binary");
    write(root_ / "build" / "libcorvane_media.so", "media plugin");
    write(root_ / "build" / "libcorvane_keyring.so", "keyring plugin");
    target_ = *install_target(dirs());
  }
  // The lambda holds a pointer to the fixture, so the result must not outlive the test. user_home
  // gives nothing, which leaves HOME as the one source of the home.
  util::DirEnv dirs() {
    return {.var = [this](std::string_view n) -> std::optional<std::string> {
              if (n == "HOME") return (root_ / "home").string();
              return std::nullopt;
            },
            .user_home = [] { return std::optional<fs::path>(); }};
  }
  test::TempDir root_;
  fs::path target_;
};

TEST_F(Installer, TargetIsUnderTheHome) {
  EXPECT_EQ(target_, root_ / "home" / ".local" / "bin" / "corvane");
  // With neither HOME nor a user home there is no target, rather than a relative path.
  util::DirEnv nobody{.var = [](std::string_view) { return std::optional<std::string>(); },
                      .user_home = [] { return std::optional<fs::path>(); }};
  EXPECT_FALSE(install_target(nobody));
}

TEST_F(Installer, InstalledReplacedAndAlreadyCurrent) {
  auto first = install_binary_to(root_ / "build" / "corvane", target_);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->action, InstallAction::Installed);
  EXPECT_EQ(first->source, fs::canonical(root_ / "build" / "corvane"));
  EXPECT_EQ(first->notes, std::vector<std::string>{std::string(restart_note())});
  // Pins the length in bytes, not characters: the dash takes three bytes in UTF-8.
  EXPECT_EQ(restart_note().size(), 161u);
  EXPECT_EQ(read(target_), "new binary");
  EXPECT_EQ(mode_of(target_), 0755u);  // whatever the source's mode

  write(root_ / "other" / "corvane", "other copy", fs::perms(0700));
  auto second = install_binary_to(root_ / "other" / "corvane", target_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->action, InstallAction::Replaced);
  EXPECT_EQ(read(target_), "other copy");

  // Run from the installed file itself, also through a link to it.
  fs::create_symlink(target_, root_ / "link");
  // The unchanged time shows that the file was not rewritten, which comparing its content could
  // not tell.
  const auto before = fs::last_write_time(target_);
  auto same = install_binary_to(root_ / "link", target_);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->action, InstallAction::AlreadyCurrent);
  EXPECT_TRUE(same->notes.empty());
  EXPECT_EQ(fs::last_write_time(target_), before);
  // The target must be the only entry left in bin, so no temporary file remains after the three
  // calls.
  for (const auto& e : fs::directory_iterator(target_.parent_path())) EXPECT_EQ(e.path(), target_);
}

// The plugins go where the installed program looks for them, from beside
// the source or from ../lib/corvane below it; one not found is named.
TEST_F(Installer, PluginsGoToLibCorvane) {
  const fs::path lib = root_ / "home" / ".local" / "lib" / "corvane";
  ASSERT_TRUE(install_binary_to(root_ / "build" / "corvane", target_));
  EXPECT_EQ(read(lib / "libcorvane_media.so"), "media plugin");
  EXPECT_EQ(read(lib / "libcorvane_keyring.so"), "keyring plugin");

  // This program has no plugins beside it, so the search goes on to opt/lib/corvane. Only the
  // media plugin is there: it replaces the installed one, while the keyring plugin gets a note.
  write(root_ / "opt" / "bin" / "corvane", "opt binary");
  write(root_ / "opt" / "lib" / "corvane" / "libcorvane_media.so", "opt media plugin");
  auto installed = install_binary_to(root_ / "opt" / "bin" / "corvane", target_);
  ASSERT_TRUE(installed) << installed.error().to_string();
  EXPECT_EQ(read(lib / "libcorvane_media.so"), "opt media plugin");
  EXPECT_EQ(read(lib / "libcorvane_keyring.so"), "keyring plugin") << "left as it was";
  // The restart note comes first and the plugin notes follow. The path in the note is the
  // canonical one, because the source is resolved before the plugins are searched.
  const std::vector<std::string> notes{std::string(restart_note()),
                                       "No libcorvane_keyring.so beside " +
                                           fs::canonical(root_ / "opt" / "bin" / "corvane").string() +
                                           ": the installed program's Cloud Mode cannot use the system keyring."};
  EXPECT_EQ(installed->notes, notes);
  for (const auto& e : fs::directory_iterator(lib)) {
    EXPECT_TRUE(e.path().filename().string().starts_with("libcorvane_")) << e.path() << ": no temporary file left";
  }
}

TEST_F(Installer, PlantedTemporaryFileIsNeverWrittenThrough) {
  fs::create_directories(target_.parent_path());
  write(target_, "old");
  write(root_ / "victim", "precious");
  fs::path temp = target_;
  // Must build the same name as install_binary_to does. That works because the install runs in
  // this very process and so has the same process id.
  temp.replace_extension("tmp" + std::to_string(::getpid()));
  fs::create_symlink(root_ / "victim", temp);
  auto r = install_binary_to(root_ / "build" / "corvane", target_);
  ASSERT_FALSE(r);
  // An exclusive create fails on an existing name even when it is a link, so the error comes from
  // the create step and the linked file is not opened.
  EXPECT_EQ(r.error().to_string(), "install I/O error: create " + temp.string() + ": File exists");
  EXPECT_EQ(read(root_ / "victim"), "precious");
  EXPECT_EQ(read(target_), "old");
  EXPECT_TRUE(fs::is_symlink(temp));  // not ours to remove

  // A missing source fails while it is being resolved, and the system's error number is passed on
  // to the caller.
  auto missing = install_binary_to(root_ / "nope", target_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_errno, ENOENT);
}

TEST_F(Installer, PathState) {
  const fs::path dir = target_.parent_path();
  const fs::path early = root_ / "usr-bin";
  fs::create_directories(early);
  const std::string hint = R"(Add to your shell profile:  export PATH="$HOME/.local/bin:$PATH")";
  EXPECT_EQ(hint.size(), 64u);

  const std::string list = early.string() + ":" + dir.string();
  // The earlier folder exists but holds no corvane yet, so it does not shadow the target.
  EXPECT_TRUE(std::holds_alternative<OnPath>(path_state(list, target_)));
  write(early / "corvane", "x");
  auto shadowed = path_state(list, target_);
  ASSERT_TRUE(std::holds_alternative<Shadowed>(shadowed));
  EXPECT_EQ(std::get<Shadowed>(shadowed).by, early / "corvane");
  // Here the target's folder comes first, so the corvane in the later folder does not matter. The
  // trailing slash makes no difference, because joining the name gives the same path.
  EXPECT_TRUE(std::holds_alternative<OnPath>(path_state(dir.string() + "/:" + early.string(), target_)));

  // The folder early does hold a corvane by now, yet the answer is Absent and not Shadowed, since
  // the target's own folder is not in the list.
  for (const std::string& absent : {std::string(), early.string(), std::string("/usr/bin:/bin")}) {
    auto s = path_state(absent, target_);
    ASSERT_TRUE(std::holds_alternative<Absent>(s)) << absent;
    EXPECT_EQ(std::get<Absent>(s).hint, hint);
  }
}

TEST_F(Installer, ResultText) {
  // The outcome is made by hand, so the source need not exist; only the formatting is under test.
  InstallOutcome outcome{"/src/corvane", target_, InstallAction::Installed, {std::string(restart_note())}};
  EXPECT_EQ(format_install_result(outcome, "/usr/bin"),
            "Target: " + target_.string() +
                "\nSource: /src/corvane\nAction: installed\n"
                "PATH: not on PATH — Add to your shell profile:  export PATH=\"$HOME/.local/bin:$PATH\"\n"
                "Notes:\n  - " +
                std::string(restart_note()) + "\n");
  // Without notes the Notes heading is left out as well, and the text ends with the PATH line.
  outcome.action = InstallAction::AlreadyCurrent;
  outcome.notes.clear();
  EXPECT_EQ(format_install_result(outcome, target_.parent_path().string()),
            "Target: " + target_.string() + "\nSource: /src/corvane\nAction: already_current\nPATH: on PATH\n");
}

}  // namespace
}  // namespace corvane::install
