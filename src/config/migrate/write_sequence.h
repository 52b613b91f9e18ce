// How a migrated file replaces the old one without ever losing it: the new
// text is rendered and checked first (nothing is written when it does not
// load), the old bytes are kept once beside the file under ".pre-0.24"
// (placed whole and synced before anything else changes, never over an
// existing copy), then the file is replaced atomically with the previous
// one kept as "config.yaml.bak". Blocks on disk syncs: call it from a
// worker thread, not the event loop.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/load/migration_notices.h"
#include "config/migrate/records.h"

namespace corvane::config::migrate {

// What keep_pre024 left.
struct Original {
  bool existed = false;  // a copy was there already and was left as it was
  std::filesystem::path path;
};

// The old bytes as file + ".pre-0.24", mode 0600, unless something is
// there already. A failed write leaves no copy behind, so a partial copy
// is never taken for the kept one later. Failures are Write naming the
// copy.
[[nodiscard]] std::expected<Original, AutoMigrateFailure> keep_pre024(const std::filesystem::path& file,
                                                                      std::string_view old_bytes);

// Where the new text goes.
enum class Target {
  Global,  // the configuration directory's config.yaml: save_config_at
  // A repository's .corvane/config.yaml: the folder must be a real
  // directory (a symbolic link is refused, never written through), and the
  // new file goes through a fresh temporary name that cannot be planted.
  Repo,
};

struct MigrateOne {
  std::filesystem::path file;
  std::string_view old_bytes;
  Conversion converted;
  // The problems of the full new text (header included), or nothing when
  // it loads.
  std::function<std::optional<std::string>(std::string_view text)> check;
  Target target = Target::Global;
  // The access-token file moved into the new text: renamed to
  // "{name}.bak" (mode 0600) once the file is written.
  std::optional<std::filesystem::path> token_file;
};

// Renders, checks, keeps the old file, writes header and text, then moves
// the token file. A failed token move only adds a warning notice (not in
// the header, which is written by then).
[[nodiscard]] std::expected<Migrated, AutoMigrateFailure> migrate_one(MigrateOne job);

// Why `dir` may not be written into as a repository's .corvane folder
// (a symbolic link, not a directory), or nothing when it may.
[[nodiscard]] std::optional<std::string> repo_dir_refusal(const std::filesystem::path& dir);

}  // namespace corvane::config::migrate
