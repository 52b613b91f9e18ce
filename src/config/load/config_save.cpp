/*
 * Saves the configuration text under an flock on its folder: the file in place is copied to the
 * backup, then util::atomic_write puts the new text under the final name, and the first step that
 * fails ends the save. save_config_at takes the lock itself and passes it to save_config_locked,
 * which also serves callers that already hold one. Errors are built from the cause outwards, with
 * the failed step wrapped around the system's error.
 */
#include "config/load/config_save.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "config/load/config_limits.h"
#include "log/log.h"
#include "util/expected.h"
#include "util/file.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::config {
namespace {

constexpr std::string_view kLog = "corvane::config";

util::Error os_error(int code, std::string context) {
  util::Error error(util::os_error_text(code));
  error.wrap(std::move(context));
  return error;
}

std::unexpected<util::Error> failed(const util::FileError& error, std::string context) {
  util::Error out = util::to_error(error);
  out.wrap(std::move(context));
  return std::unexpected(std::move(out));
}

// The context of a failed step of writing the temporary file and moving it.
std::string temp_step_context(const util::FileError& error, const std::filesystem::path& tmp,
                              const std::filesystem::path& target) {
  // Only the Os kind names a system call; another kind leaves the name empty and, like a call not
  // listed below, ends in the sync message.
  const auto* os = std::get_if<util::FileError::Os>(&error.kind);
  const std::string call = os ? os->call : "";
  if (call == "open") return fmt::format("create tmp {}", tmp.native());
  if (call == "fchmod") return fmt::format("chmod 0600 {}", tmp.native());
  if (call == "write") return fmt::format("write tmp {}", tmp.native());
  if (call == "rename") return fmt::format("rename tmp → final at {}", target.native());
  return fmt::format("sync tmp {}", tmp.native());
}

}  // namespace

std::expected<ConfigFolderLock, util::Error> ConfigFolderLock::acquire(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error(ec.value(), fmt::format("create_dir_all {}", folder.native())));
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
  // the lock after this process lets go.
  util::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error(errno, fmt::format("open {}", folder.native())));
  // Each acquire has its own open file, so threads of one process exclude
  // each other as other processes do.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polling with LOCK_NB is what lets the deadline hold, as a blocking flock could wait without
  // end. A busy lock and an interrupting signal both lead to another try.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected(os_error(errno, fmt::format("lock {}", folder.native())));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(util::Error(fmt::format("another save of {} is still running", folder.native())));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The lock belongs to the open file, so it lasts while the descriptor moved in here stays open.
  return ConfigFolderLock(folder, std::move(fd));
}

std::expected<SaveOutcome, util::Error> save_config_at(const std::filesystem::path& folder, std::string_view text) {
  // held lives until this function returns, so no other save can come between the backup and the
  // rename.
  auto held = ConfigFolderLock::acquire(folder);
  if (!held) return std::unexpected(std::move(held.error()));
  return save_config_locked(*held, text);
}

std::expected<SaveOutcome, util::Error> save_config_locked(const ConfigFolderLock& held, std::string_view text) {
  const std::filesystem::path& folder = held.folder();
  const std::filesystem::path target = folder / "config.yaml";
  const std::filesystem::path backup = folder / "config.yaml.bak";

  SaveOutcome outcome{target, std::nullopt};
  struct stat st {};
  // On a first save there is nothing to stat, so the copy is skipped and the outcome has no
  // backup.
  if (::stat(target.c_str(), &st) == 0) {
    // A file that exists but cannot be read is never replaced without its copy.
    const std::string backup_context = fmt::format("backup to {}", backup.native());
    const auto previous = util::read_file(target, kMaxConfigFileBytes);
    if (!previous) return failed(previous.error(), backup_context);
    if (auto copied = util::write_file_synced(backup, *previous, 0600); !copied) {
      return failed(copied.error(), backup_context);
    }
    outcome.backup = backup;
  }

  // A fresh temporary name: a file or link planted under a fixed one is
  // never written through, and no two writers share one.
  auto written =
      util::atomic_write(target, text, {.mode = 0600, .on_dir_sync_error = [&](const util::FileError& error) {
                                          // The new file is in place either way, so this is logged, not returned.
                                          log::warn(kLog, "could not sync folder {} after saving: {}", folder.native(),
                                                    util::os_message(error.os_errno()));
                                        }});
  // The temporary name is picked inside atomic_write, so the error's own path is the source for it
  // here.
  if (!written) return failed(written.error(), temp_step_context(written.error(), written.error().path(), target));
  return outcome;
}

std::optional<std::string> resolve_token(std::optional<std::string_view> first, std::optional<std::string_view> second,
                                         std::optional<std::string_view> third) {
  for (const auto& candidate : {first, second, third}) {
    if (!candidate) continue;
    // Blank counts as absent: with "   ", " env " and "cfg" the first trims to nothing and the
    // result is "env".
    const std::string_view trimmed = util::trim_whitespace(*candidate);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> get_config_dir() { return util::config_dir(); }

}  // namespace corvane::config
