// Writes the global configuration file so that no reader ever sees it
// half-written: the previous file is copied to config.yaml.bak, the new text
// goes into config.yaml.tmp (mode 0600), is synced and renamed over
// config.yaml. Also the two helpers that go with it: picking the web access
// token and the configuration directory.
//
// save_config_at blocks on disk syncs: call it from a worker thread, not
// the event loop. Saves into one folder are serialised within the process
// (they share the temporary file); any thread may call it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace corvane::config {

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

// The first of the three that is present and not blank, trimmed of white
// space; nothing when none is.
[[nodiscard]] std::optional<std::string> resolve_token(std::optional<std::string_view> first,
                                                       std::optional<std::string_view> second,
                                                       std::optional<std::string_view> third);

// The per-user configuration directory (util::config_dir).
[[nodiscard]] std::optional<std::filesystem::path> get_config_dir();

}  // namespace corvane::config
