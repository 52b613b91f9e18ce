#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace corvane::desktop {

InstanceLock::InstanceLock(InstanceLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::optional<InstanceLock>, std::string> InstanceLock::take(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // Close-on-exec: the backend does not inherit it, and a new image of
  // ours (a self-update) takes it afresh.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", path.native(), std::strerror(errno)));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::nullopt;
    return std::unexpected(fmt::format("{}: {}", path.native(), std::strerror(err)));
  }
  return InstanceLock(fd);
}

std::filesystem::path instance_lock_path(const std::optional<std::string>& runtime_dir,
                                         const std::filesystem::path& data_dir) {
  constexpr std::string_view kName = "com.corvane.desktop.lock";
  if (runtime_dir && std::filesystem::path(*runtime_dir).is_absolute())
    return std::filesystem::path(*runtime_dir) / kName;
  return data_dir / kName;
}

}  // namespace corvane::desktop
