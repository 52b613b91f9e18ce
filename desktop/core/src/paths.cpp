/*
 * Works out file locations from the executable's path, the directories handed in and a DirEnv,
 * whose two callables let the same rules run on the real environment or on made-up values. The
 * helpers at the top find a base directory, and the public functions append fixed names to it. An
 * unknown base travels up as nullopt, which build_paths turns into its error text.
 */
#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;

// An empty HOME counts as unset, and the user database is asked only then.
std::optional<fs::path> home(const DirEnv& env) {
  if (auto h = env.var("HOME"); h && !h->empty()) return fs::path(*h);
  return env.user_home();
}

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> xdg(const DirEnv& env, std::string_view name) {
  auto v = env.var(name);
  if (!v || v->empty() || !fs::path(*v).is_absolute()) return std::nullopt;
  return fs::path(*v);
}

// The variable is tried first, so no home is needed when it is usable. With HOME=/h and no
// variable, ".cache" gives /h/.cache.
std::optional<fs::path> base(const DirEnv& env, std::string_view var, std::string_view fallback) {
  if (auto p = xdg(env, var)) return p;
  if (auto h = home(env)) return *h / fallback;
  return std::nullopt;
}

}  // namespace

DirEnv DirEnv::system() {
  return DirEnv{
      .var = [](std::string_view name) -> std::optional<std::string> {
        // A string_view need not end in a zero byte, which getenv requires, hence the temporary
        // string.
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
      },
      .user_home = []() -> std::optional<fs::path> {
        const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf returns -1 when the system states no size; the fixed size is used then.
        std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd pw{};
        passwd* found = nullptr;
        // A user without an entry gives a return value of 0 with `found` null, so both are tested.
        // The strings of `pw` lie in `buf`, so the path must be built before `buf` goes.
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir || !*pw.pw_dir) {
          return std::nullopt;
        }
        return fs::path(pw.pw_dir);
      },
  };
}

fs::path sidecar_path(const fs::path& exe) {
  const fs::path dir = exe.parent_path();
  return dir.empty() ? fs::path("corvane") : dir / "corvane";
}

std::optional<fs::path> icon_theme_dir(const fs::path& exe) {
  // The ".." is removed in the text alone: /app/bin/x gives /app/share/icons, without following
  // links.
  const fs::path dir = (exe.parent_path() / ".." / "share" / "icons").lexically_normal();
  std::error_code ec;
  if (!fs::is_regular_file(icon_file(dir), ec)) return std::nullopt;
  return dir;
}

fs::path icon_file(const fs::path& theme_dir) {
  return theme_dir / "hicolor" / "128x128" / "apps" / "com.corvane.desktop.png";
}

fs::path choose_sidecar(const fs::path& exe, const fs::path& resource_dir) {
  const fs::path beside = sidecar_path(exe);
  std::error_code ec;
  if (fs::exists(beside, ec)) {
    // When the path cannot be resolved, the unresolved one is still used.
    const fs::path resolved = fs::canonical(beside, ec);
    return ec ? beside : resolved;
  }
  return resource_dir / "binaries" / "corvane-x86_64-unknown-linux-gnu";
}

std::expected<DesktopPaths, std::string> build_paths(const fs::path& exe, const fs::path& resource_dir,
                                                     fs::path data_dir, fs::path log_dir, const DirEnv& env) {
  auto config = corvane_config_dir(env);
  if (!config) return std::unexpected(std::string("no corvane config dir"));
  return DesktopPaths{.sidecar = choose_sidecar(exe, resource_dir),
                      .data_dir = std::move(data_dir),
                      .log_dir = std::move(log_dir),
                      .config_dir = std::move(*config)};
}

std::optional<fs::path> corvane_config_dir(const DirEnv& env) {
  // The agent needs a home even when XDG_CONFIG_HOME is set; so does this.
  const auto h = home(env);
  if (!h) return std::nullopt;
  if (auto p = xdg(env, "XDG_CONFIG_HOME")) return *p / "corvane";
  return *h / ".config" / "corvane";
}

std::optional<fs::path> corvane_ca_cert(const DirEnv& env) {
  auto c = base(env, "XDG_CACHE_HOME", ".cache");
  if (!c) return std::nullopt;
  return *c / "corvane" / "tls" / "ca-cert.pem";
}

std::optional<fs::path> user_token_file(const DirEnv& env) {
  auto d = base(env, "XDG_DATA_HOME", ".local/share");
  if (!d) return std::nullopt;
  return *d / "corvane" / "web-access-token";
}

}  // namespace corvane::desktop
