// Where the program keeps its per-user files, after the XDG base-directory
// conventions. These only compute paths from the environment at the moment
// of the call: they never cache, create or touch anything.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace corvane::util {

// What the directory rules read; the defaults read the process environment
// and the user database. Tests substitute their own.
struct DirEnv {
  std::function<std::optional<std::string>(std::string_view name)> var;
  std::function<std::optional<std::filesystem::path>()> user_home;

  [[nodiscard]] static DirEnv system();
};

[[nodiscard]] std::optional<std::filesystem::path> config_dir(const DirEnv& env = DirEnv::system());
[[nodiscard]] std::optional<std::filesystem::path> app_data_dir(const DirEnv& env = DirEnv::system());
[[nodiscard]] std::optional<std::filesystem::path> mcp_auth_dir(const DirEnv& env = DirEnv::system());
// Without a data home these fall back to "./corvane/...".
[[nodiscard]] std::filesystem::path uploads_root(const DirEnv& env = DirEnv::system());
[[nodiscard]] std::filesystem::path conversations_dir(const DirEnv& env = DirEnv::system());
[[nodiscard]] std::optional<std::filesystem::path> global_skills_dir(const DirEnv& env = DirEnv::system());
// The image cache: "corvane/images" in the cache home, else in the runtime
// directory; none without either.
[[nodiscard]] std::optional<std::filesystem::path> image_cache_dir(const DirEnv& env = DirEnv::system());
[[nodiscard]] std::expected<std::filesystem::path, Error> tls_dir(const DirEnv& env = DirEnv::system());

}  // namespace corvane::util
