/*
 * Carries out process, file, probe and port requests with POSIX calls and /proc. run and spawn
 * both start programs through SpawnSetup, but run collects the output through two pipes and reaps
 * the process itself, while spawn sends the output to a log file and hands back a RealChild for
 * the caller to poll. read and read_tail go through open_file, which refuses anything but a
 * regular file, and port_owner uses read for the kernel's socket tables. Errors are returned as
 * SysError values, with ENOENT kept apart as NotFound.
 */
#include "real_sys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "http_probe.h"
#include "listen_table.h"
#include "paths.h"
#include "text.h"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it at the end of its scope, so the early error returns need no
// cleanup. -1 means it holds none; a move leaves the source at -1, which keeps one descriptor from
// being closed twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// err is passed in because a failed spawn returns its error number instead of setting errno.
SysError os_error(std::string_view what, const fs::path& path, int err) {
  return {err == ENOENT ? SysError::Kind::NotFound : SysError::Kind::Other,
          fmt::format("{} {}: {}", what, lossy_utf8(path.native()), std::strerror(err))};
}

// "name=value" strings and the pointer array the system wants.
struct Envp {
  std::vector<std::string> entries;
  std::vector<char*> pointers;

  explicit Envp(const Env& env) {
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    // Pointers are taken only once all entries are in place: a growing vector moves its strings
    // and would leave earlier pointers dangling.
    for (auto& e : entries) pointers.push_back(e.data());
    pointers.push_back(nullptr);
  }
};

struct Argv {
  std::vector<std::string> entries;
  std::vector<char*> pointers;

  // args come without the program's own name: /bin/sh with {"-c", "exit 3"} becomes /bin/sh, -c,
  // exit 3 and the closing null pointer.
  Argv(const fs::path& program, const std::vector<std::string>& args) {
    entries.push_back(program.native());
    entries.insert(entries.end(), args.begin(), args.end());
    for (auto& e : entries) pointers.push_back(e.data());
    pointers.push_back(nullptr);
  }
};

// Spawn settings shared by short commands and the session: stdin from
// /dev/null, `out` and `err` as standard output and error, every other
// descriptor closed, signal mask and dispositions back to the defaults
// (the shell blocks some in its threads and ignores SIGPIPE).
class SpawnSetup {
 public:
  SpawnSetup(int out, int err) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, out, 1);
    posix_spawn_file_actions_adddup2(&actions_, err, 2);
    // File actions run in the child in the order they were added. This one must stay last, as it
    // also closes the originals of `out` and `err`, which by then have been copied to 1 and 2.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    // The two signal sets above have no effect without these flags.
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  // The destructor destroys both members, so a copy would destroy them twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The process id, or the errno of the failed start.
  std::expected<pid_t, int> start(const fs::path& program, const std::vector<std::string>& args, const Env& env) {
    Argv argv(program, args);
    Envp envp(env);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.pointers.data(), envp.pointers.data());
    if (rc != 0) return std::unexpected(rc);
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Only a normal exit has a code; a process ended by a signal gives none.
std::optional<std::int32_t> exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

// Guards the cast to pid_t, where a value above INT_MAX would turn negative.
bool valid_pid(std::uint32_t pid) { return pid >= 1 && pid <= static_cast<std::uint32_t>(INT_MAX); }

// A process started by spawn. exited_ holds the result and also marks that waitpid has collected
// it, after which try_wait repeats the stored answer. Dropping the object neither stops nor reaps
// the process, so the owner polls try_wait until it reports an end.
class RealChild final : public Child {
 public:
  explicit RealChild(pid_t pid) : pid_(pid) {}

  [[nodiscard]] std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

  [[nodiscard]] std::expected<std::optional<Exited>, SysError> try_wait() override {
    if (exited_) return exited_;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // Zero means still running, which the caller sees as an empty optional rather than an error.
    if (r == 0) return std::nullopt;
    if (r < 0) return std::unexpected(SysError{SysError::Kind::Other, std::strerror(errno)});
    exited_ = Exited{exit_code(status)};
    return exited_;
  }

