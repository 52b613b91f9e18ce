/*
 * Puts real files, links, FIFOs and permission bits into a temporary folder, runs
 * Config::load_from on it and compares the outcome. The fixture holds the paths and turns a result
 * into one line of text, so most steps are a write followed by one string comparison; tests that
 * need the exact problems call load_from themselves. The steps of a test share one folder, so what
 * an earlier step left at a path has to be removed before something of another kind can take its
 * place.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/load/config.h"
#include "testing/temp_dir.h"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

// Ends with a line break, so text appended to it starts a line of its own. The repository files
// below use the alias sonnet, which is defined here.
constexpr std::string_view kValid =
    "providers:\n  - name: or\n    type: openrouter\n    models: [{name: claude, alias: sonnet}]\n"
    "profiles:\n  work:\n    agents:\n      main: {model: sonnet}\n";

class ConfigLoadTest : public testing::Test {
 protected:
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next load. Opening follows links, so a link still at path would have its target written
    // instead.
    std::ofstream(path, std::ios::binary) << text;
  }

  // "ok", or the kind of failure with the path relative to the test's
  // folder and, for Io, the reason.
  std::string load(bool skip_repo = false) {
    auto config = Config::load_from(config_dir_, cwd_, skip_repo, {});
    if (config) return "ok";
    // Works on the text of the path alone, so it also serves for files that are missing or cannot
    // be reached, and it does not resolve links.
    const auto rel = [&](const fs::path& p) { return p.lexically_relative(dir_.path()).native(); };
    return std::visit(
        [&](const auto& e) -> std::string {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, ConfigLoadError::NotFound>) return "not found " + rel(e.path);
          else if constexpr (std::is_same_v<E, ConfigLoadError::Legacy>) return "legacy " + rel(e.path);
          else if constexpr (std::is_same_v<E, ConfigLoadError::Io>) return "io " + rel(e.path) + ": " + e.reason;
          else {
            std::string out = "invalid";
            for (const ConfigError& p : e.problems)
              out += " [" + std::string(to_string(p.file)) + " " + p.message + "]";
            return out;
          }
        },
        config.error().value);
  }

  // Must stay the first member: the paths below are built from it, and members are initialized in
  // the order of their declaration.
  test::TempDir dir_;
  fs::path config_dir_ = dir_ / "config";
  fs::path cwd_ = dir_ / "work";
  fs::path global_ = config_dir_ / "config.yaml";
  fs::path repo_ = cwd_ / ".corvane" / "config.yaml";
};

TEST_F(ConfigLoadTest, GlobalFile) {
  write(repo_, "profiles:\n  dev:\n    agents:\n      main: {model: sonnet}\n");
  EXPECT_EQ(load(), "not found config/config.yaml");  // even with a valid repository file

  fs::create_directories(config_dir_);
  // The link itself exists, but the check follows it and finds no target, so the result is the
  // same as for no file.
  fs::create_symlink(config_dir_ / "gone.yaml", global_);
  EXPECT_EQ(load(), "not found config/config.yaml");
  fs::remove(global_);

  // A directory in the file's place exists, so it is an I/O problem.
  fs::create_directories(global_);
  EXPECT_EQ(load(), "io config/config.yaml: Is a directory");
  fs::remove(global_);

  // The byte 0xFF cannot occur in UTF-8, and the encoding is checked before the text is parsed, so
  // this is an I/O problem and not an invalid document.
  write(global_, "profiles: {}\n\xff\n");
  EXPECT_EQ(load(), "io config/config.yaml: stream did not contain valid UTF-8");

  write(global_, "profiles: {}\n@bad\n");
  EXPECT_EQ(load(), "invalid [global YAML syntax error at line 2 column 1: found character that cannot start any token "
                    "(while scanning for the next token)]");

  write(global_, kValid);
  EXPECT_EQ(load(), "ok");

  EXPECT_EQ(Config::load_from(std::nullopt, cwd_, false, {}).error().value.index(), 0u);  // NotFound
}

TEST_F(ConfigLoadTest, UnreachableGlobalFileIsAnIoProblem) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  write(global_, kValid);
  // Without search permission on the folder, stat fails with EACCES, which says nothing about
  // whether the file exists and so is not reported as missing.
  ASSERT_EQ(::chmod(config_dir_.c_str(), 0), 0);
  // Kept in a variable so that the folder can be opened up again before the comparison.
  const std::string result = load();
  ::chmod(config_dir_.c_str(), 0700);
  EXPECT_EQ(result, "io config/config.yaml: Permission denied");
}

TEST_F(ConfigLoadTest, OldGlobalFileStopsBeforeTheRepositoryFile) {
  write(global_, "provider: {type: openai}\n");
  fs::create_directories(repo_);  // unreadable, but never looked at
  EXPECT_EQ(load(), "legacy config/config.yaml");
}

TEST_F(ConfigLoadTest, RepositoryFile) {
  write(global_, kValid);
  EXPECT_EQ(load(), "ok");  // no repository file: silently none

  fs::create_directories(repo_);
  EXPECT_EQ(load(), "io work/.corvane/config.yaml: Is a directory");
  EXPECT_EQ(load(/*skip_repo=*/true), "ok");
  fs::remove(repo_);

  write(repo_, "profiles: {}\n@bad\n");
  EXPECT_EQ(load(true), "ok");
  EXPECT_EQ(load(), "invalid [repo YAML syntax error at line 2 column 1: found character that cannot start any token "
                    "(while scanning for the next token)]");

  // An old layout here is one of the problems of an invalid configuration, while in the global
  // file it is a failure of its own kind.
  write(repo_, "pipelines: {}\n");
  EXPECT_EQ(load(),
            "invalid [repo this repo config uses the pre-0.24 layout — Corvane migrates it automatically on the "
            "next start or /cd into this directory]");

  write(repo_, "profiles:\n  dev:\n    agents:\n      main: {model: sonnet}\n");
  auto config = Config::load_from(config_dir_, cwd_, false, {});
  ASSERT_TRUE(config);
  // The repository's profile comes ahead of work from the global file.
  EXPECT_EQ(config->catalog.entries().front().name(), "dev");
}

