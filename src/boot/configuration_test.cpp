/*
 * Runs configure against real files in a temporary directory, with a fake migrator and a recorder
 * for the lines said. Each test writes the global or repository file, may set the migrator's
 * result, calls run() and looks at the variant or the Stop. The loading itself is real, so the
 * error texts come from the actual parser and checks.
 */
#include "boot/configuration.h"

#include <gtest/gtest.h>

#include <fstream>

#include "boot/messages.h"
#include "testing/config_texts.h"
#include "testing/temp_dir.h"
#include "util/text.h"

namespace corvane::boot {
namespace {

namespace fs = std::filesystem;

const std::string kLocal = test::kOneProfileConfig;

// The only profile is remote, so the catalog's home is not local.
const std::string kOnlyRemote = "profiles:\n"
                                "  lab:\n"
                                "    remote: {url: \"https://10.0.0.5:7823\", token: abc, ca: system, profile: work}\n";

class ConfigureTest : public testing::Test {
 protected:
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  void global(std::string_view text) { write(paths_.global_file, text); }
  void repo(std::string_view text) { write(paths_.repo_file, text); }

  std::expected<Configured, Stop> run(const cli::Cli& cli = {}, bool windowed = false) {
    // Cleared so that said_ holds the lines of the latest run only; migrate_roots_ keeps growing
    // across runs.
    said_.clear();
    const Say say = [this](std::string_view line) { said_.emplace_back(line); };
    // The input holds references, so `say` is a named local that lives through the call. The
    // values follow the field order of ConfigureInput.
    return configure({paths_, cli, windowed, migrate_, dirs_, say});
  }

  // Web has no flag of its own here: it is the mode with both tui and stdio off.
  static cli::Cli with(cli::Mode mode, std::optional<std::string> profile = {}) {
    cli::Cli cli;
    cli.tui = mode == cli::Mode::Tui;
    cli.stdio = mode == cli::Mode::Stdio;
    cli.profile = std::move(profile);
    return cli;
  }

  // Must stay the first member: the paths and the HOME lookup below are built from it.
  test::TempDir dir_;
  StartPaths paths_ = StartPaths::of(dir_ / "work", dir_ / "config");
  util::DirEnv dirs_{[this](std::string_view name) -> std::optional<std::string> {
                       // HOME is the one variable that has a value, and it lies in the temporary
                       // directory, which keeps the user's own skills folder out of the tests.
                       if (name == "HOME") return (dir_ / "home").string();
                       return std::nullopt;
                     },
                     [] { return std::optional<fs::path>(); }};
  std::vector<std::optional<fs::path>> migrate_roots_;
  // By default a success with nothing migrated. The migrator reads this member when called, so a
  // test can replace it at any time before run().
  std::expected<config::AutoMigrateOutcome, config::AutoMigrateError> migrate_result_ = config::AutoMigrateOutcome{};
  Migrator migrate_ = [this](const fs::path& config_dir, const std::optional<fs::path>& root) {
    EXPECT_EQ(config_dir, paths_.config_dir);
    migrate_roots_.push_back(root);
    return migrate_result_;
  };
  std::vector<std::string> said_;
};

TEST_F(ConfigureTest, Loads) {
  global(kLocal);
  auto r = run();
  ASSERT_TRUE(r);
  const auto& loaded = std::get<Loaded>(*r);
  EXPECT_EQ(loaded.config.catalog.home()->name(), "work");
  EXPECT_TRUE(said_.empty());
  EXPECT_EQ(migrate_roots_, std::vector<std::optional<fs::path>>{paths_.cwd});
}

TEST_F(ConfigureTest, MissingFile) {
  // No file is written and the migrator reports success, so the failure comes from the load.
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().lines, config_not_found_banner(paths_.global_file));
  // Spelled out rather than compared with the constant, so a change of the wording shows up here.
  EXPECT_EQ(r.error().error, "No config file found. See instructions above.");
  // Web mode in a desktop session: the browser's first-run set-up instead.
  r = run({}, true);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<FirstRunLaunch>(*r));
}

TEST_F(ConfigureTest, MigrationNoticesAreSaidAndKept) {
  global(kLocal);
  config::Migrated global_file;
  global_file.path = paths_.global_file;
  global_file.notes = {"renamed `pipelines` to subagents"};
  // Only the global file was migrated; the repository side stays empty.
  migrate_result_ = config::AutoMigrateOutcome{global_file, std::nullopt};
  auto r = run();
  ASSERT_TRUE(r);
  const auto want = migrate_result_->notices();
  // One migrated file with one note gives two lines.
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(std::get<Loaded>(*r).notices, want);
  EXPECT_EQ(said_, want);
}

