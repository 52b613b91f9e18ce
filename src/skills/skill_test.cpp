/*
 * Checks how a SKILL.md becomes a Skill, from text in memory up to files on disk. The content
 * tests feed strings to parse_skill_content, the name test calls validate_skill_name alone, and
 * the file tests build a skill folder and run parse_skill_file over it. Most results are squeezed
 * through outcome() into one string, so a success and an error can be compared in the same way.
 * Error texts are matched in full, so rewording one means changing it here too.
 */
#include "skills/skill.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"
#include "testing/test_files.h"

namespace corvane::skills {
namespace {

namespace fs = std::filesystem;

using test::write_file;

// "name|description" for a parsed skill, else the error text.
std::string outcome(const std::expected<Skill, Error>& r) {
  // The error is read only when there is no value, as calling error() on a result that holds one
  // is undefined.
  return r ? r->name + "|" + r->description : r.error().message;
}

// The rows run through the stages of parsing: finding the delimiters, reading the YAML, then
// checking name and description. Only blank lines may stand before the opening delimiter; a title
// there is an error.
TEST(SkillsParseContent, Table) {
  struct Case {
    std::string_view content, want;
  };
  // In the row with "a---b", the front matter ends after "description: a", so the description is
  // "a" and the rest falls into the body.
  const Case cases[] = {
      {"\n\n  \n---\nname: pdf-tools\ndescription: Read PDFs\n---\nUse it.", "pdf-tools|Read PDFs"},
      {"# Title\n---\nname: a\ndescription: b\n---\n", "Missing YAML frontmatter delimiter '---'"},
      {"---\nname: a\ndescription: b\n", "Missing closing '---' for YAML frontmatter"},
      // The closing delimiter is found by a plain search, even mid-line.
      {"---\nname: a\ndescription: a---b\n---\n", "a|a"},
      {"---\n  \n\n---\nbody", "Failed to parse YAML frontmatter: EOF while parsing a value"},
      {"---\nname: a\n---\n", "Failed to parse YAML frontmatter: missing field `description`"},
      {"---\nname: a\nname: b\ndescription: c\n---\n", "Failed to parse YAML frontmatter: duplicate field `name`"},
      {"---\nname: [a]\ndescription: c\n---\n",
       "Failed to parse YAML frontmatter: name: invalid type: sequence, expected a string"},
      {"---\njust text\n---\n",
       "Failed to parse YAML frontmatter: invalid type: string \"just text\", expected struct SkillFrontmatter"},
      {"---\n[a]: 1\nname: a\ndescription: b\n---\n",
       "Failed to parse YAML frontmatter: invalid type: sequence, expected field identifier"},
      // A second document can only follow an end marker here, as "---"
      // would close the front matter.
      {"---\nname: a\ndescription: b\n...\nname: c\n---\n",
       "Failed to parse YAML frontmatter: YAML syntax error at line 4 column 1: did not find expected <document "
       "start>"},
      // Keys outside the known five are skipped whatever they hold.
      {"---\nversion: [1, 2]\nmetadata: {a: b}\nname: a\ndescription: b\n---\n", "a|b"},
      {"---\nname: Pdf\ndescription: b\n---\n",
       "Invalid skill name 'Pdf': character 'P' at position 0 is not allowed - use lowercase letters, numbers, or "
       "hyphens only"},
      {"---\nname: ok\ndescription: ''\n---\n", "Invalid description: description cannot be empty"},
  };
  for (const auto& c : cases) {
    // The trace adds the row's content to a failure message, which otherwise would not tell which
    // row broke.
    SCOPED_TRACE(c.content);
    EXPECT_EQ(outcome(parse_skill_content("/s", c.content, "/s/SKILL.md")), c.want);
  }
}

TEST(SkillsParseContent, OptionalKeysAndPaths) {
  // The tilde is YAML's null. The tools stay one string with comma and space kept, and both paths
  // come back just as they were passed in.
  auto skill = parse_skill_content("/skills/tools",
                                   "---\nname: pdf-tools\ndescription: d\nlicense: MIT\ncompatibility: ~\n"
                                   "allowed_tools: bash, file_read\n---\n",
                                   "/skills/tools/SKILL.md");
  // A failed parse prints its reason and stops here, before skill is dereferenced.
  ASSERT_TRUE(skill) << skill.error().message;
  EXPECT_EQ(skill->license, "MIT");
  EXPECT_EQ(skill->compatibility, std::nullopt);  // a null counts as absent
  EXPECT_EQ(skill->allowed_tools, "bash, file_read");
  EXPECT_EQ(skill->dir, "/skills/tools");
  EXPECT_EQ(skill->skill_file, "/skills/tools/SKILL.md");
}

TEST(SkillsParseContent, DescriptionLimitCountsCharacters) {
  // Double quotes make the description a YAML string whatever characters it starts with.
  const auto with = [](const std::string& description) {
    return "---\nname: a\ndescription: \"" + description + "\"\n---\n";
  };
  // 1024 letters of two bytes make 2048 bytes and are still accepted, so a byte count would fail
  // this check. One more "x" makes 1025 characters and is refused.
  std::string at_limit;
  for (int i = 0; i < 1024; ++i) at_limit += "é";  // two bytes each
  EXPECT_TRUE(parse_skill_content("/s", with(at_limit), "/s/SKILL.md"));
  EXPECT_EQ(outcome(parse_skill_content("/s", with(at_limit + "x"), "/s/SKILL.md")),
            "Invalid description: description must be 1024 characters or less");
}

TEST(SkillsValidateName, Table) {
  // The name is an owned string because two rows build theirs at run time, and a view of such a
  // temporary would dangle. The reasons are literals, so a view is enough.
  struct Case {
    std::string name;
    std::string_view want;  // "" when valid, else the reason
  };
  // The rules apply in order: empty, length, first character, last character, then each character.
  // That is why "a→" is reported for its ending and not for the arrow at position 1. A hyphen is
  // refused only at the ends, so "a--b" passes, and 64 characters pass where 65 do not.
  const Case cases[] = {
      {"pdf-tools", ""},
      {"a--b", ""},
      {std::string(64, 'a'), ""},
      {"", "name cannot be empty"},
      {std::string(65, 'a'), "name must be 64 characters or less"},
      {"-pdf", "name must start with an alphanumeric character"},
      {"pdf-", "name must end with an alphanumeric character"},
      {"Pdf", "character 'P' at position 0 is not allowed - use lowercase letters, numbers, or hyphens only"},
      {"pdf_tools", "character '_' at position 3 is not allowed - use lowercase letters, numbers, or hyphens only"},
      // Letters of any script pass the first and last rules, then the
      // character rule refuses them, counting characters, not bytes.
      {"ééa", "character 'é' at position 0 is not allowed - use lowercase letters, numbers, or hyphens only"},
      {"a中", "character '中' at position 1 is not allowed - use lowercase letters, numbers, or hyphens only"},
      {"a→", "name must end with an alphanumeric character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = validate_skill_name(c.name);
    EXPECT_EQ(r ? "" : r.error().reason, c.want);
    // The error also hands back the refused name unchanged, even when it is empty.
    if (!r) {
      EXPECT_EQ(r.error().name, c.name);
    }
  }
}

// Only the temporary folder exists at the start; skill_ is just a path until a test writes into
// it. It is declared after dir_ because its initialiser uses it.
class SkillsParseFile : public testing::Test {
 protected:
  test::TempDir dir_;
  fs::path skill_ = dir_ / "pdf";
  static constexpr std::string_view kValid = "---\nname: pdf\ndescription: d\n---\n";
};

TEST_F(SkillsParseFile, ReadsTheFileAndIndexesItsFolders) {
  // The index takes regular files lying directly in a folder. The nested script is not reached,
  // and the link is left out although it points to a regular file.
  write_file(skill_ / "SKILL.md", kValid);
  write_file(skill_ / "scripts" / "run.sh", "x");
  write_file(skill_ / "scripts" / "deeper" / "not-indexed.sh", "x");
  fs::create_symlink(skill_ / "scripts" / "run.sh", skill_ / "scripts" / "link.sh");
  write_file(skill_ / "assets" / "logo.png", "x");

  auto skill = parse_skill_file(skill_);
  ASSERT_TRUE(skill) << skill.error().message;
  EXPECT_EQ(skill->skill_file, skill_ / "SKILL.md");
  EXPECT_EQ(skill->scripts, (FileIndex{{"run.sh", skill_ / "scripts" / "run.sh"}}));
  EXPECT_EQ(skill->assets, (FileIndex{{"logo.png", skill_ / "assets" / "logo.png"}}));
  // No references folder was created, which gives an empty index and no error.
  EXPECT_TRUE(skill->references.empty());
}

// Unlike links inside the indexed folders, a linked SKILL.md counts as the file it points to.
TEST_F(SkillsParseFile, LinkedSkillFileIsFollowed) {
  write_file(dir_ / "elsewhere.md", kValid);
  fs::create_directories(skill_);
  fs::create_symlink(dir_ / "elsewhere.md", skill_ / "SKILL.md");
  EXPECT_EQ(outcome(parse_skill_file(skill_)), "pdf|d");
}

// The steps reuse one path, so whatever stands at SKILL.md must be removed before something of
// another type can take its place.
TEST_F(SkillsParseFile, RefusesWhatCannotBeReadWhole) {
  fs::create_directories(skill_);
  EXPECT_EQ(outcome(parse_skill_file(skill_)), "SKILL.md not found in " + skill_.string());

  // A folder of that name gets a different error from a missing file.
  fs::create_directories(skill_ / "SKILL.md");
  EXPECT_EQ(parse_skill_file(skill_).error().code, Error::Code::NotRegular);
  fs::remove(skill_ / "SKILL.md");

  // A pipe would block a plain read forever.
  ASSERT_EQ(mkfifo((skill_ / "SKILL.md").c_str(), 0600), 0);
  // If the parser opened the pipe for a plain read, this test would hang instead of failing.
  EXPECT_EQ(outcome(parse_skill_file(skill_)), (skill_ / "SKILL.md").string() + " is not a regular file");
  fs::remove(skill_ / "SKILL.md");

  // The byte 0xff never occurs in valid UTF-8. It stands in the body, so the check covers more
  // than the front matter.
  write_file(skill_ / "SKILL.md", std::string(kValid) + "\xff\n");
  EXPECT_EQ(outcome(parse_skill_file(skill_)), "stream did not contain valid UTF-8");

  // A file of exactly 1048576 bytes is accepted, and one byte more is refused.
  std::string big(kValid);
  big.resize(kMaxSkillFileBytes, 'x');
  write_file(skill_ / "SKILL.md", big);
  EXPECT_EQ(outcome(parse_skill_file(skill_)), "pdf|d");
  write_file(skill_ / "SKILL.md", big + "x");
  EXPECT_EQ(outcome(parse_skill_file(skill_)),
            (skill_ / "SKILL.md").string() + " is 1048577 bytes, over the 1 MiB limit for skill files");

  // The valid content is written first, because the file cannot be opened for writing once its
  // permissions are gone. Root could still read it, so the step is skipped there.
  if (geteuid() != 0) {
    write_file(skill_ / "SKILL.md", kValid);
    fs::permissions(skill_ / "SKILL.md", fs::perms::none);
    EXPECT_EQ(outcome(parse_skill_file(skill_)), "Permission denied");
  }
}

TEST(SkillsIndexDirectory, MissingOrNotAFolderIsEmpty) {
  // First nothing named "scripts" exists, then a plain file does; both give an empty index.
  test::TempDir dir;
  EXPECT_TRUE(index_directory(dir.path(), "scripts").empty());
  write_file(dir / "scripts", "a file, not a folder");
  EXPECT_TRUE(index_directory(dir.path(), "scripts").empty());
}

}  // namespace
}  // namespace corvane::skills
