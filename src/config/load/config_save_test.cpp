/*
 * Tests saving through real files in a temporary directory: what lands in config.yaml and its
 * backup, with which modes, and what stays when a step fails. Concurrent saves are tried with
 * threads and with forked processes, using texts of one repeated letter so that a mixed or cut
 * file matches none of them. The save tests call save_config_at and read the files back with the
 * helpers at the top; the last test covers resolve_token alone.
 */
#include "config/load/config_save.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, not as an error, so a check for "" cannot tell the two
// apart.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Temporary files of a save left in `folder`.
std::vector<fs::path> leftovers(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With ec given, a folder that cannot be opened yields no entries instead of an exception. The
  // test's own config.yaml.tmp lacks the prefix and is not counted.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename().string().starts_with(".tmp.")) out.push_back(e.path());
  }
  return out;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The mask drops the file type but keeps the set-id and sticky bits, so an extra one shows up
  // against 0600.
  return st.st_mode & 07777;
}

// The folder is only named here, not created, so a test may leave that to the save. dir_ must stay
// the first member, as the paths below are built from it.
class ConfigSaveTest : public testing::Test {
 protected:
  test::TempDir dir_;
  fs::path folder_ = dir_ / "corvane";
  fs::path target_ = folder_ / "config.yaml";
  fs::path backup_ = folder_ / "config.yaml.bak";
  fs::path tmp_ = folder_ / "config.yaml.tmp";
};

TEST_F(ConfigSaveTest, NewFolderGetsTheFileAndNoBackup) {
  const fs::path nested = folder_ / "a" / "b";
  const auto r = save_config_at(nested, "general: {}\n");
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(r->path, nested / "config.yaml");
  EXPECT_EQ(r->backup, std::nullopt);
  EXPECT_EQ(slurp(nested / "config.yaml"), "general: {}\n");
  EXPECT_EQ(mode_of(nested / "config.yaml"), 0600u);
  EXPECT_FALSE(fs::exists(nested / "config.yaml.bak"));
  EXPECT_TRUE(leftovers(nested).empty());
}

TEST_F(ConfigSaveTest, EachSaveKeepsThePreviousTextAsBackup) {
  fs::create_directories(folder_);
  put(target_, "old");
  fs::permissions(target_, fs::perms(0644));
  // Longer than the text that replaces it, so a copy without truncation would leave a tail. The
  // 0644 modes show that 0600 is set and not taken over from the old files.
  put(backup_, "an older backup that is longer than the new one");
  fs::permissions(backup_, fs::perms(0644));

  auto r = save_config_at(folder_, "first");
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(r->backup, backup_);
  EXPECT_EQ(slurp(backup_), "old");
  EXPECT_EQ(slurp(target_), "first");

  r = save_config_at(folder_, "second");
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(slurp(backup_), "first");
  EXPECT_EQ(slurp(target_), "second");
  EXPECT_EQ(mode_of(target_), 0600u);
  EXPECT_EQ(mode_of(backup_), 0600u);

  // The same text again still makes the copy.
  r = save_config_at(folder_, "second");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->backup, backup_);
  EXPECT_EQ(slurp(backup_), "second");
}

TEST_F(ConfigSaveTest, FailuresNameTheStepAndKeepTheFile) {
  const fs::path outside = dir_ / "outside.txt";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    fs::path save_into;
    std::string message;
    std::string target_after;  // "" when there is no config.yaml file
  };
  // In the first two cases there is no regular config.yaml; in the last two it can be read but the
  // backup cannot be written, so the old text must survive.
  const Case cases[] = {
      {"folder is a file", [&] { put(folder_, "x"); }, folder_, "create_dir_all " + folder_.native(), ""},
      {"config.yaml is a folder", [&] { fs::create_directories(target_); }, folder_, "backup to " + backup_.native(),
       ""},
      {"backup is a folder",
       [&] {
         fs::create_directories(backup_);
         put(target_, "old");
       },
       folder_, "backup to " + backup_.native(), "old"},
      {"backup is a symbolic link",
       [&] {
         fs::create_directories(folder_);
         put(target_, "old");
         put(outside, "untouched");
         fs::create_symlink(outside, backup_);
       },
       folder_, "backup to " + backup_.native(), "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the folder; remove_all also clears the plain file that the first
    // case puts in its place.
    fs::remove_all(folder_);
    fs::remove(outside);
    c.arrange();
    const auto r = save_config_at(c.save_into, "new text");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    ASSERT_EQ(r.error().chain().size(), 2u);
    EXPECT_NE(r.error().chain()[1].find("(os error "), std::string::npos) << r.error().full();
    if (!c.target_after.empty()) {
      EXPECT_EQ(slurp(target_), c.target_after);
    }
    // Only the link case creates this file; new content in it would mean the link was followed.
    if (fs::exists(outside)) {
      EXPECT_EQ(slurp(outside), "untouched");
    }
  }
}

