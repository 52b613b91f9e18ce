#include "install/token_writer.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/load/config.h"
#include "testing/config_texts.h"
#include "testing/temp_dir.h"

namespace corvane::install {
namespace {

namespace fs = std::filesystem;

// The default migration for the tests: it succeeds and adds no notices, so the returned lines come
// from the token write alone.
std::expected<config::AutoMigrateOutcome, config::AutoMigrateError> nothing_to_migrate(const fs::path&,
                                                                                       const std::optional<fs::path>&) {
  return config::AutoMigrateOutcome{};
}

// Each test gets a fresh fixture object, and with it its own folder, so files and backups do not
// carry over between tests.
class TokenWriter : public testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "config.yaml"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before write
  // reads it.
  void put(std::string_view text) { std::ofstream(file()) << text; }
  std::string contents() const {
    std::ifstream in(file());
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::expected<std::vector<std::string>, std::string> write(std::string_view token,
                                                             const MigrateGlobal& migrate = nothing_to_migrate) {
    return write_token_to_config(dir_.path(), token, migrate);
  }
  test::TempDir dir_;
};

TEST_F(TokenWriter, KeepsTheRestAndItsOrder) {
  // Holds what the rewrite changes (two comments, a mapping in braces) next to what it must keep:
  // the order of the keys and the other values.
  const std::string before = "# my settings\n"
                             "general:\n"
                             "  web:\n"
                             "    token: old   # replaced in place\n"
                             "    bind: 127.0.0.1:7900\n"
                             "  retry: {max_retries: 2}\n" +
                             test::kOneProfileConfig;
  put(before);
  // A token made only of digits: written without quotes it would read back as a number.
  auto lines = write("123");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, std::vector<std::string>{"Wrote general.web.token to " + file().string() +
                                             " (comments in config.yaml are not preserved; previous file: "
                                             "config.yaml.bak)."});
  // The token keeps its place before bind and gains quotes; the retry mapping is now written in
  // block form.
  EXPECT_EQ(contents(), "general:\n"
                        "  web:\n"
                        "    token: '123'\n"
                        "    bind: 127.0.0.1:7900\n"
                        "  retry:\n"
                        "    max_retries: 2\n"
                        "providers:\n"
                        "- name: or\n"
                        "  type: openrouter\n"
                        "  models:\n"
                        "  - name: claude\n"
                        "    alias: sonnet\n"
                        "profiles:\n"
                        "  work:\n"
                        "    agents:\n"
                        "      main:\n"
                        "        model: sonnet\n");
  // The backup must match the old file byte for byte, comments included, unlike the rewritten one.
  std::ifstream bak(dir_.path() / "config.yaml.bak");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bak), {}), before);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask removes the file type bits from st_mode. The file now holds a token, so only its
  // owner may read or write it.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The token stays text, not a number.
  auto loaded = config::Config::parse({file(), contents()}, std::nullopt, {});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->general.web.token, "123");
}

