// One desktop program per user: a lock file held for the program's life.
// The session bus hands a second start over to the first when there is a
// bus; the lock holds without one too, so that a second start never takes
// the first one's backend for a stale one. The lock goes with the process,
// however it ends. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::desktop {

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& o) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();

  // The lock at `path` (created owner-only); none while another process
  // (or another open of it) holds it; the error text when it cannot be
  // had at all.
  [[nodiscard]] static std::expected<std::optional<InstanceLock>, std::string> take(const std::filesystem::path& path);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The lock's place: XDG_RUNTIME_DIR when it is an absolute path, else the
// application's data directory.
[[nodiscard]] std::filesystem::path instance_lock_path(const std::optional<std::string>& runtime_dir,
                                                       const std::filesystem::path& data_dir);

}  // namespace corvane::desktop
