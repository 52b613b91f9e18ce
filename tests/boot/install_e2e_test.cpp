// The built `corvane` installing itself (and the desktop program beside
// it): `install` into a fresh home, and
// the `service` sub-verbs as far as this machine allows (the per-user
// service needs a systemd user manager, which CI does not have).
#include <elf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fresh_home.h"
#include "run_program.h"
#include "testing/config_texts.h"
#include "testing/temp_dir.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// The section names of an ELF file, read from its section headers only
// (a file of debug information is half a gigabyte); none when it is no
// 64-bit ELF file.
std::vector<std::string> section_names(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  Elf64_Ehdr header{};
  // A file shorter than the ELF header fails the read, so the class byte is looked at only when
  // the header was filled.
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header) || header.e_ident[EI_CLASS] != ELFCLASS64) return {};
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  in.seekg(static_cast<std::streamoff>(header.e_shoff));
  // Reads the whole section header table at once, e.g. 40 sections of 64 bytes are 2560 bytes. The
  // index of the name table comes from the file itself, so it is compared with the count here,
  // before it is used as a subscript below.
  if (!in.read(reinterpret_cast<char*>(sections.data()),
               static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))) ||
      header.e_shstrndx >= sections.size()) {
    return {};
  }
  // Section headers hold no names, only offsets into the contents of this one section, so that
  // section is fetched first.
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  std::string table(names.sh_size, '\0');
  in.seekg(static_cast<std::streamoff>(names.sh_offset));
  if (!in.read(table.data(), static_cast<std::streamsize>(table.size()))) return {};
  std::vector<std::string> out;
  for (const auto& section : sections) {
    // `sh_name` is a byte offset, and the name runs from there to the next NUL. In a table
    // "\0.text\0.debug_info\0" offset 1 gives ".text" and offset 7 gives ".debug_info". The bound
    // keeps the pointer inside the table, and the string's own terminator ends a last name that
    // has none.
    if (section.sh_name < table.size()) out.emplace_back(table.c_str() + section.sh_name);
  }
  return out;
}

// Looks for the section by its exact name. A missing or unreadable file yields an empty list,
// which would look the same as a stripped program; the expectation on the list makes such a case
// fail the test, even where the caller hopes for false.
bool has_debug_info(const fs::path& file) {
  const auto names = section_names(file);
  EXPECT_FALSE(names.empty()) << file << " is no ELF file";
  return std::ranges::find(names, ".debug_info") != names.end();
}

// GoogleTest makes a new fixture object for each test, so no test sees another's home. Runs inside
// one test share the home, which the repeated installs depend on.
class Install : public testing::Test {
 protected:
  void SetUp() override { env_ = fresh_home_env(home_.path()); }

  // Entries in `extra` replace those of the base environment in a copy, so a changed PATH holds
  // for this run only. The child starts in `work`, which fresh_home_env has already created. A run
  // over the default limit is reported here, and its partial output is still returned.
  Ran run(const std::string& program, std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    auto env = env_;
    for (auto& [k, v] : extra) env[k] = v;
    auto ran = run_program(program, args, env, (home_ / "work").string());
    EXPECT_FALSE(ran.timed_out) << "corvane did not end";
    return ran;
  }

  // Follows XDG_CONFIG_HOME from fresh_home_env, which is `config` under the home and not
  // `.config`.
  fs::path config_file() const { return home_ / "config" / "corvane" / "config.yaml"; }
  // Replaces the whole file; a second call in the same test does not append.
  void write_config(std::string_view text) {
    fs::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << text;
  }
  // A missing file reads as an empty string, so the caller's check on the text fails with a plain
  // message.
  std::string read_config() const {
    std::ifstream in(config_file());
    return {std::istreambuf_iterator<char>(in), {}};
  }

  test::TempDir home_;
  std::map<std::string, std::string> env_;
};