TEST_F(ConfigureTest, FailedMigration) {
  global(kLocal);
  const auto failure = [&](bool repo_file) {
    // The path and the repository flag change together, as the flag is what configure tests.
    return config::AutoMigrateError{repo_file ? paths_.repo_file : paths_.global_file,
                                    {config::AutoMigrateFailure::Read{"Permission denied (os error 13)"}},
                                    repo_file};
  };
  struct Case {
    bool repo_file, windowed, launches;
  };
  // Of the four combinations only one launches: the global file in a windowed session.
  for (const Case c :
       {Case{false, false, false}, Case{false, true, true}, Case{true, true, false}, Case{true, false, false}}) {
    SCOPED_TRACE(testing::Message() << "repo " << c.repo_file << " windowed " << c.windowed);
    migrate_result_ = std::unexpected(failure(c.repo_file));
    const std::string text = migrate_result_.error().to_string();
    auto r = run({}, c.windowed);
    if (c.launches) {
      ASSERT_TRUE(r);
      EXPECT_EQ(std::get<ProblemLaunch>(*r).text, text);
      EXPECT_EQ(said_, std::vector<std::string>{text});
    } else {
      ASSERT_FALSE(r);
      // No global migration is attached to this failure, so no notices come before the text and
      // the advice.
      EXPECT_EQ(r.error().lines, (std::vector<std::string>{text, std::string(kMigrationAdvice)}));
      EXPECT_FALSE(r.error().error);
    }
  }
}

TEST_F(ConfigureTest, ARepositoryFailureAfterTheGlobalMigrationShowsBoth) {
  global(kLocal);
  config::Migrated done;
  done.path = paths_.global_file;
  done.notes = {"moved a key"};
  migrate_result_ = std::unexpected(config::AutoMigrateError{
      paths_.repo_file, {config::AutoMigrateFailure::Migrate{"`pipelines` is not a list"}}, true, done});
  // Windowed on purpose: a repository failure must stop start-up even where the browser could be
  // opened.
  auto r = run({}, true);
  ASSERT_FALSE(r);
  // The order is part of the check: what was already rewritten, then the failure, then the advice.
  std::vector<std::string> want = done.notices();
  want.push_back(migrate_result_.error().to_string());
  want.emplace_back(kMigrationAdvice);
  EXPECT_EQ(r.error().lines, want);
}

TEST_F(ConfigureTest, LoadFailuresGiveTheirLines) {
  const std::string g = util::display_path(paths_.global_file);
  const std::string rp = util::display_path(paths_.repo_file);
  struct Case {
    std::string name, global, repo;  // repo empty: no repository file
    std::vector<std::string> want;
  };
  // The first case has a problem in each file: 101 is one above the limit of 100, and the alias
  // big is not declared. Each line carries its own file's path, the global one first.
  const std::vector<Case> cases = {
      {"invalid, both files",
       kLocal + "general:\n  uploads: {max_files: 101}\n",
       "profiles:\n  dev:\n    agents:\n      main: {model: big}\n",
       {g + ": general.uploads.max_files: must be 1..=100, got 101",
        rp + ": profiles.dev.agents.main.model: Unknown model alias big — declared: sonnet"}},
      {"legacy layout",
       "provider:\n  type: openai\n  model: gpt-4o\ndefault_model: gpt-4o\n",
       "",
       {g + ": " + std::string(kLegacyLayout)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the directory between cases, or the first case's repository file would still be
    // there for the second. paths_ holds plain paths and stays usable.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    global(c.global);
    if (!c.repo.empty()) repo(c.repo);
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().lines, c.want);
    EXPECT_FALSE(r.error().error);
  }
  // A folder where the file should be cannot be read.
  fs::remove_all(dir_.path());
  // Creates a directory named config.yaml. The run is windowed to show that an unreadable file
  // stops start-up there, while a missing one opens the browser.
  fs::create_directories(paths_.global_file);
  auto r = run({}, true);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().lines.size(), 1u);
  // Only the start is compared, because the reason after it comes from the failed read.
  EXPECT_TRUE(r.error().lines[0].starts_with("cannot read " + g + ": ")) << r.error().lines[0];
}

TEST_F(ConfigureTest, WarningsAreSaid) {
  std::string text = kLocal;
  // 15 is the length of the text searched for. If the shared configuration no longer contained it,
  // find would return npos and replace would throw.
  text.replace(text.find("{model: sonnet}"), 15, "{model: sonnet, skills: {only: [release-notes]}}");
  global(text);
  auto r = run();
  ASSERT_TRUE(r) << r.error().lines.front();
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_TRUE(said_[0].starts_with("warning: ⚠ ")) << said_[0];
}

TEST_F(ConfigureTest, OnlyRemoteProfilesOpenOnlyInTheWebMode) {
  global(kOnlyRemote);
  // The same file loads in the web mode, so the refusals below come from the mode and not from the
  // file.
  EXPECT_TRUE(run(with(cli::Mode::Web)));
  for (auto mode : {cli::Mode::Tui, cli::Mode::Stdio}) {
    auto r = run(with(mode));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().lines, std::vector<std::string>{std::string(kOnlyRemoteProfiles)});
  }
}

TEST_F(ConfigureTest, PinnedProfile) {
  global(kLocal);
  // The repository file is neither migrated nor read under a pin: its
  // problem does not count.
  repo("profiles: [not, a, map]\n");
  auto r = run(with(cli::Mode::Tui, "work"));
  ASSERT_TRUE(r) << r.error().lines.front();
  // The last recorded root is empty: the pin kept the working directory from the migrator.
  EXPECT_EQ(migrate_roots_.back(), std::nullopt);

  // The web mode is used to show that the name is checked there too, before any launch.
  r = run(with(cli::Mode::Web, "nope"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().lines, std::vector<std::string>{"--profile 'nope': unknown profile. Configured profiles: work"});
}

}  // namespace
}  // namespace corvane::boot
