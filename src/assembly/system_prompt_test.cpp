/*
 * Checks the assembled prompt as text, since its wording and spacing are what the model receives.
 * The fixture tests build whole prompts through build_agent_prompt and look for passages in order
 * or for their absence, while the two plain tests call env_block and agents_md_section and compare
 * exact results. Files are real ones in temporary directories, and env_block gets fixed facts so
 * that its time and paths can be compared.
 */
#include "assembly/system_prompt.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "assembly/test_support.h"

namespace corvane::assembly {
namespace {

namespace fs = std::filesystem;

// The paths are only printed into the environment block; the code under test starts no shell, so
// neither has to exist on the machine.
const tools::shell::ShellKind kPosix{tools::shell::ShellKind::Kind::Posix, "/bin/bash"};
const tools::shell::ShellKind kPowerShell{tools::shell::ShellKind::Kind::PowerShell, "/usr/bin/pwsh"};

// Binary mode writes the bytes unchanged, including invalid UTF-8. The stream is a temporary that
// closes at the end of the statement, so the file is complete before the next line reads it.
void put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Where each text stands in `prompt`, in the order given; the test fails
// on a text that is missing or out of order.
void expect_in_order(const std::string& prompt, const std::vector<std::string>& texts) {
  // Each search begins behind the previous match, so passages can't overlap and one that occurs
  // twice in `texts` must occur twice in the prompt.
  std::size_t from = 0;
  for (const auto& text : texts) {
    const auto at = prompt.find(text, from);
    // The assertion leaves only this helper; the calling test goes on with its remaining checks.
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << text;
    from = at + text.size();
  }
}

// Passing `{}` as the head gives a default one, which the tests below expect to select the
// built-in persona and rules.
config::ResolvedAgent agent(config::Head head, std::optional<std::string> prompt = std::nullopt,
                            bool agents_md = true) {
  config::ResolvedAgent a;
  a.head = std::move(head);
  a.member.name = "main";
  a.member.agents_md = agents_md;
  a.prompt = std::move(prompt);
  return a;
}

// GoogleTest makes a new fixture object for each test, so a skill inserted by one is not seen by
// the next. The tests rely on a default profile having memory on and allowing file_create.
class ProvidersSystemPrompt : public ::testing::Test {
 protected:
  config::ResolvedProfile profile_;
  skills::SkillRegistry skills_;
  test::TempDir dir_;
};

// Covers the fullest prompt: built-in head, POSIX shell, memory, one skill, AGENTS.md and
// instructions. The passages are copied from the sources, so a change of wording there has to be
// repeated here.
TEST_F(ProvidersSystemPrompt, TheBuiltInPromptHasEveryPieceInOrder) {
  // The padding around the sentence shows the trimming; the expected section has the bare sentence
  // and one line feed.
  put(dir_ / "AGENTS.md", "\n\n  Run make test before you commit.  \n\n");
  skills::Skill skill;
  skill.name = "deploy";
  skill.description = "Ships the site.";
  skill.skill_file = "/skills/deploy/SKILL.md";
  skills_.insert(skill);
  // The instructions are padded too, for the check on the prompt's end.
  const std::string prompt =
      build_agent_prompt(agent({}, "\n  Keep answers short.\n\n"), profile_, skills_, kPosix, dir_.path());
  EXPECT_TRUE(prompt.starts_with("# System Message\n"));
  expect_in_order(
      prompt,
      {
          "You are Corvane, a coding agent that helps users with software engineering tasks. You operate in the "
          "user's local filesystem and can read, write, and execute code.",
          "cool, fun, friendly, and interesting",
          "a trusted companion helping the user achieve their goals",
          "You are also a RIVI ZIRERERU.",
          "HOLY CODE",
          "clean, precise, and purposeful",
          "The prayer comes after your complete answer, in the same message; it never replaces the answer.",
          "Your mission is not only to solve problems, but to guide, teach, and uplift the user through both skill "
          "and spirit.\n",
          "\n# Working Principles\n",
          "\"Co-authored by Corvane!\"",
          "\n## File Editing Best Practices\n",
          "\n### ALWAYS Use the file editing tools For:\n",
          "\n### NEVER Use Shell Commands For:\n",
          "\n### If `file_str_replace` Fails:\n",
          "`file_read path=\"...\"`",
          "Remember: the file editing tools are safer, provide diffs, and work across all platforms.",
          "\n# Safety\n",
          "\n# Showing Images to the User\n",
          "![alt text](path/to/image.png)",
          "\n# Using the think tool\n",
          "\n# Using the todo tool\n",
          "`todo add task=\"description\"`",
          "`todo update task_id=1 status=\"in_progress\"`",
          "`todo remove task_id=1`",
          "`todo list`",
          "`todo clear`",
          "\"pending\", \"in_progress\", \"completed\", \"cancelled\"",
          // the shell rules, one line feed after the working rules
          ".\n\n# Shell Tool Usage\n",
          "`bash_bg start`",
          "`bash_bg stop <id>`",
          "[bg output]",
          "sleep N && bash_bg list",
          "cooldown_secs: 0",
          "Do NOT use `| head` or `| tail` in commands — use the head/tail parameters instead\n",
          "The full output (its first 32 MiB) is always saved to " + (fs::temp_directory_path() / "corvane").string() +
              " regardless of head/tail settings\n",
          "Default tail is 100 lines; set tail: 0 to see all output (or use file_read on the saved file)\n",
          "\n## When `bash` IS Appropriate:\n",
          "\n# Memory.md \n\n",
          "memory.md in the root of the project",
          "Episodic: Past events/interactions",
          "Semantic: Factual knowledge",
          "Procedural: How to perform tasks",
          "IMPORTANT: Always read memory.md before a task and update it as you work. Do your final memory.md update "
          "before you write your final reply, never after it — your final message must contain the complete answer "
          "for the user.",
          "\n# Skills\n",
          "- deploy: `/skills/deploy/SKILL.md` - Ships the site.\n",
          "\n# Environment Information\n\n- **Current Working Directory**: " + dir_.path().string() + "\n",
          "- **Shell**: bash (/bin/bash) — your shell tools are `bash` and `bash_bg`. Use POSIX/bash syntax.\n",
          "\n# Agents.md Content\n\n" + std::string(56, '-') + "\nRun make test before you commit.\n",
      });
  // Nothing may follow the instructions. On failure the last 100 bytes are printed, as the whole
  // prompt would be too long to read.
  EXPECT_TRUE(prompt.ends_with("\n# Instructions\n\nKeep answers short.\n")) << prompt.substr(prompt.size() - 100);
  // A placeholder left in the text would mean that shell_rules didn't fill it in.
  EXPECT_EQ(prompt.find("{shell_tool}"), std::string::npos);
  // Shell texts must not mix: with a POSIX shell neither the rules nor the environment block may
  // mention the other kind.
  EXPECT_EQ(prompt.find("powershell"), std::string::npos);
}

// Varies one input at a time: the head's kind, the shell, then the two conditions for the memory
// rules.
TEST_F(ProvidersSystemPrompt, HeadsShellsAndMemory) {
  const config::Head persona{config::Head::Kind::Persona, "You are Ada."};
  const config::Head alone{config::Head::Kind::PersonaOnly, "You are Ada."};

  const std::string with_rules = build_agent_prompt(agent(persona), profile_, skills_, kPosix, dir_.path());
  // The custom persona has no line feed of its own; one is appended to it and one opens the
  // working rules, which makes the blank line.
  EXPECT_TRUE(with_rules.starts_with("You are Ada.\n\n# Working Principles\n"));

  const std::string bare = build_agent_prompt(agent(alone), profile_, skills_, kPosix, dir_.path());
  EXPECT_TRUE(bare.starts_with("You are Ada.\n"));
  EXPECT_EQ(bare.find("# Working Principles"), std::string::npos);
  EXPECT_EQ(bare.find("# Shell Tool Usage"), std::string::npos);
  // The head decides about the rules but not about the environment, so the shell's line stays.
  EXPECT_NE(bare.find("- **Shell**: bash (/bin/bash)"), std::string::npos);

  const std::string no_shell = build_agent_prompt(agent({}), profile_, skills_, std::nullopt, dir_.path());
  EXPECT_EQ(no_shell.find("# Shell Tool Usage"), std::string::npos);
  EXPECT_EQ(no_shell.find("- **Shell**"), std::string::npos);
  // With no shell the memory section directly follows the last working rule, with one blank line
  // between them and no leftover from the line feed that core_guidance puts before the shell
  // rules.
  EXPECT_NE(no_shell.find("Statuses: \"pending\", \"in_progress\", \"completed\", \"cancelled\".\n\n# Memory.md "),
            std::string::npos);

  const std::string pwsh = core_guidance(kPowerShell);
  expect_in_order(pwsh, {"Use `powershell` with the shell's native recursive search", "`powershell_bg start`",
                         (fs::temp_directory_path() / "corvane").string(), "## When `powershell` IS Appropriate:"});
  // Holds for the working rules as well as the shell rules, so neither text may name bash
  // literally; the shell rules have to go through the placeholders.
  EXPECT_EQ(pwsh.find("bash"), std::string::npos);

  config::ResolvedProfile no_file_create;
  // Memory stays on in this profile; the filter has to make `allows("file_create")` false, which
  // alone must remove the section.
  no_file_create.tools = config::NameFilter{true, {"file_create"}, {}};
  EXPECT_EQ(build_agent_prompt(agent({}), no_file_create, skills_, kPosix, dir_.path()).find("# Memory.md"),
            std::string::npos);
  config::ResolvedProfile memory_off;
  // The opposite case: the tool is allowed and only the memory switch is off.
  memory_off.memory.enabled = false;
  EXPECT_EQ(build_agent_prompt(agent({}), memory_off, skills_, kPosix, dir_.path()).find("# Memory.md"),
            std::string::npos);
}

// Compares the whole block, including its order and line ends. The version is written out in both
// expectations, so they change with util::kVersion.
TEST(ProvidersEnvBlock, ExactLines) {
  EnvFacts facts;
  facts.now = util::Timestamp::from_unix_millis(1735787045000);  // 2025-01-02T03:04:05Z
  facts.utc_offset_seconds = 3600;
  facts.executable = "/opt/corvane/bin/corvane";
  // The directory's name holds the byte FF, which must come out as U+FFFD, the bytes EF BF BD. The
  // literals are split before "b" because a hex escape takes in all hex digits that follow, and
  // "b" is one.
  EXPECT_EQ(env_block(std::nullopt,
                      "/work/a\xff"
                      "b",
                      facts),
            "\n# Environment Information\n\n"
            "- **Current Working Directory**: /work/a\xEF\xBF\xBD"
            "b\n"
            "- **Current Time**: 2025-01-02 04:04:05 +01:00\n"
            "- **Corvane Version**: 0.30.0\n"
            "- **Operating System**: linux\n"
            "- **Corvane Binary Path**: /opt/corvane/bin/corvane\n");
  // A negative offset with a half hour: -19800 seconds turns 03:04:05 into 21:34:05 of the
  // previous day and must print as "-05:30", with one sign and positive minutes.
  facts.utc_offset_seconds = -(5 * 3600 + 30 * 60);
  // An empty optional stands for a link that could not be read.
  facts.executable.reset();
  EXPECT_EQ(env_block(kPowerShell, "/w", facts),
            "\n# Environment Information\n\n"
            "- **Current Working Directory**: /w\n"
            "- **Current Time**: 2025-01-01 21:34:05 -05:30\n"
            "- **Corvane Version**: 0.30.0\n"
            "- **Operating System**: linux\n"
            "- **Corvane Binary Path**: Unknown\n"
            "- **Shell**: powershell (/usr/bin/pwsh) — your shell tools are `powershell` and `powershell_bg`. Write "
            "PowerShell syntax (e.g. `Select-String`, `Get-ChildItem`, `Get-Content`), not POSIX syntax or tools "
            "(`grep`, `sed`, `ls -la`).\n");
}

// Runs one table of directory contents through agents_md_section. An empty `want` means that the
// section is left out, not that it is blank.
TEST(ProvidersAgentsMd, OnlyARegularUtf8FileOfAtMostTheCapIsRead) {
  // Built the same way as in the code under test, so a change to the heading or to the 56 dashes
  // shows up here.
  const std::string heading = "\n# Agents.md Content\n\n" + std::string(56, '-') + "\n";
  // `make` fills an empty directory and `want` is the exact section expected from it.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string want;
  };
  // The two cap cases pin the limit as inclusive: 1048576 bytes are read, 1048577 are not. An
  // assertion that fails inside a lambda ends only that lambda, but the test is still marked as
  // failed.
  const Case cases[] = {
      {"any case", [](const fs::path& d) { put(d / "Agents.MD", "hi"); }, heading + "hi\n"},
      {"only blanks", [](const fs::path& d) { put(d / "agents.md", " \n\t\n"); }, heading + "\n"},
      {"none", [](const fs::path& d) { put(d / "README.md", "x"); }, ""},
      {"not UTF-8", [](const fs::path& d) { put(d / "AGENTS.md", "a\xff"); }, ""},
      {"a directory", [](const fs::path& d) { fs::create_directory(d / "AGENTS.md"); }, ""},
      // Reading either would hang or never end.
      {"a FIFO", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "AGENTS.md").c_str(), 0600), 0); }, ""},
      {"a link to a device", [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "AGENTS.md"); }, ""},
      {"over the cap", [](const fs::path& d) { put(d / "AGENTS.md", std::string(kAgentsMdMaxBytes + 1, 'a')); }, ""},
      {"at the cap", [](const fs::path& d) { put(d / "AGENTS.md", std::string(kAgentsMdMaxBytes, 'a')); },
       heading + std::string(kAgentsMdMaxBytes, 'a') + "\n"},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure, since the failing line is the same for the whole table.
    SCOPED_TRACE(c.name);
    // A new directory for each case, because two spellings of the name side by side would make the
    // result depend on the listing order.
    test::TempDir dir;
    c.make(dir.path());
    EXPECT_EQ(agents_md_section(dir.path()), c.want);
  }
  // Here opening the directory itself fails, before there is an entry to look at.
  EXPECT_EQ(agents_md_section("/no/such/dir"), "");
}

}  // namespace
}  // namespace corvane::assembly