TEST_F(ConfigLoadTest, PathsThatAreNotUtf8ShowLossilyInProblems) {
  // Both folders have a byte that is no UTF-8 in their names.
  config_dir_ = dir_ / "conf\xff";
  cwd_ = dir_ / "work\xfe";
  // Both file paths were computed from the old folders when the fixture was built, so they have to
  // be set again.
  global_ = config_dir_ / "config.yaml";
  repo_ = cwd_ / ".corvane" / "config.yaml";
  write(global_, kValid);
  // Stops inside the open embeddings map; each use adds a model name and the closing brace.
  // Profiles a and b thus share x.db with different models, m1 and m2.
  const std::string vector_db = "    vector_db:\n      db_path: x.db\n      embeddings: {base_url: u, model: ";
  write(repo_, "profiles:\n  a:\n    agents: {main: {model: sonnet}}\n" + vector_db + "m1, dimensions: 1}\n" +
                   "  b:\n    agents: {main: {model: sonnet}}\n" + vector_db + "m2, dimensions: 1}\n");
  auto config = Config::load_from(config_dir_, cwd_, false, {});
  ASSERT_FALSE(config);
  const auto* invalid = std::get_if<ConfigLoadError::Invalid>(&config.error().value);
  ASSERT_NE(invalid, nullptr);
  ASSERT_EQ(invalid->problems.size(), 1u);
  const std::string shown_cwd = dir_.path().native() + "/work\uFFFD";
  EXPECT_EQ(invalid->problems[0].message, "db_path '" + shown_cwd +
                                              "/x.db' is also used by profile 'a' with different embeddings — one DB "
                                              "file needs one embedding model");
  // nlohmann::json throws when it dumps a string that is not valid UTF-8, so a raw 0xFE byte left
  // in the message would show up here.
  EXPECT_NO_THROW((void)to_json(invalid->problems).dump());

  write(repo_, "general: {}\nprofiles: {}\n");
  config = Config::load_from(config_dir_, cwd_, false, {});
  ASSERT_FALSE(config);
  invalid = std::get_if<ConfigLoadError::Invalid>(&config.error().value);
  ASSERT_NE(invalid, nullptr);
  ASSERT_EQ(invalid->problems.size(), 1u);
  EXPECT_EQ(invalid->problems[0].message,
            "only `profiles:` is allowed in a repo config — move `general:` to the global "
            "config (" +
                dir_.path().native() + "/conf\uFFFD/config.yaml)");
  EXPECT_NO_THROW((void)to_json(invalid->problems).dump());
}

