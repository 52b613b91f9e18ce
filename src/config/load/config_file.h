// The two root records: the global file (config.yaml in the configuration
// directory) and a repository's .corvane/config.yaml, with the top-level
// key rules of both. Values; any thread.
//
// The entry records below the top level have headers of their own and are
// type parameters here, so the top level can be read and tested on its
// own. The program's records are the instantiations:
//     using ConfigFile = BasicConfigFile<ProviderEntry, McpServerConfig, ProfileEntry, General>;
//     using RepoFile = BasicRepoFile<ProfileEntry>;
//     Read<ConfigFile> read_config_file(std::string_view text) { return read_file<ConfigFile>(text); }
//     Read<RepoFile> read_repo_file(std::string_view text) { return read_file<RepoFile>(text); }
#pragma once

#include <string_view>
#include <vector>

#include "config/yaml/named.h"
#include "config/yaml/reader.h"

namespace corvane::config {

template <class Provider, class Mcp, class Profile, class GeneralSettings>
struct BasicConfigFile {
  std::vector<Provider> providers;
  std::vector<Mcp> mcps;
  Named<Profile> profiles;
  GeneralSettings general;
};

template <class Profile>
struct BasicRepoFile {
  Named<Profile> profiles;
};

// Every key optional, named in messages as providers, mcps, profiles,
// general. An absent "general" is read exactly as an empty map would be.
template <class Provider, class Mcp, class Profile, class GeneralSettings>
Status read_value(const Place& place, BasicConfigFile<Provider, Mcp, Profile, GeneralSettings>& out) {
  Record root(place, "struct ConfigFile");
  TRY(root.defaulted("providers", out.providers)
          .defaulted("mcps", out.mcps)
          .defaulted("profiles", out.profiles)
          .defaulted("general", out.general)
          .read());
  if (!root.has("general")) {
    TRY(read_value(place.at_key("general", empty_plain_node()), out.general));
  }
  return {};
}

// "profiles" is required; its absence is shown as "declare at least one
// profile" (reader_error).
template <class Profile>
Status read_value(const Place& place, BasicRepoFile<Profile>& out) {
  return Record(place, "struct RepoFile").required("profiles", out.profiles).read();
}

// Reads the whole text of either file, e.g. read_file<ConfigFile>(text),
// or its tree once parsed; a failure becomes a ConfigError through
// reader_error.
template <class File>
[[nodiscard]] Read<File> read_file(std::string_view text) {
  return read_document<File>(text);
}
template <class File>
[[nodiscard]] Read<File> read_file(const Document& doc) {
  return read_document<File>(doc);
}

}  // namespace corvane::config
