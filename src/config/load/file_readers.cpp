#include "config/load/file_readers.h"

#include "config/resolve/repo_rules.h"

namespace corvane::config {
namespace {

// A repository profile: read as any profile, then held to the repository
// rules while its place in the file is still known.
struct RepoProfileEntry {
  ProfileEntry entry;
};

Status read_value(const Place& place, RepoProfileEntry& out) {
  TRY(read_value(place, out.entry));
  return check_repo_profile(place, out.entry);
}

}  // namespace

Read<ConfigFile> read_config_file(std::string_view text) { return read_config_file(parse_document(text)); }
Read<ConfigFile> read_config_file(const Document& doc) { return read_file<ConfigFile>(doc); }

Read<RepoFile> read_repo_file(std::string_view text) { return read_repo_file(parse_document(text)); }
Read<RepoFile> read_repo_file(const Document& doc) {
  const auto read = TRY(read_file<BasicRepoFile<RepoProfileEntry>>(doc));
  RepoFile out;
  for (const auto& [name, profile] : read.profiles) out.profiles.push_back(name, profile.entry);
  return out;
}

}  // namespace corvane::config
