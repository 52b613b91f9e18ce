// Config::load: finding and reading the two configuration files.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "config/load/config.h"
#include "config/load/config_limits.h"
#include "config/load/legacy_layout.h"
#include "config/load/repo_path.h"
#include "config/yaml/yaml_tree.h"
#include "util/file.h"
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

std::unexpected<ConfigLoadError> io_problem(const fs::path& path, std::string reason) {
  return std::unexpected(ConfigLoadError{ConfigLoadError::Io{path, std::move(reason)}});
}

// The whole file as UTF-8 text, or why not. Only a regular file of at most
// kMaxConfigFileBytes is read: a FIFO, a device or a directory in its
// place is refused without being read or waited on.
std::expected<std::string, ConfigLoadError> read_text(const fs::path& path, const fs::path& shown_as,
                                                      util::ReadOptions options = {}) {
  auto text = util::read_file(path, kMaxConfigFileBytes, options);
  if (!text) {
    const util::FileError& error = text.error();
    // A directory keeps the system's wording ("Is a directory"), as any errno does.
    if (const int err = error.os_errno()) return io_problem(shown_as, util::os_message(err));
    if (const auto* other = std::get_if<util::FileError::NotRegular>(&error.kind)) {
      return io_problem(shown_as, fmt::format("not a regular file ({})", other->what));
    }
    const auto& large = std::get<util::FileError::TooLarge>(error.kind);
    return io_problem(shown_as, fmt::format("{} bytes, over the {} MiB limit for configuration files", large.size,
                                            kMaxConfigFileBytes >> 20));
  }
  if (!util::is_valid_utf8(*text)) return io_problem(shown_as, "stream did not contain valid UTF-8");
  return std::move(*text);
}

// The repository file, read only where resolve_in_repo allows.
std::expected<std::string, ConfigLoadError> read_repo_text(const fs::path& path, const fs::path& cwd) {
  auto resolved = resolve_in_repo(path, cwd);
  if (!resolved) return io_problem(path, std::move(resolved).error());
  // Links are resolved already: one planted since is not followed.
  return read_text(*resolved, path, {.follow_symlinks = false});
}

}  // namespace

std::expected<fs::path, std::string> resolve_in_repo(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::unexpected(util::os_message(ec.value()));
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(util::os_message(ec.value()));
  const auto [root_end, _] =
      std::mismatch(canonical_root.begin(), canonical_root.end(), resolved.begin(), resolved.end());
  if (root_end != canonical_root.end())
    return std::unexpected(std::string("a symbolic link that resolves outside the repository"));
  return resolved;
}

std::expected<Config, ConfigLoadError> Config::load(const fs::path& cwd, bool skip_repo,
                                                    std::span<const std::string> skill_names) {
  return load_from(util::config_dir(), cwd, skip_repo, skill_names);
}

std::expected<Config, ConfigLoadError> Config::load_from(const std::optional<fs::path>& config_dir, const fs::path& cwd,
                                                         bool skip_repo, std::span<const std::string> skill_names) {
  if (!config_dir) return std::unexpected(ConfigLoadError{ConfigLoadError::NotFound{cwd}});
  ConfigSource global{*config_dir / "config.yaml", {}};

  // A global file that is there but cannot be reached (a permission on the
  // way, a link loop) is an I/O problem, not a missing file.
  int error = 0;
  switch (presence(global.path, error)) {
    case Presence::Missing: return std::unexpected(ConfigLoadError{ConfigLoadError::NotFound{global.path}});
    case Presence::Unknown: return io_problem(global.path, util::os_message(error));
    case Presence::Present: break;
  }
  global.text = TRY(read_text(global.path, global.path));
  const Document global_doc = parse_document(global.text);
  if (document_is_legacy(global_doc)) return std::unexpected(ConfigLoadError{ConfigLoadError::Legacy{global.path}});

  std::optional<ConfigSource> repo;
  if (!skip_repo) {
    fs::path path = cwd / ".corvane" / "config.yaml";
    if (presence(path, error) == Presence::Present) {
      std::string text = TRY(read_repo_text(path, cwd));
      repo = ConfigSource{std::move(path), std::move(text)};
    }
  }

  std::optional<Document> repo_doc;
  if (repo) repo_doc = parse_document(repo->text);
  auto config =
      parse_trees({global, global_doc}, repo ? std::optional<Tree>(Tree{*repo, *repo_doc}) : std::nullopt, skill_names);
  if (!config) return std::unexpected(ConfigLoadError{ConfigLoadError::Invalid{std::move(config).error()}});
  return std::move(*config);
}

}  // namespace corvane::config
