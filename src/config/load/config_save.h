// Writes the global configuration file so that no reader ever sees it
// half-written: the previous file is copied to config.yaml.bak, the new text
// goes into a temporary sibling of a fresh name (mode 0600), is synced and
// renamed over config.yaml. Saves into one folder are serialised across
// processes by a lock on the folder; a caller that checks the file before
// it saves (a conflict check) holds the lock around both. Also the two
// helpers that go with it: picking the web access token and the
// configuration directory.
//
// These block on disk syncs and on another process's save: call them from
// a worker thread, not the event loop. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/file.h"

namespace corvane::config {

// An exclusive lock on a configuration folder (flock on the folder
// itself), shared by every process and thread, held while alive.
// Move-only.
class ConfigFolderLock {
 public:
  // Creates the folder and its parents, then waits for the lock, at most
  // 10 s (another save that long is stuck): "another save of {folder} is
  // still running".
  [[nodiscard]] static std::expected<ConfigFolderLock, util::Error> acquire(const std::filesystem::path& folder);
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  ConfigFolderLock(std::filesystem::path folder, util::Fd fd) : folder_(std::move(folder)), fd_(std::move(fd)) {}
  std::filesystem::path folder_;
  util::Fd fd_;
};

struct SaveOutcome {
  std::filesystem::path path;                   // folder / "config.yaml"
  std::optional<std::filesystem::path> backup;  // folder / "config.yaml.bak", when a previous file was copied
};

// Writes `text` exactly as given as folder/config.yaml, creating the folder
// and its parents. An error's message is what failed ("create tmp
// /home/u/.config/corvane/config.yaml.tmp"), the system's error its cause.
// A failure before the rename leaves config.yaml as it was.
[[nodiscard]] std::expected<SaveOutcome, util::Error> save_config_at(const std::filesystem::path& folder,
                                                                     std::string_view text);
// The same into the folder of a lock the caller holds.
[[nodiscard]] std::expected<SaveOutcome, util::Error> save_config_locked(const ConfigFolderLock& held,
                                                                         std::string_view text);

// The first of the three that is present and not blank, trimmed of white
// space; nothing when none is.
[[nodiscard]] std::optional<std::string> resolve_token(std::optional<std::string_view> first,
                                                       std::optional<std::string_view> second,
                                                       std::optional<std::string_view> third);

// The per-user configuration directory (util::config_dir).
[[nodiscard]] std::optional<std::filesystem::path> get_config_dir();

}  // namespace corvane::config
