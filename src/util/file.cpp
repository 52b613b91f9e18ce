#include "util/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "util/hex.h"
#include "util/percent.h"
#include "util/random.h"
#include "util/utf8.h"

namespace corvane::util {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kTempRandomHex = 16;
constexpr std::string_view kTempPrefix = ".tmp.";
// Past this a temporary file is taken as abandoned even when its process
// id is in use, which may be another process that got the id since.
constexpr std::time_t kTempMaxAgeSeconds = 60 * 60;
// A name taken by someone else is retried with fresh random bytes; more
// than a few collisions means something is planting names, not chance.
constexpr int kTempAttempts = 8;

std::unexpected<FileError> os_failure(std::string call, const fs::path& path, int err, fs::path to = {}) {
  return std::unexpected(FileError{FileError::Os{std::move(call), path, err, std::move(to)}});
}

std::string_view type_name(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR:
    case S_IFBLK: return "a device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "not a regular file";
  }
}

int open_retrying(const fs::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Created or truncated, never through a symbolic link.
int open_in_place(const fs::path& path, mode_t mode, int access = O_WRONLY) {
  return open_retrying(path, access | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
}

// The bytes in order, as many pieces in each call as the system takes.
std::expected<void, FileError> write_bytes(int fd, std::span<const std::string_view> pieces, const fs::path& path) {
  constexpr std::size_t kMaxPieces = 1024;  // IOV_MAX on Linux
  std::array<iovec, kMaxPieces> iov{};
  std::size_t next = 0;  // first piece not yet in iov
  std::size_t skip = 0;  // bytes of pieces[next] already written
  while (next < pieces.size()) {
    std::size_t count = 0;
    for (std::size_t i = next; i < pieces.size() && count < kMaxPieces; ++i) {
      const std::string_view piece = i == next ? pieces[i].substr(skip) : pieces[i];
      if (piece.empty()) continue;
      iov[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    }
    if (count == 0) break;
    const ssize_t n = ::writev(fd, iov.data(), static_cast<int>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure("write", path, errno);
    // A regular file that takes nothing would loop forever.
    if (n == 0) return os_failure("write", path, EIO);
    // Moves past what was written.
    auto left = static_cast<std::size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - skip) {
      left -= pieces[next].size() - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
  return {};
}

// `length` bytes from `offset` of another file, copied within the kernel
// where the file system can, else read and written.
std::expected<void, FileError> copy_span(int fd, const FileSpan& span, const fs::path& path) {
  auto offset = static_cast<off_t>(span.offset);
  std::uint64_t left = span.length;
  bool in_kernel = true;
  std::array<char, 1 << 16> buffer{};
  while (left > 0) {
    if (in_kernel) {
      const ssize_t n = ::copy_file_range(span.fd, &offset, fd, nullptr, static_cast<std::size_t>(left), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        in_kernel = false;
        continue;
      }
      if (n < 0) return os_failure("write", path, errno);
      if (n == 0) return os_failure("write", path, EIO);  // the source is shorter than said
      left -= static_cast<std::uint64_t>(n);
      continue;
    }
    const ssize_t got =
        ::pread(span.fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return os_failure("read", path, errno);
    if (got == 0) return os_failure("write", path, EIO);
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    if (auto written = write_bytes(fd, std::span(&piece, 1), path); !written) return written;
    offset += got;
    left -= static_cast<std::uint64_t>(got);
  }
  return {};
}

// The pieces in order: runs of bytes as many in each call as the system
// takes, stretches of other files copied.
std::expected<void, FileError> write_all(int fd, std::span<const FilePiece> pieces, const fs::path& path) {
  std::vector<std::string_view> run;
  for (std::size_t i = 0; i <= pieces.size(); ++i) {
    if (i < pieces.size()) {
      if (const auto* bytes = std::get_if<std::string_view>(&pieces[i])) {
        run.push_back(*bytes);
        continue;
      }
    }
    if (auto written = write_bytes(fd, run, path); !written) return written;
    run.clear();
    if (i < pieces.size()) {
      if (auto copied = copy_span(fd, std::get<FileSpan>(pieces[i]), path); !copied) return copied;
    }
  }
  return {};
}

std::expected<void, FileError> fsync_retrying(int fd, const fs::path& path) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return os_failure("fsync", path, errno);
  }
  return {};
}

// Mode, bytes and sync (unless told not to) on a descriptor just opened
// for writing; closed unless `keep_open`.
std::expected<void, FileError> fill(Fd& fd, const fs::path& path, std::span<const FilePiece> pieces, mode_t mode,
                                    bool sync = true, bool keep_open = false) {
  // Exactly `mode`: neither the umask nor an earlier file's mode remains.
  if (::fchmod(fd.get(), mode) != 0) return os_failure("fchmod", path, errno);
  if (auto written = write_all(fd.get(), pieces, path); !written) return written;
  if (sync) {
    if (auto synced = fsync_retrying(fd.get(), path); !synced) return synced;
  }
  if (keep_open) return {};
  if (const int err = fd.close()) return os_failure("close", path, err);
  return {};
}

std::vector<FilePiece> as_pieces(std::span<const std::string_view> bytes) {
  return std::vector<FilePiece>(bytes.begin(), bytes.end());
}

std::string hex_random() {
  std::array<std::uint8_t, kTempRandomHex / 2> raw{};
  fill_random(raw);
  return hex(raw);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() { close(); }

int Fd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int Fd::close() noexcept {
  if (fd_ < 0) return 0;
  // Linux frees the descriptor even when close fails: never retried.
  const int rc = ::close(release());
  return rc == 0 ? 0 : errno;
}

namespace {

// The one thread of the process that closes what close_in_background
// hands it. Freeing even a small file a save replaced takes a tenth of a
// millisecond or more on ext4; handing it over takes microseconds.
struct Closer {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Fd> queue;  // guarded by mu
  // The process whose thread it is: a forked child has none, and must not
  // touch mu, which the fork may have copied locked.
  std::atomic<pid_t> owner{0};
  std::atomic<bool> failed{false};  // no thread could be started
};
// Past this many waiting, a caller closes its own: the thread fell behind.
constexpr std::size_t kMaxWaiting = 256;

void run_closer(const std::shared_ptr<Closer>& closer) {
  std::unique_lock lock(closer->mu);
  for (;;) {
    closer->cv.wait(lock, [&] { return !closer->queue.empty(); });
    std::vector<Fd> closing = std::move(closer->queue);
    closer->queue.clear();
    lock.unlock();
    closing.clear();
    lock.lock();
  }
}

// Whether `fd` went to the closer thread (started on first use); false:
// the caller closes it.
bool hand_to_closer(Fd& fd) {
  // Held by the thread too, so it outlives the statics at exit.
  static const std::shared_ptr<Closer> closer = std::make_shared<Closer>();
  const pid_t self = ::getpid();
  if (closer->failed.load()) return false;
  if (closer->owner.load() != self) {
    pid_t none = 0;
    if (!closer->owner.compare_exchange_strong(none, self)) return false;  // a forked child
    try {
      std::thread([c = closer] { run_closer(c); }).detach();
    } catch (const std::system_error&) {
      closer->failed.store(true);
      // Whatever other threads queued meanwhile is closed here.
      std::lock_guard lock(closer->mu);
      closer->queue.clear();
      return false;
    }
  }
  {
    std::lock_guard lock(closer->mu);
    if (closer->failed.load() || closer->queue.size() >= kMaxWaiting) return false;
    closer->queue.push_back(std::move(fd));
  }
  closer->cv.notify_one();
  return true;
}

}  // namespace

void close_in_background(Fd fd) {
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0 || st.st_blocks == 0) {
    return;  // closed here, by fd's destructor: nothing to free
  }
  (void)hand_to_closer(fd);  // if not taken, fd's destructor closes it here
}

std::string os_message(int err) { return std::system_category().message(err); }

std::string os_error_text(int err) { return fmt::format("{} (os error {})", os_message(err), err); }

std::string FileError::message() const {
  struct Visitor {
    std::string operator()(const Os& e) const {
      if (!e.to.empty()) {
        return fmt::format("{} {} to {}: {}", e.call, display_path(e.path), display_path(e.to), os_message(e.err));
      }
      return fmt::format("{} {}: {}", e.call, display_path(e.path), os_message(e.err));
    }
    std::string operator()(const NotRegular& e) const {
      return fmt::format("{} is {}, not a regular file", display_path(e.path), e.what);
    }
    std::string operator()(const TooLarge& e) const {
      return fmt::format("{} is {} bytes, over the limit of {} bytes", display_path(e.path), e.size, e.limit);
    }
  };
  return std::visit(Visitor{}, kind);
}

const fs::path& FileError::path() const {
  return std::visit([](const auto& e) -> const fs::path& { return e.path; }, kind);
}

int FileError::os_errno() const {
  if (const auto* os = std::get_if<Os>(&kind)) return os->err;
  if (const auto* other = std::get_if<NotRegular>(&kind); other && other->what == type_name(S_IFDIR)) return EISDIR;
  return 0;
}

Error to_error(const FileError& error) {
  const int err = error.os_errno();
  return Error(err != 0 ? os_error_text(err) : error.message());
}

std::expected<std::string, FileError> read_file(const fs::path& path, std::size_t max_bytes, ReadOptions options) {
  // Some devices act on open alone (a tape rewinds): what is plainly no
  // regular file is refused unopened. The check on the open descriptor
  // below is the one that holds when the file is swapped in between.
  struct stat before {};
  const int looked = options.follow_symlinks ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before);
  if (looked == 0 && !S_ISREG(before.st_mode)) {
    return std::unexpected(FileError{FileError::NotRegular{path, std::string(type_name(before.st_mode))}});
  }
  const int flags = O_RDONLY | O_NONBLOCK | (options.follow_symlinks ? 0 : O_NOFOLLOW);
  Fd fd(open_retrying(path, flags, 0));
  if (!fd) return os_failure("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure("fstat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(FileError{FileError::NotRegular{path, std::string(type_name(st.st_mode))}});
  }
  if (options.shared_lock) {
    while (::flock(fd.get(), LOCK_SH) != 0) {
      if (errno != EINTR) return os_failure("lock", path, errno);
    }
    if (::fstat(fd.get(), &st) != 0) return os_failure("fstat", path, errno);
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return std::unexpected(FileError{FileError::TooLarge{path, size, max_bytes}});

  // One byte past the expected end, so the read that meets the end of the
  // file needs no growing; a file that grows keeps reading up to one byte
  // past the cap, which is how growth past it shows.
  std::string out(static_cast<std::size_t>(size) + (size < max_bytes ? 1 : 0), '\0');
  if (out.empty()) out.resize(1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > max_bytes) break;
      out.resize(std::min<std::size_t>(max_bytes + 1, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure("read", path, errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return std::unexpected(FileError{FileError::TooLarge{path, got, max_bytes}});
  out.resize(got);
  return out;
}

std::expected<void, FileError> write_file_synced(const fs::path& path, std::string_view bytes, mode_t mode) {
  Fd fd(open_in_place(path, mode));
  if (!fd) return os_failure("open", path, errno);
  const FilePiece piece = bytes;
  return fill(fd, path, std::span(&piece, 1), mode);
}

std::expected<Fd, FileError> open_append(const fs::path& path, mode_t mode) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK;
  Fd fd(open_retrying(path, kFlags | O_CREAT | O_EXCL, mode));
  if (fd) {
    // Ours: exactly `mode`, whatever the umask took away.
    if (::fchmod(fd.get(), mode) != 0) return os_failure("fchmod", path, errno);
    return fd;
  }
  if (errno != EEXIST) return os_failure("open", path, errno);
  fd = Fd(open_retrying(path, kFlags, 0));
  if (!fd) return os_failure("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure("fstat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(FileError{FileError::NotRegular{path, std::string(type_name(st.st_mode))}});
  }
  return fd;
}

std::expected<void, FileError> append_all(const Fd& fd, std::string_view bytes, const fs::path& path) {
  return write_bytes(fd.get(), std::span(&bytes, 1), path);
}

std::expected<std::size_t, FileError> read_full(const Fd& fd, std::span<std::byte> buffer, const fs::path& path) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure("read", path, errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::expected<std::uint64_t, FileError> copy_to_end(const Fd& from, const fs::path& from_path, const Fd& to,
                                                    const fs::path& to_path, std::uint64_t limit) {
  constexpr std::size_t kKernelStep = std::size_t{1} << 24;
  std::uint64_t copied = 0;
  bool in_kernel = true;
  std::vector<char> buffer;
  while (copied <= limit) {
    if (in_kernel) {
      const ssize_t n = ::copy_file_range(from.get(), nullptr, to.get(), nullptr, kKernelStep, 0);
      if (n > 0) {
        copied += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return copied;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        return os_failure("copy", from_path, errno);
      }
      in_kernel = false;
      buffer.resize(std::size_t{1} << 16);
    }
    const ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure("read", from_path, errno);
    if (n == 0) return copied;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    if (auto written = write_bytes(to.get(), std::span(&piece, 1), to_path); !written) {
      return std::unexpected(std::move(written).error());
    }
    copied += static_cast<std::uint64_t>(n);
  }
  return std::unexpected(FileError{FileError::TooLarge{from_path, copied, static_cast<std::size_t>(limit)}});
}

std::expected<void, FileError> create_dirs(const fs::path& dir, mode_t mode) {
  // Walk down from the first missing ancestor so every created level gets `mode`.
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) return os_failure("mkdir", *it, errno);
  }
  return {};
}

std::expected<void, FileError> write_new_file(const fs::path& path, std::string_view bytes, NewFileOptions options) {
  Fd fd(open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, options.mode));
  if (!fd) return os_failure("open", path, errno);
  const FilePiece piece = bytes;
  auto done = fill(fd, path, std::span(&piece, 1), options.mode, options.sync);
  if (!done) ::unlink(path.c_str());
  return done;
}

std::expected<Placed, FileError> place_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  fs::path temp;
  Fd fd;
  for (int attempt = 0; attempt < kTempAttempts && !fd; ++attempt) {
    temp = dir / temp_file_name(path.filename().native());
    fd = Fd(open_retrying(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return os_failure("open", temp, errno);
  const FilePiece piece = bytes;
  if (auto filled = fill(fd, temp, std::span(&piece, 1), mode); !filled) {
    ::unlink(temp.c_str());
    return std::unexpected(filled.error());
  }
  // A hard link never replaces what is there; file systems without links
  // get a rename told not to replace.
  Placed placed = Placed::Created;
  bool renamed = false;
  if (::link(temp.c_str(), path.c_str()) != 0) {
    const int link_err = errno;
    if (link_err == EEXIST) {
      placed = Placed::AlreadyThere;
    } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      renamed = true;
    } else if (errno == EEXIST) {
      placed = Placed::AlreadyThere;
    } else {
      ::unlink(temp.c_str());
      return os_failure("link", temp, link_err, path);
    }
  }
  if (!renamed) ::unlink(temp.c_str());
  if (placed == Placed::AlreadyThere) return placed;
  if (auto synced = sync_dir(dir); !synced) return std::unexpected(synced.error());
  return placed;
}

std::expected<fs::path, FileError> create_private_dir(const fs::path& parent, std::string_view prefix) {
  fs::path dir;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    dir = parent / (std::string(prefix) + hex_random());
    if (::mkdir(dir.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt + 1 == kTempAttempts) return os_failure("mkdir", dir, errno);
  }
  // The umask may have taken more than "group and others" away.
  Fd fd(open_retrying(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  const char* failed = !fd ? "open" : ::fchmod(fd.get(), 0700) != 0 ? "fchmod" : nullptr;
  if (failed == nullptr) return dir;
  const int err = errno;
  ::rmdir(dir.c_str());
  return os_failure(failed, dir, err);
}

bool is_private_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

std::expected<void, FileError> sync_dir(const fs::path& dir) {
  Fd fd(open_retrying(dir, O_RDONLY | O_DIRECTORY, 0));
  if (!fd) return os_failure("open", dir, errno);
  return fsync_retrying(fd.get(), dir);
}

std::expected<void, FileError> atomic_write(const fs::path& target, std::string_view bytes,
                                            AtomicWriteOptions options) {
  const FilePiece piece = bytes;
  return atomic_write(target, std::span(&piece, 1), std::move(options));
}

std::expected<void, FileError> atomic_write(const fs::path& target, std::span<const std::string_view> pieces,
                                            AtomicWriteOptions options) {
  return atomic_write(target, std::span<const FilePiece>(as_pieces(pieces)), std::move(options));
}

std::expected<void, FileError> atomic_write(const fs::path& target, std::span<const FilePiece> pieces,
                                            AtomicWriteOptions options, Fd* keep) {
  auto file = AtomicFile::create(target, std::move(options), keep != nullptr);
  if (!file) return std::unexpected(std::move(file).error());
  if (auto written = file->write(pieces); !written) return written;
  return file->commit(keep);
}

std::expected<AtomicFile, FileError> AtomicFile::create(const fs::path& target, AtomicWriteOptions options,
                                                        bool readable) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  fs::path temp = options.fixed_temp;
  const int access = readable ? O_RDWR : O_WRONLY;
  Fd fd;
  if (!temp.empty()) {
    fd = Fd(open_in_place(temp, options.mode, access));
  } else {
    for (int attempt = 0; attempt < kTempAttempts && !fd; ++attempt) {
      temp = dir / temp_file_name(target.filename().native());
      fd = Fd(open_retrying(temp, access | O_CREAT | O_EXCL | O_NOFOLLOW, options.mode));
      if (!fd && errno != EEXIST) break;
    }
  }
  // Nothing was created: what is at the temporary path is not ours to remove.
  if (!fd) return os_failure("open", temp, errno);
  AtomicFile file(target, std::move(temp), std::move(options), std::move(fd));
  // Exactly `mode`: neither the umask nor an earlier file's mode remains.
  if (::fchmod(file.fd_.get(), file.options_.mode) != 0) return os_failure("fchmod", file.temp_, errno);
  return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), options_(std::move(other.options_)),
      fd_(std::move(other.fd_)), written_(other.written_), started_(other.started_) {}

AtomicFile::~AtomicFile() {
  if (fd_) ::unlink(temp_.c_str());
}

std::expected<void, FileError> AtomicFile::write(std::span<const FilePiece> pieces) {
  if (auto written = write_all(fd_.get(), pieces, temp_); !written) return written;
  for (const auto& piece : pieces) {
    const auto* bytes = std::get_if<std::string_view>(&piece);
    written_ += bytes != nullptr ? bytes->size() : std::get<FileSpan>(piece).length;
  }
  start_writeback();
  return {};
}

std::expected<void, FileError> AtomicFile::write(std::string_view bytes) {
  const FilePiece piece = bytes;
  return write(std::span(&piece, 1));
}

void AtomicFile::start_writeback() {
  // Large enough that the calls cost little beside the copying, small
  // enough that the disk is writing a file of a megabyte or two long
  // before its text is done, so that the sync at commit finds little left
  // (a third of a 1 MB save's time went to the sync otherwise).
  constexpr std::uint64_t kStep = std::uint64_t{256} << 10;
  if (!options_.sync || written_ - started_ < kStep) return;
  // Only a start: its failure shows, if it matters, in the sync at commit.
  (void)::sync_file_range(fd_.get(), static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                          SYNC_FILE_RANGE_WRITE);
  started_ = written_;
}

std::expected<void, FileError> AtomicFile::commit(Fd* keep) {
  std::expected<void, FileError> done;
  if (options_.sync) done = fsync_retrying(fd_.get(), temp_);
  if (done && keep == nullptr) {
    if (const int err = fd_.close()) done = os_failure("close", temp_, err);
  }
  // The file replaced, held open across the rename so that freeing it (a
  // few hundred microseconds even for a small one) is left to the closer
  // thread. Missing, or anything unreadable, is simply not held.
  Fd replaced;
  if (done) replaced = Fd(::open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (done && ::rename(temp_.c_str(), target_.c_str()) != 0) done = os_failure("rename", temp_, errno, target_);
  close_in_background(std::move(replaced));
  if (!done) {
    ::unlink(temp_.c_str());
    (void)fd_.close();
    return done;
  }
  if (options_.sync_dir) {
    fs::path dir = target_.parent_path();
    if (dir.empty()) dir = ".";
    if (auto synced = sync_dir(dir); !synced && options_.on_dir_sync_error) options_.on_dir_sync_error(synced.error());
  }
  if (keep != nullptr) *keep = std::move(fd_);
  return {};
}

std::string temp_file_name(std::string_view target_name) {
  // Room for the prefix, pid and random part within a 255-byte file name.
  constexpr std::size_t kMaxTarget = 200;
  return fmt::format("{}{}.{}.{}", kTempPrefix, target_name.substr(0, kMaxTarget), ::getpid(), hex_random());
}

std::optional<TempFileName> parse_temp_file_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return std::nullopt;
  name.remove_prefix(kTempPrefix.size());
  const std::size_t random_dot = name.rfind('.');
  if (random_dot == std::string_view::npos) return std::nullopt;
  const std::string_view random = name.substr(random_dot + 1);
  if (random.size() != kTempRandomHex || !is_lower_hex(random)) return std::nullopt;
  name = name.substr(0, random_dot);
  const std::size_t pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
  const std::string_view pid_text = name.substr(pid_dot + 1);
  TempFileName out{std::string(name.substr(0, pid_dot)), 0};
  const auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), out.pid);
  if (ec != std::errc() || end != pid_text.data() + pid_text.size() || out.pid <= 0 || pid_text.front() == '0') {
    return std::nullopt;
  }
  return out;
}

bool is_abandoned_temp_file(const fs::path& path) {
  const auto name = parse_temp_file_name(path.filename().native());
  if (!name) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (std::time(nullptr) - st.st_mtime > kTempMaxAgeSeconds) return true;
  if (name->pid == ::getpid()) return false;
  // EPERM: the process exists but belongs to someone else.
  return ::kill(name->pid, 0) != 0 && errno == ESRCH;
}

}  // namespace corvane::util
