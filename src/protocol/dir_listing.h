// The directory picker's rows: one directory's entries (the dir_listing
// answer to list_dir) and the recently used working directories (the
// recent_dirs answer). Both read the file system in the caller; call them
// where a short blocking read is allowed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json/codecs.h"

namespace corvane::state {
class StateManager;
}

namespace corvane::protocol {

struct DirEntryWire {
  std::string name;
  bool is_dir = false;  // the entry itself; a link to a directory is false
  std::string full_path;
  [[nodiscard]] bool operator==(const DirEntryWire&) const = default;
};

// The dir_listing message's content.
struct DirListing {
  std::string path;                   // canonical; the request as received when it did not resolve
  std::optional<std::string> parent;  // none at the root and when the path did not resolve
  std::vector<DirEntryWire> entries;  // empty whenever error is set
  std::optional<std::string> error;
  [[nodiscard]] bool operator==(const DirListing&) const = default;
};

// Most entries one listing reads; the rest of a larger directory is left out.
inline constexpr std::size_t kMaxDirEntries = 100'000;
// Most recent directories answered, and most summaries looked at for them.
inline constexpr std::size_t kMaxRecentDirs = 8;
inline constexpr std::size_t kRecentDirsScanned = 200;

// Lists the directory named by a /cd-style text ("~", "~/x", relative to
// the process's folder, or absolute): hidden entries left out, directories
// first, then by lower-cased name. Never fails: a problem is the error
// member ("cannot resolve `x`: ...", "not a directory: ...", "$HOME is not
// set", "cannot read directory: ...").
[[nodiscard]] DirListing build_dir_listing(std::string_view path);

// The working directories of the newest stored conversations that still
// exist, each once, newest use first, never the session's own, at most 8.
// Empty without a conversation store; a store that cannot be listed is an
// error, so the client is not shown a list that only looks empty.
[[nodiscard]] std::expected<std::vector<std::string>, util::Error> build_recent_dirs(const state::StateManager& state);

}  // namespace corvane::protocol

namespace corvane::util::json {
template <>
struct Codec<protocol::DirEntryWire> : Described<protocol::DirEntryWire> {};
extern template struct Described<protocol::DirEntryWire>;
}  // namespace corvane::util::json