TEST_F(TokenWriter, MissingGeneralOrWebAreAdded) {
  struct Case {
    std::string general, want;
  };
  // Covers a key that is absent, empty, ~, tagged or already filled. The tagged case keeps !!map
  // because the existing mapping node is copied, whereas a null value is replaced by a new
  // mapping.
  const Case cases[] = {
      {"", "general:\n  web:\n    token: 'tok'\n"},
      {"general:\n", "general:\n  web:\n    token: 'tok'\n"},
      {"general: ~\n", "general:\n  web:\n    token: 'tok'\n"},
      {"general: !!map {web: }\n", "general: !!map\n  web:\n    token: 'tok'\n"},
      {"general:\n  web: {bind: '127.0.0.1:1'}\n", "general:\n  web:\n    bind: '127.0.0.1:1'\n    token: 'tok'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.general);
    // The general part comes after the profile text, so the edited keys land at the end of the
    // file and ends_with can compare them.
    put(test::kOneProfileConfig + c.general);
    auto lines = write("tok");
    ASSERT_TRUE(lines) << lines.error();
    const std::string text = contents();
    EXPECT_TRUE(text.ends_with(c.want)) << text;
  }
}

TEST_F(TokenWriter, RefusalsWriteNothing) {
  const std::string f = file().string();
  struct Case {
    std::string text, error;
  };
  // The cases follow the order of the checks: a root that is no mapping, a general or web that is
  // none, broken syntax, a second document, and last a text that parses as YAML but fails the
  // configuration check.
  const Case cases[] = {
      {"# only a comment\n", f + ": not a YAML mapping"},
      {"- a list\n", f + ": not a YAML mapping"},
      {test::kOneProfileConfig + "general: [1]\n", f + ": not a YAML mapping"},
      {test::kOneProfileConfig + "general:\n  web: text\n", f + ": not a YAML mapping"},
      {"a: [1, 2\n", f + ": YAML syntax error at line 2 column 1: did not find expected ',' or ']' (while parsing a "
                         "flow sequence at line 1 column 4)"},
      {"a: 1\n---\nb: 2\n", f + ": deserializing from YAML containing more than one document is not supported"},
      {test::kOneProfileConfig + "general:\n  retry: {max_retries: x}\n  nonsense: 1\n",
       "config.yaml would not be valid with the token set:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put(c.text);
    auto lines = write("tok");
    ASSERT_FALSE(lines);
    // An expected text ending in a line break is only the heading of a list of problems, so it is
    // matched as a prefix and the entries are looked for separately. The other errors must match
    // in full.
    if (c.error.ends_with("\n")) {
      EXPECT_TRUE(lines.error().starts_with(c.error)) << lines.error();
      EXPECT_NE(lines.error().find(f + ": general.retry.max_retries: "), std::string::npos) << lines.error();
      EXPECT_NE(lines.error().find("\n" + f + ": "), std::string::npos) << lines.error();
    } else {
      EXPECT_EQ(lines.error(), c.error);
    }
    // The refusals come before the save, so the file keeps its exact text and no backup appears.
    EXPECT_EQ(contents(), c.text);
    EXPECT_FALSE(fs::exists(dir_.path() / "config.yaml.bak"));
  }
}

TEST_F(TokenWriter, MissingFileAndTheMigration) {
  // The folder exists but the file does not, so the call passes the migration and the lock and
  // fails at the read.
  auto missing = write("tok");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "config.yaml not found at " + file().string() +
                                 " — start Corvane once to set it up, then rerun 'corvane service install --token "
                                 "…'.");
  put(test::kOneProfileConfig);
  MigrateGlobal noted = [](const fs::path& dir, const std::optional<fs::path>& repo) {
    EXPECT_FALSE(repo);
    config::AutoMigrateOutcome out;
    out.global = config::Migrated{false, dir / "config.yaml", {"moved things"}};
    return std::expected<config::AutoMigrateOutcome, config::AutoMigrateError>(out);
  };
  auto lines = write("tok", noted);
  ASSERT_TRUE(lines);
  // Two lines come from the migration's notices, the second being its bullet, and the token line
  // follows them. This fixes the order in which the user sees them.
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[1], "  • moved things");
  EXPECT_TRUE(lines->back().starts_with("Wrote general.web.token to "));

  // A failed migration ends the call before config.yaml is read, and its text is returned without
  // additions.
  MigrateGlobal broken = [](const fs::path& dir, const std::optional<fs::path>&) {
    return std::expected<config::AutoMigrateOutcome, config::AutoMigrateError>(std::unexpected(
        config::AutoMigrateError{dir / "config.yaml", {config::AutoMigrateFailure::Migrate{"bad layout"}}, false}));
  };
  auto failed = write("tok", broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not migrate " + file().string() + " to the 0.24 layout: bad layout");
}

}  // namespace
}  // namespace corvane::install
