// The conversion of a repository's .corvane/config.yaml written in the
// layout used up to 0.23, where it held a few settings laid over the
// global file, into one repository profile: a copy of the global file's
// first profile with the repository's settings applied. Keys that can no
// longer be set per repository are dropped with a notice each. The copy
// never carries the global profile's secrets (`env` maps, `api_key`
// values) into the repository. Pure; any thread.
#pragma once

#include <filesystem>

#include "config/migrate/records.h"

namespace corvane::config::migrate {

// `global_root` is the global file's tree (nullptr for an empty one);
// `global_path` only appears in notices.
[[nodiscard]] Converted<Conversion> migrate_repo(const Node& repo_root, const Node* global_root,
                                                 const std::filesystem::path& global_path);

}  // namespace corvane::config::migrate
