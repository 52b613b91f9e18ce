/*
 * Computes each per-user directory from a DirEnv, whose two functions supply environment variables
 * and the home in the user database. The data and cache homes come from base, which prefers an
 * absolute XDG variable and falls back to a folder under the home. The public functions append the
 * program's own folders to these. When no base is found, the outcome depends on the function: no
 * path, an error, or a path relative to the working folder.
 */
#include "util/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace corvane::util {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAppDir = "corvane";

std::optional<fs::path> home(const DirEnv& env) {
  // An empty HOME counts as unset; only then is the user database asked.
  if (auto h = env.var("HOME"); h && !h->empty()) return fs::path(*h);
  return env.user_home();
}

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> xdg(const DirEnv& env, std::string_view name) {
  auto v = env.var(name);
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> base(const DirEnv& env, std::string_view var, std::string_view fallback) {
  // The variable goes first, so XDG_CACHE_HOME=/c gives /c even when no home can be found.
  if (auto p = xdg(env, var)) return p;
  if (auto h = home(env)) return *h / fallback;
  return std::nullopt;
}

std::optional<fs::path> data_home(const DirEnv& env) { return base(env, "XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> cache_home(const DirEnv& env) { return base(env, "XDG_CACHE_HOME", ".cache"); }

}  // namespace

DirEnv DirEnv::system() {
  return DirEnv{
      .var = [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminating NUL, which a string_view does not promise, hence the
        // temporary string.
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
      },
      .user_home = []() -> std::optional<fs::path> {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when it has no fixed limit, and the buffer then takes 16384 bytes.
        std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd pw{};
        passwd* found = nullptr;
        // getpwuid_r returns 0 with a null result for a user without an entry, so both are tested.
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir || !*pw.pw_dir) {
          return std::nullopt;
        }
        // pw_dir points into buf, so the path must copy it before the lambda returns.
        return fs::path(pw.pw_dir);
      },
  };
}

std::optional<fs::path> config_dir(const DirEnv& env) {
  // Needs a home even when XDG_CONFIG_HOME is set, as callers have always seen it.
  auto h = home(env);
  if (!h) return std::nullopt;
  if (auto p = xdg(env, "XDG_CONFIG_HOME")) return *p / kAppDir;
  return *h / ".config" / kAppDir;
}

std::optional<fs::path> app_data_dir(const DirEnv& env) {
  auto d = data_home(env);
  if (!d) return std::nullopt;
  return *d / kAppDir;
}

std::optional<fs::path> mcp_auth_dir(const DirEnv& env) {
  auto c = cache_home(env);
  if (!c) return std::nullopt;
  return *c / kAppDir / "mcp-auth";
}

// With no data home this is "./corvane/uploads", which depends on the working folder.
fs::path uploads_root(const DirEnv& env) { return data_home(env).value_or(".") / kAppDir / "uploads"; }

fs::path conversations_dir(const DirEnv& env) { return data_home(env).value_or(".") / kAppDir / "conversations"; }

std::optional<fs::path> global_skills_dir(const DirEnv& env) {
  auto h = home(env);
  if (!h) return std::nullopt;
  return *h / ".agents" / "skills";
}

std::optional<fs::path> image_cache_dir(const DirEnv& env) {
  if (auto c = cache_home(env)) return *c / kAppDir / "images";
  // The runtime directory has no default under the home, so it counts only when its variable is an
  // absolute path.
  if (auto r = xdg(env, "XDG_RUNTIME_DIR")) return *r / kAppDir / "images";
  return std::nullopt;
}

std::expected<fs::path, Error> tls_dir(const DirEnv& env) {
  auto c = cache_home(env);
  if (!c) return std::unexpected(Error("no cache directory available to store the Corvane CA"));
  return *c / kAppDir / "tls";
}

}  // namespace corvane::util