  // Once reaped, the id may belong to another process: no more signals.
  void interrupt() override {
    // A child that has ended but is not yet reaped still holds its id, so this cannot reach a
    // stranger.
    if (!exited_) ::kill(pid_, SIGINT);
  }
  void kill() override {
    if (!exited_) ::kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_;
  std::optional<Exited> exited_;
};

// Reads what is there without blocking; false at end of file or error.
bool drain(int fd, std::string& into, std::size_t cap) {
  std::array<char, 65536> buf;
  while (true) {
    // The descriptor must be non-blocking: the loop ends on EAGAIN once the pipe is empty, and
    // would otherwise hang there.
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      // With 10 bytes of room and 4096 read, 10 are kept. Later reads keep none but go on, so the
      // writer's pipe still empties.
      const std::size_t room = into.size() < cap ? cap - into.size() : 0;
      into.append(buf.data(), std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

std::expected<Fd, SysError> open_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type check below
  // then turns it away.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(os_error("cannot open", path, errno));
  struct stat st {};
  // Asking the open descriptor, not the path, checks the very file that will be read.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error("cannot stat", path, errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(
        SysError{SysError::Kind::Other, fmt::format("{} is not a regular file", lossy_utf8(path.native()))});
  return fd;
}

std::expected<std::string, SysError> read_rest(int fd, const fs::path& path, std::size_t cap) {
  std::string text;
  std::array<char, 65536> buf;
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error("cannot read", path, errno));
    if (n == 0) return text;
    // A file over the cap is an error, not a shortened text; exactly cap bytes still pass.
    // Counting what was read also works for files under /proc, whose reported size is 0.
    if (text.size() + static_cast<std::size_t>(n) > cap) {
      return std::unexpected(
          SysError{SysError::Kind::Other, fmt::format("{} is larger than {} bytes", lossy_utf8(path.native()), cap)});
    }
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

RealSysOptions RealSysOptions::for_this_process() {
  RealSysOptions options;
  options.base_env = sanitize_env(process_env());
  options.ca_file = corvane_ca_cert();
  return options;
}

RealSys::RealSys(RealSysOptions options) : options_(std::move(options)) {}

std::expected<RunOutput, SysError> RealSys::run(const fs::path& program, const std::vector<std::string>& args) {
  std::array<int, 2> out{-1, -1}, err{-1, -1};
  // Close-on-exec does not hinder our own child: the copies dup2 makes at 1 and 2 do not carry the
  // flag.
  if (::pipe2(out.data(), O_CLOEXEC) != 0) return std::unexpected(os_error("cannot run", program, errno));
  Fd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err.data(), O_CLOEXEC) != 0) return std::unexpected(os_error("cannot run", program, errno));
  Fd err_r(err[0]), err_w(err[1]);

  Env env = options_.base_env;
  // Removed first so that the name appears once and a value from the base environment cannot win.
  std::erase_if(env, [](const auto& e) { return e.first == "CORVANE_NO_OPEN"; });
  env.emplace_back("CORVANE_NO_OPEN", "1");
  SpawnSetup setup(out_w.get(), err_w.get());
  const auto started = setup.start(program, args, env);
  if (!started) return std::unexpected(os_error("cannot run", program, started.error()));
  const pid_t pid = *started;
  // Our write ends must go now. While we held them the pipes would never report end of file, and a
  // finished command would be waited on until the deadline.
  out_w.reset();
  err_w.reset();
  ::fcntl(out_r.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_r.get(), F_SETFL, O_NONBLOCK);

