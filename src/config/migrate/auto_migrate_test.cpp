/*
 * Runs the migration on real files in a temporary folder and checks the returned outcome together
 * with the bytes, modes and names left on disk. A test lays down old files with put(), calls the
 * fixture's run(), which goes through auto_migrate with both folders, and reads the result back.
 * Where nothing may change, a snapshot from files() is taken before the run and compared
 * afterwards, so a leftover backup or temporary file fails the test as well. Error and notice
 * texts are compared closely because they are what the user sees.
 */
#include "config/migrate/auto_migrate.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/load/config.h"
#include "testing/config_texts.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "util/version.h"

namespace corvane::config::migrate {
namespace {

namespace fs = std::filesystem;

// Chosen so that one conversion meets several cases: a provider without a model, a profile called
// `default` that clashes with the generated one, and profiles that are not in alphabetical order.
const std::string kOldGlobal = "provider:\n"
                               "  type: openrouter\n"
                               "  config: {api_key: sk-old}\n"
                               "persona: Be brief.\n"
                               "pipelines:\n"
                               "  - name: review\n"
                               "    agents: {checker: {prompt: Check.}}\n"
                               "profiles:\n"
                               "  zeta: {system_prompt: Zeta.}\n"
                               "  alpha: {memory: {enabled: true}}\n"
                               "  default: {agents_md: false}\n"
                               "web: {bind: '127.0.0.1:7823'}\n";
// The alias `default` is the one the converted global file gives its only model, so the two texts
// belong together.
const std::string kOldRepo = "default_model: default\nsystem_prompt: Repo prompt.\n";

void put(const fs::path& path, std::string_view bytes) { test::write_file(path, bytes); }
std::string slurp(const fs::path& path) { return test::read_file(path); }

// lstat looks at a link itself instead of its target. The mask drops the file type and keeps the
// permission bits; a missing file gives 0, which can't pass a check for 0600.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The paths are only computed here; no file exists until a test puts it. The tests count on put()
// to create missing parent folders.
class AutoMigrate : public testing::Test {
 protected:
  fs::path global() const { return dir_ / "config" / "config.yaml"; }
  fs::path token() const { return dir_ / "config" / "web-token"; }
  fs::path repo() const { return dir_ / "work" / ".corvane" / "config.yaml"; }
  fs::path config_dir() const { return dir_ / "config"; }
  fs::path work() const { return dir_ / "work"; }

  // A working directory is passed each time, so a repository file takes part as soon as a global
  // file exists. Tests of the global file alone simply leave the repository file out.
  auto run() { return auto_migrate(config_dir(), work()); }

  // Every file under the test folder with its bytes.
  std::map<std::string, std::string> files() const {
    // Keyed by relative path and sorted, so two snapshots compare equal whatever order the
    // directory is walked in. Modes and empty folders are not part of a snapshot.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (e.is_regular_file()) out[fs::relative(e.path(), dir_.path()).string()] = slurp(e.path());
    }
    return out;
  }

