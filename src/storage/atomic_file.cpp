/*
 * Writes a file by filling a temporary one and renaming it over the target, and creates private
 * directory chains. Each step of the write returns early on failure, so the rename is reached only
 * once the bytes are written, synced and closed. The small helpers hand errno values back as plain
 * ints, with 0 for success, and the public functions turn them into errors with context.
 */
#include "storage/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"

namespace corvane::storage {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "corvane::storage::atomic_file";

util::Error os_error(int err, std::string context) { return util::Error(os_error_text(err)).wrap(std::move(context)); }

// Closes the descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Returns close()'s errno, 0 on success.
  int close() {
    int rc = ::close(fd_);
    // Cleared even when close() fails, so the destructor does not close a descriptor number that
    // may already belong to another file.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Returns 0 or an errno. One write() may take only part of the bytes: if it takes 4 of 10, the
// next round offers the other 6.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::expected<void, util::Error> write_atomically(const AtomicWrite& how, std::string_view bytes) {
  Fd fd(::open(how.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(os_error(errno, fmt::format("create {}", how.temp.native())));
  if (int err = write_all(fd.get(), bytes)) {
    return std::unexpected(util::Error(fmt::format("{}: {}", how.write_failure, os_error_text(err))));
  }
  // Synced before the rename, so the target's name does not come to point at data that is not yet
  // on disk.
  if (int err = fsync_retrying(fd.get())) {
    return std::unexpected(os_error(err, fmt::format("sync {}", how.temp.native())));
  }
  if (int err = fd.close()) return std::unexpected(os_error(err, fmt::format("close {}", how.temp.native())));
  if (::rename(how.temp.c_str(), how.target.c_str()) != 0) {
    return std::unexpected(
        os_error(errno, fmt::format("rename {} to {}", how.temp.native(), how.target.native())));
  }
  // The new file is in place; a failed directory sync only weakens its
  // durability across a power cut, so it is not reported as a failed write.
  fs::path dir = how.target.parent_path();
  // A bare name such as "a.json" has an empty parent path, which open() would reject.
  if (dir.empty()) dir = ".";
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int err = dir_fd.get() < 0 ? errno : fsync_retrying(dir_fd.get());
  if (err != 0) log::warn(kTarget, "Failed to sync directory {}: {}", dir.native(), os_error_text(err));
  return {};
}

std::expected<void, util::Error> create_private_dirs(const fs::path& dir) {
  // Walk down from the first missing ancestor so every created level gets 0700.
  std::vector<fs::path> missing;
  // For /a/b/c where only /a exists, this collects /a/b/c and then /a/b; the reverse loop below
  // creates /a/b first.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    // The root is its own parent, so the walk would not end there by itself.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may create the directory after the stat above, so EEXIST counts as success.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(os_error(errno, fmt::format("create directory {}", it->native())));
    }
  }
  return {};
}

}  // namespace corvane::storage
