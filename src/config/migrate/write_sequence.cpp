/*
 * Puts a converted configuration in the place of the old file, keeping the old bytes beside it
 * before anything is replaced. migrate_one builds and checks the new text first, then keeps the
 * copy, saves the text and renames the token file last. A failure up to and including the save is
 * returned as an AutoMigrateFailure, while trouble with the token file only adds a warning to the
 * notices.
 */
#include "config/migrate/write_sequence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "config/load/config_limits.h"
#include "config/load/config_save.h"
#include "config/migrate/migrated_text.h"
#include "util/expected.h"
#include "util/file.h"
#include "util/text.h"

namespace corvane::config::migrate {
namespace {

namespace fs = std::filesystem;

AutoMigrateFailure write_failure(fs::path path, std::string reason) {
  return AutoMigrateFailure{AutoMigrateFailure::Write{std::move(path), std::move(reason)}};
}

AutoMigrateFailure invalid(std::string problems) {
  return AutoMigrateFailure{AutoMigrateFailure::Invalid{std::move(problems)}};
}

// lstat looks at the name itself, so a link that leads nowhere still counts as there. An error
// counts as absent; migrate_one corrects a wrong answer once the copy is placed.
bool exists_here(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The repository's file replaced: the old bytes to config.yaml.bak (never
// through a link), then the new text through an unguessable temporary.
std::expected<void, util::Error> save_repo_file(const fs::path& dir, std::string_view old_bytes,
                                                std::string_view text) {
  if (auto refused = repo_dir_refusal(dir)) return std::unexpected(util::Error(*refused));
  const fs::path target = dir / "config.yaml";
  const fs::path backup = dir / "config.yaml.bak";
  // The backup comes first, so when it fails config.yaml has not been touched.
  if (auto copied = util::write_file_synced(backup, old_bytes, 0600); !copied) {
    return std::unexpected(util::to_error(copied.error()).wrap(fmt::format("backup to {}", backup.native())));
  }
  if (auto written = util::atomic_write(target, text, {.mode = 0600}); !written) {
    return std::unexpected(util::to_error(written.error()).wrap(fmt::format("write {}", target.native())));
  }
  return {};
}

// The token file as "{name}.bak", owner-only before it gets that name.
std::expected<void, std::string> retire_token_file(const fs::path& token) {
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from hanging on a
  // FIFO.
  util::Fd fd(::open(token.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(util::os_error_text(errno));
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(util::os_error_text(errno));
  // rename replaces a .bak left from before.
  if (::rename(token.c_str(), sibling(token, ".bak").c_str()) != 0) return std::unexpected(util::os_error_text(errno));
  return {};
}

}  // namespace

std::optional<std::string> repo_dir_refusal(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;  // nothing there to write through
  // lstat does not follow the link, so a link to a directory is caught here and gets its own
  // message.
  if (S_ISLNK(st.st_mode))
    return fmt::format("{} is a symbolic link; it is not written through", util::display_path(dir));
  if (!S_ISDIR(st.st_mode)) return fmt::format("{} is not a directory", util::display_path(dir));
  return std::nullopt;
}

// A failure names the path of the copy, whereas the other write failures of migrate_one name the
// configuration file.
std::expected<Original, AutoMigrateFailure> keep_pre024(const fs::path& file, std::string_view old_bytes) {
  Original out{false, sibling(file, kPre024Suffix)};
  auto placed = util::place_new_file(out.path, old_bytes, 0600);
  if (!placed) return std::unexpected(write_failure(out.path, util::to_error(placed.error()).full()));
  out.existed = *placed == util::Placed::AlreadyThere;
  return out;
}

std::expected<Migrated, AutoMigrateFailure> migrate_one(MigrateOne job) {
  auto body = to_yaml(*job.converted.root);
  if (!body) return std::unexpected(invalid(std::move(body).error()));
  Notes& notes = job.converted.notes;

  // The header depends on whether a copy is there already: check the text
  // that is likely, and again should keeping the copy find otherwise.
  const fs::path copy = sibling(job.file, kPre024Suffix);
  bool checked_existed = exists_here(copy);
  std::string text = header(checked_existed, notes) + *body;
  // Holds text by reference, so the second call checks the rebuilt text. A text of exactly the
  // limit passes. The shift turns bytes into MiB: 1048576 >> 20 is 1.
  const auto check_text = [&]() -> std::expected<void, AutoMigrateFailure> {
    if (text.size() > kMaxConfigFileBytes) {
      return std::unexpected(invalid(fmt::format("it would be {} bytes, over the {} MiB limit for configuration files",
                                                 text.size(), kMaxConfigFileBytes >> 20)));
    }
    if (auto problems = job.check(text)) return std::unexpected(invalid(std::move(*problems)));
    return {};
  };
  TRY(check_text());

  // Has to come before the copy, because keep_pre024 already writes into this directory.
  // save_repo_file asks again right before its own writes.
  if (job.target == Target::Repo) {
    if (auto refused = repo_dir_refusal(job.file.parent_path()))
      return std::unexpected(write_failure(job.file, *refused));
  }
  const Original original = TRY(keep_pre024(job.file, job.old_bytes));
  // The copy may have appeared or gone since exists_here looked. The other header changes the
  // text, so size and content are checked again; a failure at this point leaves the copy in place.
  if (original.existed != checked_existed) {
    text = header(original.existed, notes) + *body;
    TRY(check_text());
  }

  const fs::path dir = job.file.parent_path();
  std::optional<util::Error> unsaved;
  if (job.target == Target::Global) {
    if (auto saved = save_config_at(dir, text); !saved) unsaved = std::move(saved).error();
  } else if (auto saved = save_repo_file(dir, job.old_bytes, text); !saved) {
    unsaved = std::move(saved).error();
  }
  // Returns before the token file is touched, so after a failed save it still has its old name.
  if (unsaved) return std::unexpected(write_failure(job.file, unsaved->full()));

  if (job.token_file) {
    if (auto retired = retire_token_file(*job.token_file); !retired) {
      // The new configuration is already saved, so this is no failure. The header was built
      // earlier, which means the warning is in the returned notices but not in the file.
      notes.push_back(fmt::format("warning: could not rename web-token → web-token.bak: {}", retired.error()));
    }
  }
  return Migrated{original.existed, std::move(job.file), std::move(notes)};
}

}  // namespace corvane::config::migrate