  // gtest builds a new fixture object for each test, so no files carry over from one test to the
  // next.
  test::TempDir dir_;
};

// The full successful path: both files and the token file are migrated in one run, the result is
// loaded, and a second run finds nothing to do.
TEST_F(AutoMigrate, GlobalTokenAndRepositoryFileOnce) {
  put(global(), kOldGlobal);
  // The surrounding blanks matter: the new config must hold the trimmed `tok-123`, while the
  // retired file must keep these bytes unchanged.
  put(token(), "  tok-123 \n");
  put(repo(), kOldRepo);
  // Starting at 0644 gives the later 0600 check its meaning, since a plain rename would carry the
  // wider mode over.
  fs::permissions(token(), fs::perms(0644));

  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  ASSERT_TRUE(outcome->global && outcome->repo);
  EXPECT_FALSE(outcome->global->existed);
  // Compared in order: the notes of the conversion come first, and the one about the token file is
  // added after them.
  EXPECT_EQ(outcome->global->notes,
            (std::vector<std::string>{
                "provider.config.model was not set; used the 0.23 default 'anthropic/claude-3.7-sonnet'.",
                "profile 'default' was renamed to 'default-2' (name collision).",
                "web-token file moved into general.web.token; renamed " + config_dir().string() +
                    "/web-token → web-token.bak."}));

  // The global file: header, then the new layout, the token in it.
  const std::string text = slurp(global());
  const std::string head = std::string("# Migrated from the pre-0.24 layout by Corvane ") + util::kVersion +
                           ".\n# The previous file is kept as config.yaml.pre-0.24 — restore it to go back to Corvane "
                           "0.23.\n# - provider.config.model was not set; used the 0.23 default "
                           "'anthropic/claude-3.7-sonnet'.\n";
  EXPECT_TRUE(text.starts_with(head)) << text;
  EXPECT_NE(text.find("token: tok-123"), std::string::npos) << text;
  // The generated `default` leads, then the old profiles by their old names: alpha, default (now
  // default-2), zeta. The newline and two blanks pin the search to the profile level, and the
  // colon keeps `default` from matching `default-2`.
  const auto order = {text.find("\n  default:"), text.find("\n  alpha:"), text.find("\n  default-2:"),
                      text.find("\n  zeta:")};
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && *order.begin() != std::string::npos) << text;

  // The old bytes kept twice, the copy owner-only; the token file retired.
  EXPECT_EQ(slurp(global().string() + ".pre-0.24"), kOldGlobal);
  // The old text contains the api_key, so its copy must be readable by the owner alone.
  EXPECT_EQ(mode_of(global().string() + ".pre-0.24"), 0600u);
  EXPECT_EQ(slurp(global().string() + ".bak"), kOldGlobal);
  EXPECT_FALSE(fs::exists(token()));
  EXPECT_EQ(slurp(token().string() + ".bak"), "  tok-123 \n");
  EXPECT_EQ(mode_of(token().string() + ".bak"), 0600u);

  // The repository file: a copy of the first global profile with its settings.
  EXPECT_EQ(outcome->repo->path, repo());
  const std::string repo_text = slurp(repo());
  EXPECT_TRUE(repo_text.starts_with("# Migrated from the pre-0.24 layout")) << repo_text;
  EXPECT_NE(repo_text.find("persona: Repo prompt."), std::string::npos) << repo_text;
  EXPECT_EQ(slurp(repo().string() + ".pre-0.24"), kOldRepo);
  EXPECT_EQ(mode_of(repo().string() + ".pre-0.24"), 0600u);
  EXPECT_EQ(slurp(repo().string() + ".bak"), kOldRepo);

  const auto lines = outcome->notices();
  ASSERT_FALSE(lines.empty());
  // The line on the global file opens the notices, ahead of whatever concerns the repository.
  EXPECT_EQ(lines.front(), "ℹ Migrated " + global().string() + " to the 0.24 layout. The previous file is kept as " +
                               global().string() + ".pre-0.24 — restore it to go back to Corvane 0.23.");

  // The ordinary loader has to accept both written files and find the token and the model alias in
  // them; matching text alone would not show that.
  auto loaded = Config::load_from(config_dir(), work(), false, {});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->general.web.token, std::optional<std::string>("tok-123"));
  EXPECT_EQ(loaded->catalog.entries().front().name(), "default");

  // A migrated file is not migrated again.
  const auto before = files();
  // A second run must leave every file byte for byte as it was, including the backups, which still
  // hold the old layout.
  auto again = run();
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_FALSE(again->global || again->repo);
  EXPECT_EQ(files(), before);
}

TEST_F(AutoMigrate, AResultThatDoesNotLoadChangesNothing) {
  // migrate() copies a `providers` value that is neither null nor an empty list as it stands, so 5
  // gets through the conversion and is refused only when the result is validated.
  put(global(), "providers: 5\npersona: x\n");
  put(token(), "tok");
  put(repo(), kOldRepo);
  const auto before = files();
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().repo);
  EXPECT_TRUE(outcome.error().to_string().starts_with("could not migrate " + global().string() +
                                                      " to the 0.24 layout: the migrated file does not validate: "))
      << outcome.error().to_string();
  // The token file is still in its place and the repository file is untouched: a global failure
  // ends the run before either is handled.
  EXPECT_EQ(files(), before);
}