// Three installs in a row walk through the three actions: the built program into an empty home
// (installed), the installed copy onto itself (already_current), and the built program over the
// existing copy (replaced).
TEST_F(Install, CopiesItselfAndKnowsWhenItIsCurrent) {
  const fs::path target = home_ / ".local" / "bin" / "corvane";
  const std::string note =
      "A running Corvane keeps the old binary until it restarts — systemctl --user restart corvane (Linux), log "
      "out/in (macOS), or restart the Corvane task (Windows).";
  // The desktop program beside the built corvane goes with it.
  const fs::path desktop = target.parent_path() / "corvane-desktop";
  // The entry and the icons follow XDG_DATA_HOME, while the programs go to `.local/bin` under
  // HOME.
  const fs::path entry = home_ / "data" / "applications" / "com.corvane.desktop.desktop";
  const fs::path icons = home_ / "data" / "icons";
  // Gives the closing lines of the output for one action word. The icon count is part of the text,
  // so adding or dropping an icon size means changing it here.
  const auto desktop_lines = [&](std::string_view action) {
    return "Desktop: " + desktop.string() + " (" + std::string(action) + ")\nDesktop entry: " + entry.string() +
           "\nDesktop icon: " + icons.string() + " (9 files)\n";
  };
  auto first = run(CORVANE_BIN, {"install"});
  EXPECT_EQ(first.status, 0) << first.err;
  // The source is printed with symbolic links resolved, hence the canonical path. The fresh PATH
  // holds only the system's folders, so the hint about the shell profile has to appear.
  EXPECT_EQ(first.out, "Target: " + target.string() + "\nSource: " + fs::canonical(CORVANE_BIN).string() +
                           "\nAction: installed\n"
                           "PATH: not on PATH — Add to your shell profile:  export PATH=\"$HOME/.local/bin:$PATH\"\n"
                           "Notes:\n  - " +
                           note + "\n" + desktop_lines("installed"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so a stray special bit
  // fails the check as well as a wrong permission.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(fs::file_size(target), fs::file_size(CORVANE_BIN));
  // Its plugins go where the installed program looks for them.
  for (const char* plugin : {"libcorvane_media.so", "libcorvane_keyring.so"}) {
    const fs::path installed = home_ / ".local" / "lib" / "corvane" / plugin;
    ASSERT_TRUE(fs::exists(installed)) << plugin;
    EXPECT_EQ(fs::file_size(installed), fs::file_size(fs::path(CORVANE_BIN).parent_path() / plugin)) << plugin;
  }

  // Now the installed copy runs, with its own folder on PATH. Source and target are the same file,
  // so the notes about restarting are absent and the PATH line is the short one.
  auto again = run(target.string(), {"install"}, {{"PATH", target.parent_path().string() + ":/usr/bin"}});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Target: " + target.string() + "\nSource: " + target.string() +
                           "\nAction: already_current\nPATH: on PATH\n" + desktop_lines("already_current"));
  EXPECT_EQ(fs::file_size(desktop), fs::file_size(fs::path(CORVANE_BIN).parent_path() / "corvane-desktop"));
  EXPECT_TRUE(fs::is_regular_file(icons / "hicolor/128x128/apps/com.corvane.desktop.png"));
  EXPECT_TRUE(fs::is_regular_file(icons / "hicolor/scalable/apps/com.corvane.desktop.svg"));
  std::ifstream entry_file(entry);
  const std::string entry_text{std::istreambuf_iterator<char>(entry_file), {}};
  // The line breaks on both sides pin the whole line: an argument after the program's path would
  // not match.
  EXPECT_NE(entry_text.find("\nExec=" + desktop.string() + "\n"), std::string::npos) << entry_text;
  EXPECT_NE(entry_text.find("\nIcon=com.corvane.desktop\n"), std::string::npos) << entry_text;

  // The built program has not changed since the first run, yet installing it from another path
  // over the target counts as a replacement, not as current.
  auto replaced = run(CORVANE_BIN, {"install"});
  EXPECT_EQ(replaced.status, 0);
  EXPECT_NE(replaced.out.find("\nAction: replaced\n"), std::string::npos) << replaced.out;
}

// Both ways of installing copy a program without debug information; the
// build keeps it in a file of its own beside the program, which names it.
TEST_F(Install, InstalledProgramsCarryNoDebugInformation) {
  auto installed = run(CORVANE_BIN, {"install"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_FALSE(has_debug_info(home_ / ".local" / "bin" / "corvane"));

  const fs::path prefix = home_ / "prefix";
  // `--prefix` overrides the configured prefix, so the tree lands under the test's own home.
  auto ran = run(CMAKE_COMMAND, {"--install", CORVANE_BUILD_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_FALSE(has_debug_info(prefix / "bin" / "corvane"));
  EXPECT_TRUE(fs::exists(prefix / "lib" / "corvane" / "libcorvane_keyring.so"));
  EXPECT_TRUE(fs::exists(prefix / "lib" / "corvane" / "libcorvane_media.so"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "bin" / "corvane-desktop"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/applications/com.corvane.desktop.desktop"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/48x48/apps/com.corvane.desktop.png"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps/com.corvane.desktop.svg"));
  // The checks above only look at files; starting the copy shows that it still runs without its
  // debug sections.
  auto version = run((prefix / "bin" / "corvane").string(), {"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_TRUE(version.out.starts_with("corvane ")) << version.out;

  // Joined as text, not as a path, so "corvane" becomes "corvane.debug" in the same folder.
  const fs::path debug = std::string(CORVANE_BIN) + ".debug";
  EXPECT_TRUE(has_debug_info(debug));
  const auto names = section_names(CORVANE_BIN);
  EXPECT_NE(std::ranges::find(names, ".gnu_debuglink"), names.end());
  std::ifstream program(CORVANE_BIN, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(program), {}};
  // The link section stores a bare file name ended by a NUL. The search includes that NUL, so a
  // longer name that merely begins the same way does not match.
  EXPECT_NE(bytes.find(std::string("corvane.debug") + '\0'), std::string::npos);
}

TEST_F(Install, ServiceInstallRefusesAnOpenAddressWithoutAToken) {
  write_config(test::kOneProfileConfig + "general:\n  web:\n    bind: 0.0.0.0:7823\n");
  // The variable is set on purpose: this command is expected to refuse all the same, so a token in
  // the caller's environment does not count here.
  auto ran = run(CORVANE_BIN, {"service", "install"}, {{"CORVANE_WEB_TOKEN", "not-read-here"}});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err,
            "Error: refusing to plan a service on non-loopback 0.0.0.0:7823: a token is required (set --token or "
            "CORVANE_WEB_TOKEN)\n");
  // An empty standard output also shows that no configuration was written before the refusal, as a
  // write is announced there.
  EXPECT_EQ(ran.out, "");
}

TEST_F(Install, ServiceInstallWritesTheTokenFirst) {
  // The test expects the service step to fail, which holds only where no user manager can take the
  // service.
  if (fs::exists("/run/systemd/user")) GTEST_SKIP() << "this machine has a systemd user manager";
  write_config("# comment\n" + test::kOneProfileConfig);
  // The blanks around the token are part of the case: the file must end up with 'tok', trimmed and
  // quoted.
  auto ran = run(CORVANE_BIN, {"service", "install", "--token", "  tok  "});
  // The run fails at the service step, but the token written before it stays in the file.
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "Wrote general.web.token to " + config_file().string() +
                         " (comments in config.yaml are not preserved; previous file: config.yaml.bak).\n");
  EXPECT_EQ(ran.err, "Error: service install failed: no systemd user session here (WSL1, container, "
                     "runit/s6/OpenRC) — start Corvane from your own init system, or write the unit by hand to " +
                         (home_ / "config" / "systemd" / "user" / "corvane.service").string() + "\n");
  EXPECT_TRUE(read_config().ends_with("general:\n  web:\n    token: 'tok'\n")) << read_config();
  // The failed step must not leave a unit folder behind, although its message names a path inside
  // it.
  EXPECT_FALSE(fs::exists(home_ / "config" / "systemd"));
}

TEST_F(Install, ServiceStatusWithTheRealUserManager) {
  // The user manager is reached through the session's runtime folder and bus.
  std::map<std::string, std::string> session;
  for (const char* name : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "USER"}) {
    // An unset variable is left out altogether; a null pointer could not become a string.
    if (const char* v = std::getenv(name)) session[name] = v;
  }
  auto probe_env = session;
  probe_env["PATH"] = "/usr/bin:/bin";
  // Goes through the shell because run_program starts a program by its path and does not search
  // PATH for `systemctl`. A probe that hangs is killed after ten seconds and has status -1, which
  // leads to the skip.
  auto probe = run_program("/bin/sh", {"-c", "systemctl --user is-system-running"}, probe_env, home_.path().string(),
                           std::chrono::seconds(10));
  // In the degraded state, where some unit has failed, `systemctl` prints the word and exits with
  // a nonzero status, yet the manager still answers.
  const bool usable = probe.status == 0 || probe.out.starts_with("degraded");
  if (!usable) {
    GTEST_SKIP() << "`systemctl --user is-system-running` does not work here: " << probe.out << probe.err;
  }
  // Only looks: a test never registers a service with the real manager.
  auto ran = run(CORVANE_BIN, {"service", "status"}, session);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("Manager:   systemd-user\nName:      corvane.service\n")) << ran.out;
  EXPECT_NE(ran.out.find("\nInstalled: false\n"), std::string::npos) << ran.out;
}

TEST_F(Install, ServiceStatusWithoutAUserManager) {
  if (fs::exists("/run/systemd/user")) GTEST_SKIP() << "this machine has a systemd user manager";
  // The fresh environment has neither a runtime folder nor a bus address, so there is no session
  // to reach.
  auto ran = run(CORVANE_BIN, {"service", "status"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_TRUE(ran.err.starts_with("Error: service status failed: no systemd user session here")) << ran.err;
}

}  // namespace
}  // namespace corvane::e2e
