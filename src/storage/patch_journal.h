// Rewriting stretches of a conversation file in place, so that a save that
// only adds rows writes what changed instead of the whole file, and a crash
// or power cut at any moment still leaves the file as it was or as it was
// to become, never between.
//
// The new bytes first go to a journal beside the file (".{name}.patch"),
// with the identity of the file they are for and a digest, and are synced;
// only then is the file written and synced. Whoever later finds a journal
// that is whole and names the file completes it (settle_patch: writing the
// same bytes again changes nothing); one that is not whole was cut short
// before the file was touched and is dropped. A journal is emptied once its
// patch is on disk, and whatever replaces the file by other means settles
// first, so no journal outlives the file it was written for.
//
// Locks: patching and settling hold an exclusive flock on the file; a
// reader takes a shared one (util::ReadOptions::shared_lock), so it never
// sees a patch midway, in this process or another.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/file.h"

namespace corvane::storage {

struct FilePatch {
  struct Region {
    std::uint64_t offset = 0;
    std::string bytes;
  };
  std::vector<Region> regions;  // in any order, not overlapping
  std::uint64_t size = 0;       // the file's length afterwards
};

// Which file a journal is for: the device and inode of the file open at a
// descriptor.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
[[nodiscard]] std::expected<FileIdentity, util::Error> identity_of(int fd);

[[nodiscard]] std::filesystem::path patch_journal_of(const std::filesystem::path& file);
[[nodiscard]] bool is_patch_journal_name(std::string_view name);
// The file a journal named `name` is for (in the same folder).
[[nodiscard]] std::string patched_file_name(std::string_view journal_name);

// Applies `patch` to the file at `path` when it is still the file `expected`
// names: true once the patch is on disk; false, with nothing written, when
// the path names another file or none.
[[nodiscard]] std::expected<bool, util::Error> patch_in_place(const std::filesystem::path& path,
                                                              const FileIdentity& expected, const FilePatch& patch);

// Completes and empties whatever journal `path` has. A journal that is not
// whole, or is for another file, is emptied without being applied.
[[nodiscard]] std::expected<void, util::Error> settle_patch(const std::filesystem::path& path);

// The journal's bytes for `patch` of the file `target` (for tests that
// leave a journal as a crash would).
[[nodiscard]] std::string encode_patch_journal(const FileIdentity& target, const FilePatch& patch);

}  // namespace corvane::storage
