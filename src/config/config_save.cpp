#include "config/config_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "log/log.h"
#include "util/expected.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::config {
namespace {

constexpr std::string_view kLog = "corvane::config";

using Result = std::expected<void, util::Error>;

util::Error os_error(int code, std::string context) {
  util::Error error(fmt::format("{} (os error {})", std::system_category().message(code), code));
  error.wrap(std::move(context));
  return error;
}

// Fails with the current errno under `context`.
std::unexpected<util::Error> failed(const std::string& context) { return std::unexpected(os_error(errno, context)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // Closes now, reporting the result.
  [[nodiscard]] bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Created or truncated, never through a symbolic link, readable by the
// owner only from the moment it exists.
Fd open_private(const std::filesystem::path& path) {
  return Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file's bytes, or the errno of the failure.
std::expected<std::string, int> read_all(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(errno);
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// The backup and the temporary file alike: open, 0600, write, sync, close;
// every failure carries the one context.
Result write_private(const std::filesystem::path& path, std::string_view bytes, const std::string& open_context,
                     const std::string& chmod_context, const std::string& write_context,
                     const std::string& sync_context) {
  Fd fd = open_private(path);
  if (!fd.ok()) return failed(open_context);
  // An existing file keeps its mode through O_TRUNC.
  if (::fchmod(fd.get(), 0600) != 0) return failed(chmod_context);
  if (!write_all(fd.get(), bytes)) return failed(write_context);
  if (::fsync(fd.get()) != 0) return failed(sync_context);
  if (!fd.close()) return failed(sync_context);
  return {};
}

// Two saves into one folder would share config.yaml.tmp: one lock per
// folder (by its real path), kept for the life of the process.
std::shared_ptr<std::mutex> folder_lock(const std::filesystem::path& folder) {
  static std::mutex locks_mutex;
  static std::map<std::filesystem::path, std::shared_ptr<std::mutex>> locks;  // guarded by locks_mutex
  std::error_code ec;
  std::filesystem::path key = std::filesystem::canonical(folder, ec);
  if (ec) key = util::normalize_lexical(std::filesystem::absolute(folder, ec));
  const std::lock_guard guard(locks_mutex);
  auto& lock = locks[key];
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

// The rename is only durable once the folder's entry is on disk. The new
// file is in place either way, so a failure here is logged, not returned.
void sync_folder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok() || ::fsync(fd.get()) != 0) {
    log::warn(kLog, "could not sync folder {} after saving: {}", folder.native(),
              std::system_category().message(errno));
  }
}

}  // namespace

std::expected<SaveOutcome, util::Error> save_config_at(const std::filesystem::path& folder, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error(ec.value(), fmt::format("create_dir_all {}", folder.native())));

  const std::filesystem::path target = folder / "config.yaml";
  const std::filesystem::path backup = folder / "config.yaml.bak";
  const std::filesystem::path tmp = folder / "config.yaml.tmp";

  const std::shared_ptr<std::mutex> lock = folder_lock(folder);
  const std::lock_guard guard(*lock);

  SaveOutcome outcome{target, std::nullopt};
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    // A file that exists but cannot be read is never replaced without its copy.
    const std::string backup_context = fmt::format("backup to {}", backup.native());
    const auto previous = read_all(target);
    if (!previous) return std::unexpected(os_error(previous.error(), backup_context));
    TRY(write_private(backup, *previous, backup_context, backup_context, backup_context, backup_context));
    outcome.backup = backup;
  }

  TRY(write_private(tmp, text, fmt::format("create tmp {}", tmp.native()), fmt::format("chmod 0600 {}", tmp.native()),
                    fmt::format("write tmp {}", tmp.native()), fmt::format("sync tmp {}", tmp.native())));
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return failed(fmt::format("rename tmp → final at {}", target.native()));
  }
  sync_folder(folder);
  return outcome;
}

std::optional<std::string> resolve_token(std::optional<std::string_view> first, std::optional<std::string_view> second,
                                         std::optional<std::string_view> third) {
  for (const auto& candidate : {first, second, third}) {
    if (!candidate) continue;
    const std::string_view trimmed = util::trim_whitespace(*candidate);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> get_config_dir() { return util::config_dir(); }

}  // namespace corvane::config
