// The git merge driver for vector databases, which git runs as
// `corvane vectors merge-driver %O %A %B %P`: git's "current" file (ours)
// becomes ours plus the rows of the documents only theirs holds, with the
// two manifests merged. Content never fails a merge: a side that cannot be
// used is kept or skipped with a warning on standard error (a damaged ours
// is replaced by a usable theirs). Ours is merged in a hidden copy beside
// it that is renamed over it, so git never sees it half-merged. For a
// database inside a work tree the pending marker is set afterwards, so the
// next freshness check reconciles the merged file.
//
// One short process of its own: synchronous, no locks, nothing on
// standard output.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "vector/ids.h"

namespace corvane::vector {

struct MergeDriverError {
  enum class Kind { MissingCurrent, Io, Merge };
  Kind kind = Kind::Merge;
  std::string path{};
  std::string operation{};  // Io: "stat", "copy" or "replace"
  std::string detail{};     // Io: the system's text; Merge: what failed

  // "vector merge driver: current database %A at x.db does not exist", ...
  [[nodiscard]] std::string to_string() const;
};

// Receives each warning line (without its line feed).
using WarnSink = std::function<void(std::string_view line)>;
// Writes the line and a line feed to standard error.
void warn_to_stderr(std::string_view line);

[[nodiscard]] std::expected<void, MergeDriverError> merge(const std::filesystem::path& current,
                                                          const std::filesystem::path& theirs,
                                                          const StoreAnchor& anchor, const WarnSink& warn);

// The subcommand: the anchor from the working path, the merge, and for a
// repository anchor the pending marker of the working path, whatever the
// merge gave.
[[nodiscard]] std::expected<void, MergeDriverError> run_merge_driver(const std::filesystem::path& current,
                                                                     const std::filesystem::path& theirs,
                                                                     const std::filesystem::path& working,
                                                                     const WarnSink& warn = warn_to_stderr);

// ".{name}.merge-{pid}-{nanoseconds}-{sequence}.tmp" beside `path`.
[[nodiscard]] std::filesystem::path temp_sibling(const std::filesystem::path& path);

}  // namespace corvane::vector
