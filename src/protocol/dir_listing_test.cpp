/*
 * Checks listings against real temporary folders, recent folders against a store whose rows each
 * test sets, and the order of the models snapshot. Expected paths are built from the canonical
 * temporary folder, because the listing answers with canonical paths.
 */
#include "protocol/dir_listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/profiles/model_registry.h"
#include "config/profiles/provider_entry.h"
#include "protocol/model_info.h"
#include "state/state_manager.h"
#include "storage/listed_storage.h"
#include "testing/temp_dir.h"

namespace corvane::protocol {
namespace {

namespace fs = std::filesystem;

// Adds "/" to directories, so that one comparison checks order and kind together.
std::vector<std::string> names(const DirListing& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing.entries) out.push_back(e.name + (e.is_dir ? "/" : ""));
  return out;
}

class DirListingTest : public testing::Test {
 protected:
  // The temporary folder may itself be reached through a link; without canonical() the expected
  // paths would then differ from the listed ones.
  void SetUp() override { root_ = fs::canonical(dir_.path()).string(); }
  test::TempDir dir_;
  std::string root_;
};

TEST_F(DirListingTest, SortsDirectoriesFirstHidesDotNamesAndKeepsLinks) {
  for (const char* d : {".git", "src", "Zeta", "alpha"}) fs::create_directory(dir_ / d);
  std::ofstream(dir_ / "README.md") << "x";
  std::ofstream(dir_ / "Makefile") << "x";
  std::ofstream(dir_ / ".env") << "x";
  // The target is a directory, yet the link is expected among the files and without "/", as the
  // entry itself is what counts.
  fs::create_directory_symlink(dir_ / "src", dir_ / "link");
  const auto listing = build_dir_listing(root_);
  EXPECT_EQ(listing.path, root_);
  EXPECT_EQ(listing.parent, fs::path(root_).parent_path().string());
  EXPECT_FALSE(listing.error);
  // Plain byte order would put "Zeta" before "alpha" and "Makefile" before "link"; the lower-cased
  // keys give this order instead.
  EXPECT_EQ(names(listing), (std::vector<std::string>{"alpha/", "src/", "Zeta/", "link", "Makefile", "README.md"}));
  for (const auto& e : listing.entries) EXPECT_EQ(e.full_path, root_ + "/" + e.name);
}

TEST_F(DirListingTest, ResolvesTildeBlanksAndLinks) {
  fs::create_directories(dir_ / "home" / "proj" / "inner");
  fs::create_directory_symlink(dir_ / "home" / "proj", dir_ / "via");
  // From here on "~" means the test's own home folder, so the result does not depend on who runs
  // it.
  test::ScopedEnv home("HOME", (dir_ / "home").c_str());
  EXPECT_EQ(build_dir_listing("~").path, root_ + "/home");
  EXPECT_EQ(names(build_dir_listing("~/proj")), std::vector<std::string>{"inner/"});
  EXPECT_EQ(build_dir_listing("  " + root_ + "/home \t").path, root_ + "/home");
  // The link is resolved before listing, so both the path and the entries' full paths name the
  // target, not "via".
  const auto through = build_dir_listing(root_ + "/via");
  EXPECT_EQ(through.path, root_ + "/home/proj");
  ASSERT_EQ(through.entries.size(), 1u);
  EXPECT_EQ(through.entries[0].full_path, root_ + "/home/proj/inner");
}

TEST_F(DirListingTest, Failures) {
  std::ofstream(dir_ / "file") << "x";
  // The blanks tell two texts apart: the path member returns them, while the error names the
  // trimmed path.
  const std::string missing = " " + root_ + "/nope ";
  const auto gone = build_dir_listing(missing);
  EXPECT_EQ(gone.path, missing);  // untrimmed, as received
  EXPECT_FALSE(gone.parent);
  EXPECT_TRUE(gone.entries.empty());
  EXPECT_EQ(gone.error, "cannot resolve `" + root_ + "/nope`: No such file or directory");

  EXPECT_EQ(build_dir_listing(root_ + "/file").error, "not a directory: " + root_ + "/file");
  {
    test::ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(build_dir_listing("~").error, "$HOME is not set");
  }
  if (geteuid() != 0) {  // root reads anything
    fs::create_directory(dir_ / "locked");
    std::ofstream(dir_ / "locked" / "x") << "x";
    ASSERT_EQ(chmod((dir_ / "locked").c_str(), 0), 0);
    const auto locked = build_dir_listing(root_ + "/locked");
    // The mode is restored before the checks, since a failing ASSERT returns at once and would
    // leave behind a folder that cannot be read.
    chmod((dir_ / "locked").c_str(), 0700);
    EXPECT_EQ(locked.path, root_ + "/locked");
    // The parent is known even though reading failed, unlike for a path that did not resolve.
    EXPECT_EQ(locked.parent, root_);
    EXPECT_TRUE(locked.entries.empty());
    ASSERT_TRUE(locked.error);
    EXPECT_TRUE(locked.error->starts_with("cannot read directory: ")) << *locked.error;
  }
}

TEST(DirListingRoot, NoParentAndNoDoubledSlash) {
  const auto root = build_dir_listing("/");
  EXPECT_EQ(root.path, "/");
  EXPECT_FALSE(root.parent);
  // Without this, an empty listing would pass the loop below with nothing checked.
  ASSERT_FALSE(root.entries.empty());
  for (const auto& e : root.entries) EXPECT_EQ(e.full_path, "/" + e.name);
  EXPECT_EQ(build_dir_listing("/tmp").parent, "/");
}

using test::ListedStorage;

class RecentDirsTest : public testing::Test {
 protected:
  // A null storage stands for a manager without a conversation store. Uploads are pointed into the
  // temporary folder.
  std::shared_ptr<state::StateManager> manager(std::shared_ptr<const storage::ConversationStorage> storage) {
    state::StateManager::Options options;
    options.storage = std::move(storage);
    options.uploads = state::UploadStore{dir_ / "uploads", {}};
    return state::StateManager::create(std::move(options));
  }
  // Sets the cwd alone, the one summary member that build_recent_dirs reads.
  static storage::ConversationSummary at(std::string cwd) {
    storage::ConversationSummary s;
    s.cwd = std::move(cwd);
    return s;
  }
  test::TempDir dir_;
};

TEST_F(RecentDirsTest, EachOnceNewestFirstExistingOnlyAtMostEight) {
  const std::string d = fs::canonical(dir_.path()).string();
  for (int i = 0; i < 12; ++i) fs::create_directory(d + "/d" + std::to_string(i));
  auto store = std::make_shared<ListedStorage>();
  // Of these seven, the empty one, the session's own, the second d0 and the never created
  // "deleted" drop out, leaving d0, d1 and d2. With d3 to d11 added below there are twelve
  // candidates, and the first eight, d0 to d7, are the answer.
  std::vector<storage::ConversationSummary> rows{
      at(d + "/d0"), at(""), at(d + "/self"), at(d + "/d1"), at(d + "/d0"), at(d + "/deleted"), at(d + "/d2")};
  for (int i = 3; i < 12; ++i) rows.push_back(at(d + "/d" + std::to_string(i)));
  store->listing = rows;
  auto m = manager(store);
  // The folder has to exist, so that it is left out for being the session's own and not for being
  // missing.
  fs::create_directory(d + "/self");
  m->facts().set_session_cwd(d + "/self");
  auto dirs = build_recent_dirs(*m);
  ASSERT_TRUE(dirs) << dirs.error().full();
  std::vector<std::string> want;
  for (int i = 0; i < 8; ++i) want.push_back(d + "/d" + std::to_string(i));
  EXPECT_EQ(*dirs, want);
}

TEST_F(RecentDirsTest, LooksAtTheNewest200Only) {
  const std::string d = fs::canonical(dir_.path()).string();
  fs::create_directory(d + "/late");
  // The empty rows yield nothing but fill indexes 0 to 199, the whole scan. "late" exists and
  // would qualify, but it sits at index 200 and is never looked at.
  std::vector<storage::ConversationSummary> rows(200, at(""));
  rows.push_back(at(d + "/late"));
  auto store = std::make_shared<ListedStorage>();
  store->listing = rows;
  auto dirs = build_recent_dirs(*manager(store));
  ASSERT_TRUE(dirs);
  EXPECT_TRUE(dirs->empty());
}

TEST_F(RecentDirsTest, NoStoreIsEmptyAFailedListingIsAnError) {
  auto none = build_recent_dirs(*manager(nullptr));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto store = std::make_shared<ListedStorage>();
  // Stands in for a store that cannot be listed. The expected text below shows the wrapping: the
  // outer message first, then the cause after a colon.
  store->listing = std::unexpected(util::Error("index.json: permission denied"));
  auto failed = build_recent_dirs(*manager(store));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full(), "cannot list conversations: index.json: permission denied");
}

TEST(ModelsSnapshot, SortedByAliasBytes) {
  config::ProviderEntry p;
  p.name = "prov";
  p.type = config::ProviderType::OpenAi;
  // The aliases go in unsorted, so the expected order cannot come from the input order alone.
  for (const char* alias : {"zeta", "Alpha", "beta"}) {
    config::ModelEntry m;
    // The name differs from the alias, so mixing up the two in a row would show.
    m.name = std::string(alias) + "-id";
    m.alias = alias;
    m.context_size = 1000;
    p.models.push_back(m);
  }
  auto registry = config::ModelRegistry::build(std::vector{p});
  ASSERT_TRUE(registry);
  const auto rows = build_models_snapshot(*registry);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (ModelInfo{"Alpha", "prov", "Alpha-id", 1000}));
  EXPECT_EQ(rows[1].alias, "beta");
  EXPECT_EQ(rows[2].alias, "zeta");
  for (const auto& r : rows) EXPECT_EQ(r.provider_name, "prov");
}

}  // namespace
}  // namespace corvane::protocol