TEST_F(ConfigSaveTest, ConcurrentSavesIntoOneFolderEachLandWhole) {
  constexpr int kThreads = 8, kSaves = 10;
  std::vector<std::string> texts;
  for (int i = 0; i < kThreads; ++i) texts.push_back(std::string(256 * 1024, static_cast<char>('a' + i)));
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is copied, since the loop goes on changing it. Each thread writes only its own element of
    // errors, so no mutex is needed.
    threads.emplace_back([&, i] {
      for (int n = 0; n < kSaves; ++n) {
        if (auto r = save_config_at(folder_, texts[i]); !r) errors[i] = r.error().full();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  const std::string final_text = slurp(target_);
  EXPECT_NE(std::find(texts.begin(), texts.end(), final_text), texts.end());
  const std::string backup_text = slurp(backup_);
  EXPECT_NE(std::find(texts.begin(), texts.end(), backup_text), texts.end());
  EXPECT_TRUE(leftovers(folder_).empty());
}

// Two processes saving at once: every text that lands is whole, whatever
// a reader sees in between.
TEST_F(ConfigSaveTest, SavesFromTwoProcessesNeverInterleave) {
  constexpr int kSaves = 60;
  const std::string texts[] = {std::string(256 * 1024, 'a'), std::string(192 * 1024, 'b')};
  fs::create_directories(folder_);
  // The reader below needs a file from the start: a missing one would read as empty and count as
  // torn.
  put(target_, texts[0]);
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      for (int n = 0; n < kSaves; ++n) {
        // _exit ends the child without running destructors or exit handlers, so the fixture it
        // inherited is not torn down while the parent still uses it.
        if (!save_config_at(folder_, texts[i])) ::_exit(1);
      }
      ::_exit(0);
    }
  }
  int torn = 0;
  for (int running = 2; running > 0;) {
    const std::string seen = slurp(target_);
    if (seen != texts[0] && seen != texts[1]) ++torn;
    for (auto& child : children) {
      int status = 0;
      // WNOHANG lets the reads go on while the children save. A reaped child is set to 0 and
      // skipped from then on, as waitpid(0) would wait for any child in the process group.
      if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        child = 0;
        --running;
      }
    }
  }
  EXPECT_EQ(torn, 0);
  const std::string backup_text = slurp(backup_);
  EXPECT_TRUE(backup_text == texts[0] || backup_text == texts[1]);
  EXPECT_TRUE(leftovers(folder_).empty());
}

// A file planted under the name saves once used is left alone.
TEST_F(ConfigSaveTest, APlantedTemporaryNameIsNeverWrittenThrough) {
  const fs::path outside = dir_ / "outside.txt";
  fs::create_directories(folder_);
  put(outside, "untouched");
  fs::create_symlink(outside, tmp_);
  ASSERT_TRUE(save_config_at(folder_, "new text"));
  EXPECT_EQ(slurp(target_), "new text");
  EXPECT_EQ(slurp(outside), "untouched");
}

// The previous file is copied only when it is a regular file: a FIFO in
// its place would otherwise block the save for ever.
TEST_F(ConfigSaveTest, APreviousFileThatIsNoRegularFileIsNotCopied) {
  ::alarm(60);  // a hang ends the test program here
  fs::create_directories(folder_);
  // stat succeeds on a FIFO, so the save treats it as a previous file and the error comes from
  // reading it, before a backup is opened.
  ASSERT_EQ(::mkfifo(target_.c_str(), 0600), 0);
  const auto r = save_config_at(folder_, "new text");
  ::alarm(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(),
            "backup to " + backup_.native() + ": " + target_.native() + " is a FIFO, not a regular file");
  EXPECT_FALSE(fs::exists(backup_));
  EXPECT_TRUE(leftovers(folder_).empty());
}

TEST(ConfigResolveToken, PicksTheFirstNonBlank) {
  using O = std::optional<std::string_view>;
  struct Case {
    O first, second, third;
    std::optional<std::string> want;
  };
  // Outer white space goes and inner stays, as in "a b". U+3000, the ideographic space, counts as
  // blank, so that row yields nothing.
  const Case cases[] = {
      {"  opt\t", "env", "cfg", "opt"},
      {"   ", " env ", "cfg", "env"},
      {std::nullopt, std::nullopt, "cfg", "cfg"},
      {"", "\u3000", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a b", std::nullopt, std::nullopt, "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_token(c.first, c.second, c.third), c.want);
  }
}

}  // namespace
}  // namespace corvane::config
