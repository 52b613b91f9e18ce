/*
 * Checks the file names, the saved text and the fallbacks of attach_note against a real temporary
 * folder. The fixture points TMPDIR at a folder of its own for each test; the tests parse the path
 * out of the returned note and then look at the file, its mode and its directory. The code under
 * test keeps its counter and directory for the whole process, so the tests compare numbers and
 * paths with one another instead of with fixed values.
 */
#include "delegation/sub_agent_messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::delegation::sub_agent_messages {
namespace {

namespace fs = std::filesystem;
using llm::Message;

// A file that can't be opened reads as an empty string, which then fails the comparison with the
// expected text.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses lstat so that a symbolic link would show its own mode and not its target's. A path that is
// missing gives 0, which matches neither 0700 nor 0600.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The path the note names, or empty.
fs::path noted_path(const std::string& result) {
  // The dot matches no line break, so the path has to stand on one line of the note.
  static const std::regex saved(" saved to (.+) — if the result above");
  std::smatch m;
  return std::regex_search(result, m, saved) ? fs::path(m[1].str()) : fs::path();
}

TEST(PipelineSalvageFileName, RolesAreSanitisedOneUnderscorePerCharacter) {
  // The space, the slash and the two-byte "ä" give one underscore each; with the separator before
  // the pid, three follow "role".
  EXPECT_EQ(file_name("test role/ä", 4242, 0), "delegate_test_role___4242_0.txt");
  EXPECT_EQ(file_name("code-Review_2", 1, 17), "delegate_code-Review_2_1_17.txt");
  // Five replaced characters between two separators make seven underscores, and no dot or slash of
  // the role is left to act as a path.
  EXPECT_EQ(file_name("../..", 1, 0), "delegate_______1_0.txt");
}

class PipelineSalvage : public ::testing::Test {
 protected:
  // Must stay ahead of env_, which reads its path when constructed and is destroyed before it.
  test::TempDir tmp_;
  test::ScopedEnv env_{"TMPDIR", tmp_.path().c_str()};
  test::LogCapture log_{"corvane::pipeline=warn"};
};

TEST_F(PipelineSalvage, OneTextIsSavedPrivatelyAndNamed) {
  // The last message joins to nothing but white space and is left out, hence "all 1"; the two
  // items of the one before it are joined by a line feed.
  const std::vector<Message> history = {
      Message::user("find the bug"),
      Message::assistant(std::vector<llm::AssistantContent>{llm::Text{"Looking at"}, llm::Text{"main.rs"}}),
      Message::assistant(std::vector<llm::AssistantContent>{llm::Text{"  "}, llm::Text{"\n"}}),
  };
  const std::string result = attach_note("done", "code review", history);
  const fs::path path = noted_path(result);
  ASSERT_FALSE(path.empty()) << result;
  EXPECT_EQ(result, "done\n\n[delegate:code review] Its 1 earlier message was saved to " + path.string() +
                        " — if the result above is not the full report (e.g. just \"done\" or a one-liner), "
                        "`file_read` that path to recover it.");
  EXPECT_EQ(slurp(path),
            "[delegate:code review] The sub-agent's own messages, oldest first — all 1. Its final reply is NOT here "
            "(that is the delegate result you already have).\n\n===== message 1/1 =====\nLooking at\nmain.rs\n");

  // In a fresh directory of our own under $TMPDIR, not a fixed, guessable one.
  const fs::path dir = path.parent_path();
  EXPECT_EQ(dir.parent_path(), tmp_.path());
  EXPECT_TRUE(dir.filename().native().starts_with("corvane-delegate-")) << dir;
  // The random part of the name can't be predicted, so only its length is tested: more than eight
  // characters after the prefix.
  EXPECT_GT(dir.filename().native().size(), std::string("corvane-delegate-").size() + 8);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  // Stops after the pid, because the number that follows depends on how many files the process has
  // saved before.
  EXPECT_TRUE(path.filename().native().starts_with("delegate_code_review_" + std::to_string(::getpid()) + "_"));
}

TEST_F(PipelineSalvage, TwelveTextsKeepTheLastTenAndNumbersFollowEachOther) {
  std::vector<Message> history;
  for (int i = 1; i <= 12; ++i) history.push_back(Message::assistant("step " + std::to_string(i)));
  const fs::path first = noted_path(attach_note("r", "scout", history));
  const std::string second_result = attach_note("r", "scout", history);
  const fs::path second = noted_path(second_result);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(first.parent_path(), second.parent_path());  // one directory per process

  // Captures only the counter; the pid before it is matched but not kept.
  const std::regex numbered("delegate_scout_[0-9]+_([0-9]+)\\.txt");
  std::smatch a, b;
  const std::string first_name = first.filename().string(), second_name = second.filename().string();
  ASSERT_TRUE(std::regex_match(first_name, a, numbered));
  ASSERT_TRUE(std::regex_match(second_name, b, numbered));
  EXPECT_EQ(std::stoull(b[1].str()), std::stoull(a[1].str()) + 1);

  EXPECT_NE(second_result.find("Its 10 earlier messages were saved to "), std::string::npos);
  const std::string content = slurp(second);
  EXPECT_TRUE(content.starts_with("[delegate:scout] The sub-agent's own messages, oldest first — last 10 of 12."));
  // The last ten of twelve are steps 3 to 12, so message 1 holds step 3.
  EXPECT_NE(content.find("===== message 1/10 =====\nstep 3\n"), std::string::npos);
  EXPECT_TRUE(content.ends_with("\n===== message 10/10 =====\nstep 12\n"));
  // The text "step 12" can't satisfy this search, as its 2 doesn't directly follow the space.
  EXPECT_EQ(content.find("step 2\n"), std::string::npos);
}

TEST_F(PipelineSalvage, NoTextsNoFile) {
  const std::vector<Message> history = {Message::user("task"), Message::assistant("   ")};
  EXPECT_EQ(attach_note("result", "scout", history), "result");
  // Not even the directory is made, since the check for texts comes before the directory is asked
  // for.
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

// Goes through two ways of losing the directory, a changed mode and a removal; both must lead to a
// new one on the next call.
TEST_F(PipelineSalvage, ADirectoryThatIsNoLongerPrivateIsReplaced) {
  const std::vector<Message> history = {Message::assistant("notes")};
  const fs::path first = noted_path(attach_note("r", "scout", history)).parent_path();
  ASSERT_FALSE(first.empty());
  // Someone opens it up (or swaps it): the next file goes elsewhere.
  ASSERT_EQ(::chmod(first.c_str(), 0777), 0);
  // The opened directory is still on disk, so its replacement can't have the same name.
  const fs::path second = noted_path(attach_note("r", "scout", history)).parent_path();
  EXPECT_NE(second, first);
  EXPECT_EQ(mode_of(second), 0700u);
  // Now the remembered directory is gone altogether, and the same check has to notice it.
  fs::remove_all(second);
  const fs::path third = noted_path(attach_note("r", "scout", history)).parent_path();
  EXPECT_NE(third, second);
  EXPECT_TRUE(fs::is_directory(third));
}

// A regular file stands where the temporary folder should be, so mkdir fails for any user, root
// included, which permission bits alone would not ensure.
TEST_F(PipelineSalvage, AnUnwritableFolderLeavesTheResultAlone) {
  const fs::path not_a_dir = tmp_ / "file";
  std::ofstream(not_a_dir) << "x";
  // Overrides the fixture's TMPDIR for the rest of this test.
  test::ScopedEnv elsewhere("TMPDIR", not_a_dir.c_str());
  EXPECT_EQ(attach_note("result", "scout", std::vector<Message>{Message::assistant("notes")}), "result");
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Compared only up to the directory prefix, because the end of the name changes from run to run.
  EXPECT_TRUE(lines[0].starts_with(" WARN corvane::pipeline::sub_agent_messages: Failed to save sub-agent salvage "
                                   "file; returning delegate result unchanged role=scout error=mkdir " +
                                   not_a_dir.string() + "/corvane-delegate-"))
      << lines[0];
}

}  // namespace
}  // namespace corvane::delegation::sub_agent_messages
