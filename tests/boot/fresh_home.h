// The whole environment of an end-to-end run: a fresh home with its own
// XDG folders under `home`, and a PATH of the system's programs only.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace corvane::e2e {

inline std::map<std::string, std::string> fresh_home_env(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "work");
  return {{"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"PATH", "/usr/bin:/bin"}};
}

}  // namespace corvane::e2e