  // One loop reads both pipes as they fill, so a command that writes much
  // to both never blocks on a full pipe, and checks the exit every 50 ms.
  RunOutput result;
  const auto deadline = Clock::now() + options_.command_timeout;
  std::optional<int> status;
  bool out_open = true, err_open = true;
  while (true) {
    // poll skips an entry of -1, so with both pipes closed it is simply a pause of 50 ms between
    // exit checks.
    std::array<pollfd, 2> fds{pollfd{out_open ? out_r.get() : -1, POLLIN, 0},
                              pollfd{err_open ? err_r.get() : -1, POLLIN, 0}};
    ::poll(fds.data(), fds.size(), 50);
    if (out_open) out_open = drain(out_r.get(), result.stdout_text, kMaxOutput);
    if (err_open) err_open = drain(err_r.get(), result.stderr_text, kMaxOutput);
    // Asked only until the status is known: a second waitpid on a reaped child would fail and turn
    // a finished command into an error.
    if (!status) {
      int st = 0;
      const pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r < 0 && errno != EINTR) return std::unexpected(SysError{SysError::Kind::Other, std::strerror(errno)});
      if (r == pid) status = st;
    }
    // Done once it has ended and its pipes are closed; a process it left
    // behind holding a pipe only shortens the output, within the limit.
    if (status && (!(out_open || err_open) || Clock::now() >= deadline)) break;
    if (!status && Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      int st = 0;
      // SIGKILL cannot be caught, so a blocking wait will do here. It reaps the child, and the
      // output gathered so far is dropped.
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(SysError{SysError::Kind::TimedOut, "sidecar command timed out"});
    }
  }
  // Converted only when complete, since a character of several bytes may be split between two
  // reads.
  result.stdout_text = lossy_utf8(result.stdout_text);
  result.stderr_text = lossy_utf8(result.stderr_text);
  result.code = exit_code(*status);
  return result;
}

std::expected<std::unique_ptr<Child>, SysError> RealSys::spawn(SpawnSpec spec) {
  std::error_code ec;
  if (spec.log.has_parent_path()) {
    fs::create_directories(spec.log.parent_path(), ec);
    if (ec) {
      return std::unexpected(
          SysError{SysError::Kind::Other,
                   fmt::format("cannot create {}: {}", lossy_utf8(spec.log.parent_path().native()), ec.message())});
    }
  }
  // The log is made ready before the start, so a log that cannot be opened means no process.
  // O_TRUNC drops the previous content, and O_NOFOLLOW refuses a symbolic link as the last part of
  // the path.
  Fd log(::open(spec.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!log) return std::unexpected(os_error("cannot open", spec.log, errno));
  // The mode given to open counts only for a new file; an existing log with mode 0644 would keep
  // it.
  if (::fchmod(log.get(), 0600) != 0) return std::unexpected(os_error("cannot set the mode of", spec.log, errno));
  // Both streams share the one open file, so their writes interleave at
  // one offset instead of overwriting each other.
  SpawnSetup setup(log.get(), log.get());
  const auto started = setup.start(spec.program, spec.args, spec.env);
  if (!started) return std::unexpected(os_error("cannot run", spec.program, started.error()));
  return std::make_unique<RealChild>(*started);
}

Probe RealSys::probe(std::string_view url) { return http_probe(url, options_.ca_file, std::chrono::seconds(1)); }

// A missing file is an empty optional, not an error. Any other failure, including text that is not
// UTF-8, is an error.
std::expected<std::optional<std::string>, SysError> RealSys::read(const fs::path& path) {
  auto fd = open_file(path);
  if (!fd) {
    if (fd.error().kind == SysError::Kind::NotFound) return std::nullopt;
    return std::unexpected(std::move(fd.error()));
  }
  auto text = read_rest(fd->get(), path, kMaxFile);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!valid_utf8(*text)) {
    return std::unexpected(
        SysError{SysError::Kind::Other, fmt::format("{} is not UTF-8 text", lossy_utf8(path.native()))});
  }
  return std::move(*text);
}