TEST_F(AutoMigrate, AConversionErrorChangesNothing) {
  // Only openrouter has a model to fall back on, so this fails inside the conversion, earlier than
  // the validation in the test above.
  put(global(), "provider: {type: ollama}\n");
  const auto before = files();
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "could not migrate " + global().string() +
                                             " to the 0.24 layout: provider.config.model is required for type ollama");
  EXPECT_EQ(files(), before);
}

TEST_F(AutoMigrate, AnExistingCopyIsKeptAndNamed) {
  put(global(), kOldGlobal);
  put(global().string() + ".pre-0.24", "older");
  auto outcome = run();
  ASSERT_TRUE(outcome && outcome->global);
  // `existed` tells that an earlier copy was in the way. The notice and the header must then point
  // to the .bak file, because the .pre-0.24 one holds other bytes ("older").
  EXPECT_TRUE(outcome->global->existed);
  EXPECT_EQ(slurp(global().string() + ".pre-0.24"), "older");
  EXPECT_EQ(slurp(global().string() + ".bak"), kOldGlobal);
  const std::string text = slurp(global());
  EXPECT_NE(text.find("\n# config.yaml.pre-0.24 already existed and was kept; the replaced file is config.yaml.bak.\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(outcome->notices().front(), "ℹ Migrated " + global().string() + " to the 0.24 layout. " +
                                            global().string() +
                                            ".pre-0.24 already existed and was kept; the replaced "
                                            "file is " +
                                            global().string() + ".bak.");
  // A link in the copy's place counts as a copy and is never written through.
  put(repo(), kOldRepo);
  put(dir_ / "elsewhere", "mine");
  fs::create_symlink(dir_ / "elsewhere", repo().string() + ".pre-0.24");
  // The global file is current after the first run, so this one migrates the repository file
  // alone.
  auto repo_run = run();
  ASSERT_TRUE(repo_run && repo_run->repo) << repo_run.error().to_string();
  EXPECT_TRUE(repo_run->repo->existed);
  EXPECT_EQ(slurp(dir_ / "elsewhere"), "mine");
}

TEST_F(AutoMigrate, TheRepositoryNeedsAValidGlobalFile) {
  put(repo(), kOldRepo);
  // No global file: the repository is not even looked at.
  auto outcome = run();
  // Without a global file auto_migrate succeeds with nothing done, whereas auto_migrate_repo
  // called directly reports the missing file as an error.
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->global || outcome->repo);
  auto direct = auto_migrate_repo(config_dir(), work());
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().to_string(),
            "could not migrate " + repo().string() +
                " to the 0.24 layout: the global config must be valid first: " + global().string() + " does not exist");

  // Current in layout but not loadable: `x` is no number. The global file needs no migration, yet
  // the repository file can't be converted against it.
  put(global(), test::kOneProfileConfig + "general: {agent_max_turns: x}\n");
  const auto before = files();
  auto invalid = run();
  ASSERT_FALSE(invalid);
  // The flag names the file that was not migrated, the repository's, even though the cause lies in
  // the global file.
  EXPECT_TRUE(invalid.error().repo);
  EXPECT_EQ(invalid.error().to_string(),
            "could not migrate " + repo().string() +
                " to the 0.24 layout: the global config must be valid first: general.agent_max_turns: invalid type: "
                "string \"x\", expected u64");
  EXPECT_EQ(files(), before);
}

TEST_F(AutoMigrate, ARepositoryFailureKeepsTheGlobalOutcome) {
  put(global(), kOldGlobal);
  put(repo(), "pipelines: {a: 1}\n");
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().repo);
  EXPECT_EQ(outcome.error().to_string(),
            "could not migrate " + repo().string() + " to the 0.24 layout: `pipelines` is not a list");
  // The global file has already been rewritten at this point, so the error has to carry its
  // outcome or the user would never hear of it.
  ASSERT_TRUE(outcome.error().global);
  EXPECT_EQ(outcome.error().global->path, global());
  EXPECT_EQ(slurp(repo()), "pipelines: {a: 1}\n");
  // The next start finds the global file current and tries only the repository again.
  const std::string migrated = slurp(global());
  auto again = run();
  ASSERT_FALSE(again);
  // Nothing global was migrated in this second run, so the error has no global outcome to carry.
  EXPECT_FALSE(again.error().global);
  EXPECT_EQ(slurp(global()), migrated);
}

