/*
 * Exercises the read and commit pair on real files in a temporary directory. The tests take a
 * snapshot, change or keep the file, then commit and look at what the disk holds. They cover a
 * lost race, a replacement through a symbolic link and the size cap.
 */
#include "tools/file_edit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/tools_test_support.h"

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class FileEditTest : public test::ToolTest {};

TEST_F(FileEditTest, AChangeBetweenReadAndReplaceIsNotOverwritten) {
  write_file(path("f.txt"), "one");
  auto snap = read_for_edit(path("f.txt"));
  ASSERT_TRUE(snap);

  write_file(path("f.txt"), "two");  // someone else's write
  auto lost = commit_edit(*snap, "mine");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, shown("f.txt") +
                                      " changed on disk while it was being edited — read it again with file_read "
                                      "and redo the edit");
  EXPECT_EQ(read_file(path("f.txt")), "two");

  // With the file gone, the second read inside commit_edit fails, which is treated like a change.
  // The edit must not bring the deleted file back.
  fs::remove(path("f.txt"));
  EXPECT_FALSE(commit_edit(*snap, "mine"));
  EXPECT_FALSE(fs::exists(path("f.txt")));
}

TEST_F(FileEditTest, AnUnchangedFileIsReplacedWholeKeepingItsModeAndLinks) {
  write_file(path("real.sh"), "one");
  fs::permissions(path("real.sh"), fs::perms(0700));
  fs::create_symlink("real.sh", path("alias.sh"));
  auto snap = read_for_edit(path("alias.sh"));
  ASSERT_TRUE(snap);
  // Compared with the canonical form because the temporary directory may itself lie behind a
  // symbolic link.
  EXPECT_EQ(snap->path, fs::canonical(path("real.sh")));
  EXPECT_EQ(snap->mode, 0700u);

  ASSERT_TRUE(commit_edit(*snap, "two"));
  EXPECT_EQ(read_file(path("real.sh")), "two");
  EXPECT_EQ(fs::status(path("real.sh")).permissions(), fs::perms(0700));
  EXPECT_TRUE(fs::is_symlink(path("alias.sh")));
  // No temporary sibling is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

TEST_F(FileEditTest, FilesOverTheCapAreNotReadForEditing) {
  write_file(path("big"), "");
  // Growing an empty file sets its size without writing 32 MiB of content from the test.
  fs::resize_file(path("big"), kMaxEditFileBytes + 1);
  auto snap = read_for_edit(path("big"));
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error().message, shown("big") + " is 33554433 bytes, over the limit of 33554432 bytes");
}

}  // namespace
}  // namespace corvane::tools
