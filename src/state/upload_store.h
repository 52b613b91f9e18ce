// Where a session's uploads are kept and the limits frontends upload under.
// Only the root and the limits live here yet; the folder of each
// conversation and its attachment files come with the upload routes.
// Plain value; any thread.
#pragma once

#include <filesystem>

#include "config/settings/uploads_config.h"
#include "util/paths.h"

namespace corvane::state {

struct UploadStore {
  std::filesystem::path root;
  config::UploadsConfig limits;  // 50 MB per file, 10 files per message by default

  // The per-user uploads folder with the default limits.
  [[nodiscard]] static UploadStore in_default_root() { return UploadStore{util::uploads_root(), {}}; }
  [[nodiscard]] bool operator==(const UploadStore&) const = default;
};

}  // namespace corvane::state
