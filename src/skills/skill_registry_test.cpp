/*
 * Runs the skill loader against real folders in temporary directories and checks the registry, the
 * warnings and the prompt text that come out. The fixture fills a home and a work skills folder
 * with good and broken entries, and a made-up environment points HOME at the first. Most tests go
 * through load_default_skills, which reads home before work; the last two call load_from_directory
 * on one folder. In both paths a broken skill costs a warning and the rest still loads.
 */
#include "skills/skill_registry.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"
#include "testing/test_files.h"

namespace corvane::skills {
namespace {

namespace fs = std::filesystem;

using test::write_file;

// Each front line must end with its own line feed, because the closing delimiter is appended
// directly after it.
void write_skill(const fs::path& dir, std::string_view front) {
  write_file(dir / "SKILL.md", "---\n" + std::string(front) + "---\nBody.\n");
}

// The lambda captures home by value, so the returned DirEnv stays usable after the argument is
// gone. Any variable other than HOME reads as unset.
util::DirEnv env_with_home(std::optional<fs::path> home) {
  return util::DirEnv{[home](std::string_view name) -> std::optional<std::string> {
                        if (name == "HOME" && home) return home->string();
                        return std::nullopt;
                      },
                      [] { return std::optional<fs::path>(); }};
}

// Builds an enabled filter whose last list holds the names to keep; with false in the first field
// the section comes out empty.
config::NameFilter only(std::vector<std::string> names) { return config::NameFilter{true, {}, std::move(names)}; }

// A home folder and a working directory, each with a skills folder.
class SkillsRegistry : public testing::Test {
 protected:
  // The folder "tools" differs from its skill's name on purpose of the lookup check below, and
  // "shared" exists in both places to show which one wins. The text file and the empty folder must
  // be passed over without a warning.
  SkillsRegistry() {
    write_skill(home_skills_ / "tools", "name: pdf-tools\ndescription: Read PDFs\n");
    write_skill(home_skills_ / "shared", "name: shared\ndescription: global version\n");
    write_skill(home_skills_ / "bad-name", "name: Pdf\ndescription: x\n");
    write_file(home_skills_ / "notes.txt", "not a skill folder");
    fs::create_directories(home_skills_ / "empty");
    write_skill(work_skills_ / "shared", "name: shared\ndescription: local version\nallowed_tools: bash\n");
    write_skill(work_skills_ / "bad-desc", "name: bad-desc\ndescription: ''\n");
  }

  // The two temporary folders come before the paths, since members are initialised in declaration
  // order and the paths are built from them.
  test::TempDir home_;
  test::TempDir work_;
  fs::path home_skills_ = home_ / ".agents" / "skills";
  fs::path work_skills_ = work_ / ".agents" / "skills";
};

TEST_F(SkillsRegistry, LoadsBothFoldersWorkingDirectoryLast) {
  EXPECT_EQ(get_default_skills_dirs(work_.path(), env_with_home(home_.path())),
            (std::vector<fs::path>{home_skills_, work_skills_}));
  // Without a home folder only the working directory's entry is left.
  EXPECT_EQ(get_default_skills_dirs(work_.path(), env_with_home(std::nullopt)), (std::vector<fs::path>{work_skills_}));

  auto [registry, warnings] = load_default_skills(work_.path(), env_with_home(home_.path()));
  // Four folders hold a SKILL.md that is valid, but two of them share one name, so three
  // registrations leave two names.
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"pdf-tools", "shared"}));
  // Warnings follow load order: the home folder's failure, then the working directory's.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "⚠ Skill load failed: " + (home_skills_ / "bad-name").string() +
                    " — Invalid skill name 'Pdf': character 'P' at position 0 is not allowed - use lowercase letters, "
                    "numbers, or hyphens only",
                "⚠ Skill load failed: " + (work_skills_ / "bad-desc").string() +
                    " — Invalid description: description cannot be empty",
            }));

  // ASSERT stops the test here on a null result, which the next check would dereference.
  ASSERT_NE(registry.find("pdf-tools"), nullptr);
  EXPECT_EQ(registry.find("pdf-tools")->dir, home_skills_ / "tools");  // registered by its front-matter name
  // The working directory is loaded later, so its "shared" replaces the one from home.
  EXPECT_EQ(registry.find("shared")->description, "local version");

  // A default filter lets every skill through. The allowed tools line appears under "shared" only,
  // as pdf-tools sets no such key.
  const std::string section = registry.to_system_prompt_section_filtered(config::NameFilter{});
  EXPECT_EQ(section, std::string(kSkillsSectionHead) + "- pdf-tools: `" +
                         (home_skills_ / "tools" / "SKILL.md").string() + "` - Read PDFs\n" + "- shared: `" +
                         (work_skills_ / "shared" / "SKILL.md").string() + "` - local version\n" +
                         "  - Allowed tools: `bash`\n");
}

