// Replacing a file so that no reader ever sees it half-written: the bytes
// go to a temporary sibling, which is synced and then renamed over the
// target; the directory is synced afterwards so the rename survives a power
// cut. Any thread; two writers must not share a temporary name.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace corvane::storage {

// Operating-system error text in the form users see elsewhere in the
// program: "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int err);

struct AtomicWrite {
  std::filesystem::path target;
  std::filesystem::path temp;  // in the same directory as target
  // Names the buffered write when it fails: "failed to flush conversation
  // BufWriter" gives "failed to flush conversation BufWriter: <os error>".
  std::string_view write_failure = "failed to write";
};

// Creates (or truncates) `temp` with default permissions, writes `bytes`,
// syncs, closes and renames it over `target`. On failure the target is
// untouched and the temporary file may remain.
[[nodiscard]] std::expected<void, util::Error> write_atomically(const AtomicWrite& how, std::string_view bytes);

// Creates `dir` and any missing parents, each with mode 0700.
[[nodiscard]] std::expected<void, util::Error> create_private_dirs(const std::filesystem::path& dir);

}  // namespace corvane::storage