TEST_F(ConfigLoadTest, RepositoryDatabaseBehindALinkThatLeadsOut) {
  write(global_, kValid);
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directories(cwd_ / "docs");
  // A relative target is resolved from the folder that holds the link, so this one leads to
  // elsewhere beside the work folder.
  fs::create_directory_symlink("../elsewhere", cwd_ / "data");
  fs::create_directory_symlink("docs", cwd_ / "index");
  const auto repo_with = [](std::string_view db_path) {
    // Doubled braces come out of fmt as single ones; the lone pair takes db_path.
    return fmt::format("profiles:\n  dev:\n    agents:\n      main: {{model: sonnet}}\n    vector_db:\n"
                       "      db_path: {}\n      embeddings: {{base_url: u, model: m, dimensions: 1}}\n",
                       db_path);
  };
  // The path looks relative and harmless as text, and only following the link data shows that it
  // leaves the repository.
  write(repo_, repo_with("data/x.db"));
  auto config = Config::load_from(config_dir_, cwd_, false, {});
  ASSERT_FALSE(config);
  const auto* invalid = std::get_if<ConfigLoadError::Invalid>(&config.error().value);
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->problems,
            (ConfigErrors{{ConfigFileKind::Repo, at({}, {"profiles", "dev", "vector_db", "db_path"}),
                           "must stay inside the repository — use a relative path that does not climb out with `..` "
                           "(absolute paths and `~` are for the global config.yaml)"}}));

  // A link that stays inside is followed without a word.
  write(repo_, repo_with("index/x.db"));
  EXPECT_EQ(load(), "ok");
}

// Only regular files within the size limit are read, and a repository
// file may not lead out of the repository: a link committed there could
// otherwise reach an endless device or echo a private file's text.
TEST_F(ConfigLoadTest, OnlyBoundedRegularFilesAreRead) {
  ::alarm(60);  // a FIFO that blocked the load would end the test program here
  fs::create_directories(config_dir_);
  // Opening a FIFO for reading normally waits for a writer, and there is none here.
  ASSERT_EQ(::mkfifo(global_.c_str(), 0600), 0);
  EXPECT_EQ(load(), "io config/config.yaml: not a regular file (a FIFO)");
  fs::remove(global_);
  fs::create_symlink("/dev/zero", global_);
  EXPECT_EQ(load(), "io config/config.yaml: not a regular file (a device)");
  fs::remove(global_);
  // One # and 4 MiB less the length of kValid in x make the file 4194304 + 1 bytes. The filler is
  // a YAML comment, so size is the only thing wrong with it.
  write(global_, std::string(kValid) + "#" + std::string((4 << 20) - kValid.size(), 'x'));
  EXPECT_EQ(load(), "io config/config.yaml: 4194305 bytes, over the 4 MiB limit for configuration files");
  write(global_, std::string(kValid) + "#" + std::string((4 << 20) - kValid.size() - 1, 'x'));
  EXPECT_EQ(load(), "ok");  // at the limit
  fs::remove(global_);
  write(dir_ / "real.yaml", kValid);
  fs::create_symlink(dir_ / "real.yaml", global_);
  EXPECT_EQ(load(), "ok");  // the global file may be a link anywhere

  // Does not parse, so if it were read through a link the result would be invalid instead of the
  // expected refusal.
  const std::string secret = "profiles: {}\n@ a private text\n";
  write(dir_ / "private.yaml", secret);
  const std::string outside = "io work/.corvane/config.yaml: a symbolic link that resolves outside the repository";
  fs::create_directories(repo_.parent_path());
  struct Case {
    std::string name;
    fs::path link_to;
    std::string want;
  };
  // Relative targets start from the .corvane folder: ../../private.yaml is beside the work folder,
  // ../profiles.yaml directly inside it.
  const Case cases[] = {
      {"a private file", dir_ / "private.yaml", outside},
      {"an endless device", "/dev/zero", outside},
      {"a relative path out", "../../private.yaml", outside},
      {"a file in the repository", "../profiles.yaml", "ok"},
  };
  write(cwd_ / "profiles.yaml", "profiles:\n  dev:\n    agents:\n      main: {model: sonnet}\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link and not its target; in the first round there is nothing to remove, which is
    // no error.
    fs::remove(repo_);
    fs::create_symlink(c.link_to, repo_);
    EXPECT_EQ(load(), c.want);
  }
  fs::remove(repo_);
  ASSERT_EQ(::mkfifo(repo_.c_str(), 0600), 0);
  EXPECT_EQ(load(), "io work/.corvane/config.yaml: not a regular file (a FIFO)");

  // The folder itself linked out of the repository.
  fs::remove_all(repo_.parent_path());
  fs::create_directories(dir_ / "elsewhere");
  write(dir_ / "elsewhere" / "config.yaml", secret);
  // The file itself is an ordinary one this time, so the refusal depends on resolving the whole
  // path and not just its last part.
  fs::create_symlink(dir_ / "elsewhere", repo_.parent_path());
  EXPECT_EQ(load(), outside);
  ::alarm(0);
}

}  // namespace
}  // namespace corvane::config