// Seeks to the last max_bytes and then drops everything up to the first newline, as the cut may
// fall inside a line. Unlike read, it replaces bytes that are not UTF-8, so a damaged log can
// still be shown.
std::expected<std::optional<std::string>, SysError> RealSys::read_tail(const fs::path& path, std::size_t max_bytes) {
  auto fd = open_file(path);
  if (!fd) {
    if (fd.error().kind == SysError::Kind::NotFound) return std::nullopt;
    return std::unexpected(std::move(fd.error()));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(os_error("cannot stat", path, errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  const bool cut = size > max_bytes;
  if (cut && ::lseek(fd->get(), static_cast<off_t>(size - max_bytes), SEEK_SET) < 0) {
    return std::unexpected(os_error("cannot seek in", path, errno));
  }
  // The file may still grow as it is read: what is past max_bytes is left.
  std::string text;
  std::array<char, 65536> buf;
  while (text.size() < max_bytes) {
    const ssize_t n = ::read(fd->get(), buf.data(), std::min(buf.size(), max_bytes - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error("cannot read", path, errno));
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (cut) {
    const std::size_t nl = text.find('\n');
    // The first piece goes even when the cut happened to fall on a line start: "ab\ncd\n" with a
    // limit of 3 reads "cd\n" and returns nothing. A tail without any newline is also dropped
    // whole.
    text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
  }
  return lossy_utf8(text);
}

// Writes a temporary file and renames it over the target, so a reader finds either the old content
// or the new, never half of it. A failure before the rename leaves the old file as it was.
std::expected<void, SysError> RealSys::write_private(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  const fs::path dir = path.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) {
      return std::unexpected(
          SysError{SysError::Kind::Other, fmt::format("cannot create {}: {}", lossy_utf8(dir.native()), ec.message())});
    }
  }
  std::string name = path.filename().native();
  if (name.empty() || !valid_utf8(name)) name = "file";
  // In the target's own directory, because rename cannot cross file systems. Our process id keeps
  // two running programs from sharing one temporary file.
  const fs::path tmp = dir / fmt::format(".{}.{}.tmp", name, ::getpid());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(os_error("cannot create", tmp, errno));
  const auto fail = [&](std::string_view what) {
    // Saved first, since unlink may change errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(what, tmp, err));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write");
    // write may take fewer bytes than offered; the next round goes on from there.
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // empty or partial file.
  if (::fsync(fd.get()) != 0) return fail("cannot sync");
  if (::fchmod(fd.get(), 0600) != 0) return fail("cannot set the mode of");
  // Closed by hand to see its error. release gives up ownership first, so the destructor does not
  // close the same number again.
  if (::close(fd.release()) != 0) return fail("cannot close");
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot rename");
  return {};
}

std::expected<void, SysError> RealSys::remove(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error("cannot remove", path, errno));
  return {};
}

// Reads the link's text without following it, so a " (deleted)" ending reaches is_our_sidecar. A
// process that is gone or may not be inspected gives none.
std::optional<fs::path> RealSys::exe_of(std::uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  std::error_code ec;
  fs::path exe = fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

void RealSys::signal(std::uint32_t pid, bool kill) {
  // 0 and -1 would reach a whole group or every process we may signal.
  if (valid_pid(pid)) ::kill(static_cast<pid_t>(pid), kill ? SIGKILL : SIGINT);
}

// Matches socket inodes: those listening on the port, from the IPv4 and IPv6 tables, against those
// among the descriptors of `pid`. Whatever cannot be established counts as Other, so Child is a
// positive finding.
PortOwner RealSys::port_owner(std::uint32_t pid, std::uint16_t port) {
  std::vector<std::uint64_t> listening;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = read(table);
    // Without IPv6 there is no tcp6 table; an unreadable one hides nothing.
    if (!text && text.error().kind != SysError::Kind::NotFound) return PortOwner::Other;
    if (text && *text) {
      const auto rows = listening_inodes(**text, port);
      listening.insert(listening.end(), rows.begin(), rows.end());
    }
  }
  // Comes before the pid check, so a free port is Nobody even for an invalid pid.
  if (listening.empty()) return PortOwner::Nobody;
  if (!valid_pid(pid)) return PortOwner::Other;
  std::vector<std::uint64_t> held;
  std::error_code ec;
  for (fs::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const fs::path link = fs::read_symlink(it->path(), link_ec);
    // A descriptor closed between the listing and this read is skipped, as are links that are not
    // sockets.
    if (const auto inode = link_ec ? std::nullopt : socket_inode(link.native())) held.push_back(*inode);
  }
  if (ec) return PortOwner::Other;
  // Every listener must belong to the process: with inodes 100 and 200 listening and only 100
  // held, the answer is Other.
  for (const std::uint64_t inode : listening) {
    if (std::find(held.begin(), held.end(), inode) == held.end()) return PortOwner::Other;
  }
  return PortOwner::Child;
}

std::chrono::steady_clock::time_point RealSys::now() { return Clock::now(); }

void RealSys::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace corvane::desktop
