/*
 * Builds a small tree of folders and symbolic links in a temporary folder and asks resolves_inside
 * about paths through it. Each link leads out of the repository, back into it, to nothing or to
 * itself.
 */
#include "config/resolve/repo_rules.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

TEST(ConfigRepoRules, ResolvesInsideFollowsLinks) {
  test::TempDir dir;
  const fs::path repo = dir / "repo";
  fs::create_directories(repo / "docs");
  fs::create_directories(dir / "outside");
  // A relative target is read from the folder holding the link, so this one leads to the folder
  // beside repo.
  fs::create_directory_symlink("../outside", repo / "out");
  fs::create_directory_symlink(dir / "outside", repo / "abs");
  fs::create_symlink(dir / "outside" / "new.db", repo / "dangling.db");  // its target does not exist yet
  // Two links in a row: chain leads to out, which leads outside.
  fs::create_directory_symlink("out", repo / "chain");
  fs::create_directory_symlink("../../outside", repo / "docs" / "esc");
  // missing does not exist, so the rest is taken as written: repo/missing/../../outside comes to
  // the folder beside repo.
  fs::create_directory_symlink("missing/../../outside", repo / "weird");
  fs::create_directory_symlink("docs", repo / "inner");
  // docs/.. is repo itself, so this link stays inside.
  fs::create_directory_symlink("docs/..", repo / "up");
  fs::create_symlink("loop", repo / "loop");
  fs::create_directory_symlink(repo, dir / "repo-link");

  struct Case {
    fs::path root, path;
    bool inside;
  };
  const Case cases[] = {
      {repo, repo / "docs" / "x.db", true},
      {repo, repo / "new" / "deeper" / "x.db", true},  // nothing of it exists yet
      {repo, repo, true},
      {repo, repo / "inner" / "x.db", true},
      {repo, repo / "up" / "x.db", true},
      {repo, repo / "out" / "x.db", false},
      {repo, repo / "abs" / "x.db", false},
      {repo, repo / "dangling.db", false},
      {repo, repo / "chain" / "x.db", false},
      {repo, repo / "docs" / "esc" / "x.db", false},
      {repo, repo / "weird" / "x.db", false},
      {repo, repo / "loop" / "x.db", false},
      {repo, dir / "repository" / "x.db", false},  // a sibling whose name starts alike
      // The repository itself reached through a link.
      {dir / "repo-link", repo / "docs" / "x.db", true},
      {dir / "repo-link", dir / "repo-link" / "out" / "x.db", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.lexically_relative(dir.path()).native() + " in " + c.root.filename().native());
    EXPECT_EQ(resolves_inside(c.root, c.path), c.inside);
  }
}

}  // namespace
}  // namespace corvane::config
