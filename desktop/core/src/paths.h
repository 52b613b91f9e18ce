// Where the desktop program finds the backend program and keeps its own
// files, and where the agent keeps the files the desktop program reads
// (config.yaml, its local CA, its own access token). The agent's places
// follow the XDG base-directory rules as the agent computes them.
// Paths only: nothing here creates or touches a file except the existence
// test of `choose_sidecar`. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::desktop {

struct DesktopPaths {
  std::filesystem::path sidecar;     // the backend program
  std::filesystem::path data_dir;    // the application's data directory
  std::filesystem::path log_dir;     // the application's log directory
  std::filesystem::path config_dir;  // the agent's configuration directory

  [[nodiscard]] std::filesystem::path session_log() const { return log_dir / "corvane-session.log"; }
  [[nodiscard]] std::filesystem::path pidfile() const { return data_dir / "sidecar.pid"; }
  [[nodiscard]] std::filesystem::path corvane_config() const { return config_dir / "config.yaml"; }
};

// What the directory rules read; `system()` reads the process environment
// and the user database.
struct DirEnv {
  std::function<std::optional<std::string>(std::string_view)> var;
  std::function<std::optional<std::filesystem::path>()> user_home;

  [[nodiscard]] static DirEnv system();
};

// "corvane" beside the running executable.
[[nodiscard]] std::filesystem::path sidecar_path(const std::filesystem::path& exe);
// `sidecar_path` when something is there (resolved, so that the pid file
// names the file the system will report for the process), else the
// bundle's copy under the resources, untested.
[[nodiscard]] std::filesystem::path choose_sidecar(const std::filesystem::path& exe,
                                                   const std::filesystem::path& resource_dir);

// The icon theme folder shipped with the program ("../share/icons" of
// its folder, in the build as in an install) when it holds the program's
// icon; none otherwise.
[[nodiscard]] std::optional<std::filesystem::path> icon_theme_dir(const std::filesystem::path& exe);
// The program's icon at 128 pixels in that folder.
[[nodiscard]] std::filesystem::path icon_file(const std::filesystem::path& theme_dir);

// The paths of this run, from the running executable and the window
// framework's resource, data and log directories of the application; the
// error text when the agent's configuration directory is unknown.
[[nodiscard]] std::expected<DesktopPaths, std::string> build_paths(const std::filesystem::path& exe,
                                                                   const std::filesystem::path& resource_dir,
                                                                   std::filesystem::path data_dir,
                                                                   std::filesystem::path log_dir,
                                                                   const DirEnv& env = DirEnv::system());

// The agent's configuration directory: XDG_CONFIG_HOME (absolute) or
// ~/.config, then "corvane"; none without a home directory.
[[nodiscard]] std::optional<std::filesystem::path> corvane_config_dir(const DirEnv& env = DirEnv::system());
// The agent's CA certificate: the cache directory, "corvane/tls/ca-cert.pem".
[[nodiscard]] std::optional<std::filesystem::path> corvane_ca_cert(const DirEnv& env = DirEnv::system());
// The token the agent keeps when none is configured: the data directory,
// "corvane/web-access-token".
[[nodiscard]] std::optional<std::filesystem::path> user_token_file(const DirEnv& env = DirEnv::system());

}  // namespace corvane::desktop
