// Config::load: finding and reading the two configuration files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "config/config.h"
#include "config/legacy_layout.h"
#include "util/paths.h"
#include "util/utf8.h"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

enum class Presence { Missing, Present, Unknown };

// Follows symbolic links, so a link to nothing is missing.
Presence presence(const fs::path& path, int& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return Presence::Present;
  error = errno;
  return errno == ENOENT || errno == ENOTDIR ? Presence::Missing : Presence::Unknown;
}

std::string os_message(int error) { return std::error_code(error, std::generic_category()).message(); }

// The whole file as UTF-8 text, or why not. Through read(2) rather than a
// stream so that a directory in the file's place fails with its own error.
std::expected<std::string, ConfigLoadError> read_text(const fs::path& path) {
  const auto failed = [&](std::string reason) {
    return std::unexpected(ConfigLoadError{ConfigLoadError::Io{path, std::move(reason)}});
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(os_message(errno));
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return failed(os_message(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!util::is_valid_utf8(text)) return failed("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

std::expected<Config, ConfigLoadError> Config::load(const fs::path& cwd, bool skip_repo,
                                                    std::span<const std::string> skill_names) {
  return load_from(util::config_dir(), cwd, skip_repo, skill_names);
}

std::expected<Config, ConfigLoadError> Config::load_from(const std::optional<fs::path>& config_dir,
                                                         const fs::path& cwd, bool skip_repo,
                                                         std::span<const std::string> skill_names) {
  if (!config_dir) return std::unexpected(ConfigLoadError{ConfigLoadError::NotFound{cwd}});
  ConfigSource global{*config_dir / "config.yaml", {}};

  // A global file that is there but cannot be reached (a permission on the
  // way, a link loop) is an I/O problem, not a missing file.
  int error = 0;
  switch (presence(global.path, error)) {
    case Presence::Missing:
      return std::unexpected(ConfigLoadError{ConfigLoadError::NotFound{global.path}});
    case Presence::Unknown:
      return std::unexpected(ConfigLoadError{ConfigLoadError::Io{global.path, os_message(error)}});
    case Presence::Present:
      break;
  }
  global.text = TRY(read_text(global.path));
  if (text_is_legacy(global.text)) return std::unexpected(ConfigLoadError{ConfigLoadError::Legacy{global.path}});

  std::optional<ConfigSource> repo;
  if (!skip_repo) {
    fs::path path = cwd / ".corvane" / "config.yaml";
    if (presence(path, error) == Presence::Present) {
      std::string text = TRY(read_text(path));
      repo = ConfigSource{std::move(path), std::move(text)};
    }
  }

  auto config = parse(global, repo, skill_names);
  if (!config) return std::unexpected(ConfigLoadError{ConfigLoadError::Invalid{std::move(config).error()}});
  return std::move(*config);
}

}  // namespace corvane::config
