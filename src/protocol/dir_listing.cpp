/*
 * Reads the file system for a directory picker: the visible entries of one directory, sorted, and
 * the folders of recently used conversations. A listing puts its problem into the result as text,
 * while a conversation store that fails comes back as an error value.
 */
#include "protocol/dir_listing.h"

#include <utf8proc.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "state/state_manager.h"
#include "util/json/field_table.h"
#include "util/text.h"

namespace corvane::protocol {
namespace {

namespace fs = std::filesystem;

// Full lower-casing of valid UTF-8 (the names are lossy-decoded first):
// the simple mapping, plus the one letter whose lower case is two.
std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes, left, &c);
    // Zero or a negative count means nothing could be decoded; going on would loop forever or step
    // backwards.
    if (n <= 0) break;
    bytes += n;
    left -= n;
    // utf8proc_tolower gives one code point for one, so it cannot produce this pair.
    if (c == 0x130) {  // capital I with dot above: "i" and a combining dot
      out += "i\xCC\x87";
      continue;
    }
    // Four bytes hold the longest UTF-8 form of a code point; w says how many were used.
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_tolower(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(w));
  }
  return out;
}

// Keeps the lower-cased key beside its row, so it is computed once per entry and not in each
// comparison, while the shown name keeps its case.
struct Sortable {
  DirEntryWire entry;
  std::string key;
};

}  // namespace

DirListing build_dir_listing(std::string_view path) {
  DirListing listing;
  auto resolved = util::resolve_cd_path(path);
  if (!resolved) {
    listing.path = std::string(path);
    listing.error = std::move(resolved).error();
    return listing;
  }
  const fs::path dir(*resolved);
  listing.path = *resolved;
  // Only "/" lacks a relative part: "/tmp" gets the parent "/", and "/" gets none.
  if (dir.has_relative_path()) listing.parent = util::display_path(dir.parent_path());

  std::error_code ec;
  // The path and parent are already set, so a folder that cannot be read still tells the client
  // where it is and what lies above it.
  fs::directory_iterator it(dir, ec);
  if (ec) {
    listing.error = fmt::format("cannot read directory: {}", ec.message());
    return listing;
  }
  // The root adds no "/" of its own.
  const std::string prefix = dir.has_relative_path() ? listing.path + "/" : listing.path;
  std::vector<Sortable> rows;
  std::size_t seen = 0;
  // Hidden entries count towards the limit too, which bounds the reading and not just the rows.
  // Sorting comes later, so which entries fall past the limit depends on the file system's order.
  for (; it != fs::directory_iterator() && seen < kMaxDirEntries; it.increment(ec), ++seen) {
    if (ec) break;
    std::string name = util::display_path(it->path().filename());
    if (name.starts_with('.')) continue;
    std::error_code kind_ec;
    // An entry whose kind cannot be read is still listed, as a non-directory.
    const bool is_dir = it->symlink_status(kind_ec).type() == fs::file_type::directory && !kind_ec;
    std::string key = lower(name);
    rows.push_back(Sortable{DirEntryWire{.name = name, .is_dir = is_dir, .full_path = prefix + name}, std::move(key)});
  }
  // Keys compare byte by byte. Names that differ only in case have equal keys and stay in the
  // order they were read.
  std::stable_sort(rows.begin(), rows.end(), [](const Sortable& a, const Sortable& b) {
    if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
    return a.key < b.key;
  });
  listing.entries.reserve(rows.size());
  for (auto& row : rows) listing.entries.push_back(std::move(row.entry));
  return listing;
}

std::expected<std::vector<std::string>, util::Error> build_recent_dirs(const state::StateManager& state) {
  std::vector<std::string> dirs;
  const auto& storage = state.conversations().storage();
  if (!storage) return dirs;
  auto summaries = storage->list();
  if (!summaries) return std::unexpected(std::move(summaries).error().wrap("cannot list conversations"));
  const std::string current = util::display_path(state.facts().session_cwd());
  std::unordered_set<std::string> met;
  const std::size_t scanned = std::min(summaries->size(), kRecentDirsScanned);
  // Nothing is sorted here: newest first rests on the order list() gives. Skipped summaries use up
  // the scan limit but not the answer limit.
  for (std::size_t i = 0; i < scanned && dirs.size() < kMaxRecentDirs; ++i) {
    const std::string& cwd = (*summaries)[i].cwd;
    // The insert stands last, so a folder is remembered before its check on disk; a deleted one
    // named by many conversations is looked up once.
    if (cwd.empty() || cwd == current || !met.insert(cwd).second) continue;
    std::error_code ec;
    if (!fs::is_directory(cwd, ec)) continue;  // follows links, as a folder switch would
    dirs.push_back(cwd);
  }
  return dirs;
}

}  // namespace corvane::protocol

namespace corvane::util::json {

using protocol::DirEntryWire;

template <>
inline constexpr auto kFields<DirEntryWire> = fields("struct DirEntryWire", field("name", &DirEntryWire::name),
                                                     field("is_dir", &DirEntryWire::is_dir),
                                                     field("full_path", &DirEntryWire::full_path));
template struct Described<DirEntryWire>;

}  // namespace corvane::util::json