TEST_F(SkillsRegistry, SectionHeadIsTheFixedBlock) {
  // The size counts bytes, so any edit to the block, even of one space, has to be matched here.
  EXPECT_EQ(kSkillsSectionHead.size(), 1295u);
  EXPECT_EQ(std::count(kSkillsSectionHead.begin(), kSkillsSectionHead.end(), '\n'), 23);
  EXPECT_TRUE(kSkillsSectionHead.starts_with("\n# Skills\nYou can use skills.\n\n"));
  EXPECT_TRUE(kSkillsSectionHead.ends_with("\n\n# Available skills\n"));
}

TEST_F(SkillsRegistry, FilterPicksTheListedSkills) {
  auto [registry, warnings] = load_default_skills(work_.path(), env_with_home(home_.path()));
  EXPECT_EQ(registry.to_system_prompt_section_filtered(only({"pdf-tools"})),
            std::string(kSkillsSectionHead) + "- pdf-tools: `" + (home_skills_ / "tools" / "SKILL.md").string() +
                "` - Read PDFs\n");
  // With no skill left to list, the result is an empty string and not the head alone. A disabled
  // filter and an empty registry end the same way.
  EXPECT_EQ(registry.to_system_prompt_section_filtered(only({"nothing-here"})), "");
  EXPECT_EQ(registry.to_system_prompt_section_filtered(config::NameFilter{false, {}, {}}), "");
  EXPECT_EQ(SkillRegistry().to_system_prompt_section_filtered(config::NameFilter{}), "");
}

TEST_F(SkillsRegistry, HomeAsWorkingDirectoryReadsTheFolderTwice) {
  // Both default folders are now the same path, so its skills register twice under the same names
  // and its one broken skill warns twice.
  auto [registry, warnings] = load_default_skills(home_.path(), env_with_home(home_.path()));
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"pdf-tools", "shared"}));
  EXPECT_EQ(registry.find("shared")->description, "global version");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], warnings[1]);
}

TEST_F(SkillsRegistry, FoldersThatAreNotThereOrNotFolders) {
  test::TempDir other;
  // Here the skills path exists but is a plain file, which counts as no skills and gives no
  // warning.
  write_file(other / ".agents" / "skills", "a plain file");
  auto [registry, warnings] = load_default_skills(other.path(), env_with_home(std::nullopt));
  EXPECT_TRUE(registry.empty());
  EXPECT_TRUE(warnings.empty());

  // Now the working directory has a skills folder with nothing in it, while HOME points at a path
  // that was never created.
  fs::create_directories(other / "no-skills" / ".agents" / "skills");
  auto [empty, none] = load_default_skills(other / "no-skills", env_with_home(other / "nowhere"));
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(none.empty());
}

TEST_F(SkillsRegistry, OversizedSkillFileIsAWarning) {
  test::TempDir dir;
  // The front matter is valid, so size is the only ground for refusal. The limit is 1048576 bytes,
  // and ten more give the 1048586 in the message.
  std::string big = "---\nname: big\ndescription: d\n---\n";
  big.resize(kMaxSkillFileBytes + 10, 'x');
  write_file(dir / "big" / "SKILL.md", big);
  SkillRegistry registry;
  std::vector<std::string> warnings;
  registry.load_from_directory(dir.path(), warnings);
  EXPECT_TRUE(registry.empty());
  EXPECT_EQ(warnings, (std::vector<std::string>{"⚠ Skill load failed: " + (dir / "big").string() + " — " +
                                                (dir / "big" / "SKILL.md").string() +
                                                " is 1048586 bytes, over the 1 MiB limit for skill files"}));
}

TEST_F(SkillsRegistry, UnreadableFolderIsAWarning) {
  // Root is not held back by permission bits, so the folder would load and the warning would never
  // come.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::permissions(work_skills_, fs::perms::none);
  SkillRegistry registry;
  std::vector<std::string> warnings;
  registry.load_from_directory(work_skills_, warnings);
  // Access is restored before the checks, so the folder is usable again whatever they find.
  fs::permissions(work_skills_, fs::perms::owner_all);
  EXPECT_TRUE(registry.empty());
  EXPECT_EQ(warnings, (std::vector<std::string>{"⚠ Skill directory unreadable: " + work_skills_.string() +
                                                " — Permission denied"}));
}

}  // namespace
}  // namespace corvane::skills