TEST_F(AutoMigrate, NothingIsWrittenThroughALinkedRepositoryFolder) {
  put(global(), test::kOneProfileConfig);
  struct Case {
    fs::path target;  // where .corvane leads
    std::string_view why;
  };
  // One link stays inside the repository and one leaves it. Both are refused, each with its own
  // reason.
  const Case cases[] = {{work() / "real", "is a symbolic link; it is not written through"},
                        {dir_ / "outside", "a symbolic link that resolves outside the repository"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // remove_all deletes a link without following it, so the folder behind the link of the
    // previous round is not emptied through it.
    fs::remove_all(work());
    put(c.target / "config.yaml", kOldRepo);
    fs::create_directories(work());
    fs::create_directory_symlink(c.target, work() / ".corvane");
    auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().repo);
    EXPECT_NE(outcome.error().to_string().find(c.why), std::string::npos) << outcome.error().to_string();
    // Exactly one entry means that no copy, .bak or temporary file was created behind the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(c.target), fs::directory_iterator()), 1);
    EXPECT_EQ(slurp(c.target / "config.yaml"), kOldRepo);
  }
}

TEST_F(AutoMigrate, CurrentAndUnreadableFilesAreLeftToLoading) {
  // A current file, broken YAML, bytes that are not UTF-8, and two documents in one file. For each
  // the run succeeds without touching anything, so the error is left for loading to report.
  const std::string texts[] = {test::kOneProfileConfig, "not: [yaml", "\xff\xfe", "provider: {type: x}\n---\nb: 1"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    put(global(), text);
    const auto before = files();
    auto outcome = run();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->global);
    EXPECT_EQ(files(), before);
  }
  // A folder in the file's place can't be read at all, and that is an error of the migration
  // itself.
  fs::remove(global());
  fs::create_directories(global());
  auto unreadable = run();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().to_string(), "could not migrate " + global().string() +
                                                " to the 0.24 layout: cannot read it: Is a directory (os error 21)");
}

TEST_F(AutoMigrate, TheTokenFileMovesOnlyIntoAFreeToken) {
  struct Case {
    std::string_view name, old, token;
    bool moved;
    std::string_view want;  // a line of the new text
  };
  const Case cases[] = {
      {"blank token file", "persona: p\n", " \n\t", false, ""},
      {"token already set", "web: {token: mine}\n", "other", false, "token: mine"},
      {"null token replaced in place", "web: {token: ~, bind: '127.0.0.1:1'}\n", "tok", true,
       "general:\n  web:\n    token: tok\n    bind: 127.0.0.1:1\n"},
      {"web first in general", "context: {threshold: 0.5}\n", "tok", true,
       "general:\n  web:\n    token: tok\n  context:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The .bak file of the previous case would spoil the existence checks below, so each case
    // starts with an empty folder.
    fs::remove_all(config_dir());
    put(global(), std::string(c.old));
    put(token(), c.token);
    auto outcome = run();
    ASSERT_TRUE(outcome && outcome->global) << (outcome ? "" : outcome.error().to_string());
    EXPECT_EQ(fs::exists(token()), !c.moved);
    EXPECT_EQ(fs::exists(token().string() + ".bak"), c.moved);
    // back() is valid because none of the cases configures a provider, which leaves at least that
    // note; the token note, when there is one, is the last.
    EXPECT_EQ(outcome->global->notes.back().starts_with("web-token file moved"), c.moved);
    EXPECT_NE(slurp(global()).find(c.want), std::string::npos) << slurp(global());
  }
}

}  // namespace
}  // namespace corvane::config::migrate
