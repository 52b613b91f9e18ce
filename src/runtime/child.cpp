/*
 * Starts a program in a session of its own, on a pseudo-terminal or on pipes, and lets coroutines
 * read its output, feed its input and learn of its exit. Spawning prepares the descriptors, starts
 * the process, registers it with ProcessKiller and hands everything to a heap-allocated Impl.
 * Reads race output, exit and deadline, record what happened in Impl's members and decide from
 * those, so only one read may run at a time. A mutex guards the input descriptor alone. Destroying
 * a Child that is not yet reaped leaves the rest to ProcessKiller.
 */
#include "runtime/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "runtime/process_killer.h"
#include "runtime/race.h"
#include "util/file.h"

extern char** environ;

namespace corvane::runtime {

namespace asio = boost::asio;
using detail::ProcessKiller;
using detail::ProcessSlot;
using util::Fd;

namespace {

// `what` names the failed step and brings its own ": ", as in "no pipe: "; it is empty when
// starting the program itself failed.
ChildError spawn_error(const SpawnOptions& o, std::string_view what, int err) {
  return ChildError{
      ChildError::Code::Spawn, "cannot start `" + o.program + "`: " + std::string(what) + util::os_message(err), {}};
}

// The flag belongs to the open file description, so duplicates of `fd` become non-blocking too.
// Reading the flags first keeps the others as they were.
bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// This process's environment with `overrides` laid over it.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : overrides) replaced = replaced || k == name;
    // An overridden name is left out here rather than listed twice, because a lookup commonly
    // stops at the first match and would find the old value. With PATH overridden, the result has
    // one PATH entry, near the end.
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : overrides) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into `strings`, which must stay alive and unchanged until the process is
// started. The extra slot is for the null that ends argv and envp.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Owns the spawn actions so that every early return in spawn() releases them; SpawnAttr does the
// same for the attributes.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// The ends the parent keeps, and what the child's descriptors 0-2 become.
struct Plumbing {
  Fd output;               // read end (pty master)
  Fd errors;               // read end of standard error (SplitPipes only)
  Fd input;                // write end (a second descriptor of the master)
  Fd child_side;           // closed once the child is started
  std::string slave_path;  // pty only
};

std::expected<Plumbing, int> make_pty(const SpawnOptions& o) {
  Plumbing p;
  p.output = Fd(::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!p.output) return std::unexpected(errno);
  // The slave side cannot be opened until it is unlocked, so this comes before the open below.
  if (::grantpt(p.output.get()) != 0 || ::unlockpt(p.output.get()) != 0) return std::unexpected(errno);
  std::array<char, 128> name{};
  // ptsname_r returns the error number itself, and fills a local buffer where ptsname would use a
  // static one shared by all threads.
  if (int err = ::ptsname_r(p.output.get(), name.data(), name.size()); err != 0) return std::unexpected(err);
  p.slave_path = name.data();
  winsize size{};
  size.ws_row = o.rows;
  size.ws_col = o.cols;
  ::ioctl(p.output.get(), TIOCSWINSZ, &size);
  // Held open until the child has opened its own: a master whose slave was
  // never opened reads as hung up.
  p.child_side = Fd(::open(p.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!p.child_side) return std::unexpected(errno);
  // A separate descriptor lets the input be closed while output is still read. Both refer to the
  // same master.
  p.input = Fd(::fcntl(p.output.get(), F_DUPFD_CLOEXEC, 0));
  if (!p.input) return std::unexpected(errno);
  return p;
}

// `child_err` null: standard error shares the output pipe.
std::expected<Plumbing, int> make_pipes(Fd& child_in, Fd& child_out, Fd* child_err) {
  Plumbing p;
  int in[2], out[2];
  // Close-on-exec keeps the parent's ends out of the child. If the child inherited the write end
  // of its own input, it would never see that input end.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno);
  child_in = Fd(in[0]);
  p.input = Fd(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno);
  p.output = Fd(out[0]);
  child_out = Fd(out[1]);
  if (child_err != nullptr) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(errno);
    p.errors = Fd(err[0]);
    *child_err = Fd(err[1]);
  }
  return p;
}

void ignore_sigpipe_once() {
  // Writing into a pipe whose reader is gone must fail, not end this program.
  static std::once_flag once;
  // The setting covers the whole process and would survive exec, so spawn() resets the child's
  // signals to their defaults.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

// Lives on the heap so that a running read keeps valid buffers and members when the Child is
// moved.
struct Child::Impl {
  Impl(const asio::any_io_executor& ex, std::shared_ptr<ProcessSlot> s)
      : slot(std::move(s)), output(ex), errors(ex), input_watch(ex), exit_watch(ex), timer(ex) {}

  // After this no coroutine is left to collect the exit status, hence reap=true. The slot is
  // shared and can outlive this object.
  ~Impl() {
    if (!slot->reaped()) {
      slot->signal_group(SIGTERM);
      ProcessKiller::instance().escalate(slot, kKillGrace, /*reap=*/true);
    }
  }

  std::shared_ptr<ProcessSlot> slot;
  asio::posix::stream_descriptor output;
  asio::posix::stream_descriptor errors;       // SplitPipes only
  asio::posix::stream_descriptor input_watch;  // a copy of the input, to wait for room
  asio::posix::stream_descriptor exit_watch;   // a copy of the pidfd
  asio::steady_timer timer;
  // Keeps close_input() from closing the descriptor between a writer's check and its write, when
  // the number could already belong to another file.
  std::mutex input_mu;
  Fd input;  // guarded by input_mu

  boost::asio::awaitable<std::optional<std::string>> next(
      std::optional<std::chrono::steady_clock::time_point> deadline);
  boost::asio::awaitable<void> read_some();  // into `pending`, or sets output_done
  boost::asio::awaitable<void> wait_exit();
  boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point t);

  bool exited = false;                 // the leader is reaped
  bool output_done = false;            // end of output seen
  bool ended = false;                  // read() has returned nullopt
  // One slot is enough: next() hands it out before it starts another read.
  std::optional<std::string> pending;  // read but not yet handed out
  // Set by wait_exit(); without meaning until `exited` is true.
  std::chrono::steady_clock::time_point drain_until;
  std::array<char, 16384> buffer{};
  std::array<char, 4096> error_buffer{};
};

std::expected<Child, ChildError> Child::spawn(const asio::any_io_executor& ex, const SpawnOptions& o) {
  if (o.cwd) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*o.cwd, ec)) {
      return std::unexpected(
          ChildError{ChildError::Code::Spawn,
                     "cannot start `" + o.program + "`: the working directory " + o.cwd->string() + " does not exist",
                     {}});
    }
  }
  const bool pty = o.io == SpawnOptions::Io::Pty;
  if (!pty) ignore_sigpipe_once();

  const bool split = o.io == SpawnOptions::Io::SplitPipes;
  // The parent closes its copies of these ends once the child runs. As long as it held a write
  // end, reading the output would never reach the end.
  Fd child_in, child_out, child_err;
  auto plumbing = pty ? make_pty(o) : make_pipes(child_in, child_out, split ? &child_err : nullptr);
  if (!plumbing) return std::unexpected(spawn_error(o, pty ? "no pseudo-terminal: " : "no pipe: ", plumbing.error()));

  FileActions actions;
  posix_spawn_file_actions_t* fa = &actions.fa;
  if (o.cwd) posix_spawn_file_actions_addchdir_np(fa, o.cwd->c_str());
  if (pty) {
    // Opened after the child's setsid, without O_NOCTTY: the terminal
    // becomes the new session's controlling terminal.
    posix_spawn_file_actions_addopen(fa, 0, plumbing->slave_path.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(fa, 0, 1);
    posix_spawn_file_actions_adddup2(fa, 0, 2);
  } else {
    posix_spawn_file_actions_adddup2(fa, child_in.get(), 0);
    posix_spawn_file_actions_adddup2(fa, child_out.get(), 1);
    // Without a pipe of its own, standard error shares the output pipe, which keeps both streams
    // in the order they were written.
    posix_spawn_file_actions_adddup2(fa, split ? child_err.get() : child_out.get(), 2);
  }
  // Descriptors another thread opened without O_CLOEXEC stay here.
  posix_spawn_file_actions_addclosefrom_np(fa, 3);

  SpawnAttr attributes;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A new process inherits the signal mask and ignored signals. An empty mask and default actions
  // keep this program's choices, such as ignoring SIGPIPE, out of the child.
  posix_spawnattr_setsigmask(&attributes.attr, &none);
  posix_spawnattr_setsigdefault(&attributes.attr, &all);
  // The mask and the default set take effect only with their flags. SETSID makes the child leader
  // of a new session and process group, both numbered by its pid.
  posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_strings{o.program};
  argv_strings.insert(argv_strings.end(), o.args.begin(), o.args.end());
  // Everything it starts carries the mark, so what leaves its group is
  // still known as its own once adopted (orphans.h).
  const std::uint64_t job = ProcessKiller::next_job();
  // A caller's own entry for the job variable is dropped before the fresh one is added, and
  // child_environment() drops an inherited one, so the child gets exactly one mark.
  auto env = o.env;
  std::erase_if(env, [](const auto& entry) { return entry.first == detail::kJobVariable; });
  env.emplace_back(detail::kJobVariable, ProcessKiller::job_mark(job));
  std::vector<std::string> env_strings = child_environment(env);
  auto argv = c_strings(argv_strings);
  auto envp = c_strings(env_strings);

  pid_t pid = 0;
  // A plain name such as "make" is looked up in this process's PATH, not in one given in o.env;
  // "./make" is used as it stands.
  const bool search = o.program.find('/') == std::string::npos;
  // Until it is tracked, the orphan sweep must not take it for an orphan.
  ProcessKiller& killer = ProcessKiller::instance();
  std::unique_lock spawning(ProcessKiller::spawn_mutex());
  int err = search ? ::posix_spawnp(&pid, o.program.c_str(), fa, &attributes.attr, argv.data(), envp.data())
                   : ::posix_spawn(&pid, o.program.c_str(), fa, &attributes.attr, argv.data(), envp.data());
  if (err != 0) return std::unexpected(spawn_error(o, "", err));
  (void)plumbing->child_side.close();
  (void)child_in.close();
  (void)child_out.close();

  // Called directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // One descriptor goes to the slot and one to Asio, so each owner can close its own. An empty
  // `watch` covers both failures, the pidfd and its copy.
  Fd watch(pidfd ? ::fcntl(pidfd.get(), F_DUPFD_CLOEXEC, 0) : -1);
  if (!watch) {
    // Saved first, because the calls below may overwrite errno.
    int e = errno;
    ProcessSlot orphan(pid, pidfd.release());
    // The process already runs but could not be watched, so it is killed and reaped here, still
    // under the spawn lock.
    orphan.signal_group(SIGKILL);
    while (!orphan.try_reap()) ::usleep(1000);  // SIGKILL: gone in moments
    return std::unexpected(spawn_error(o, "cannot watch the process: ", e));
  }

  (void)child_err.close();
  auto slot = std::make_shared<ProcessSlot>(pid, pidfd.release(), job);
  killer.track(slot);
  spawning.unlock();
  auto impl = std::make_unique<Impl>(ex, slot);
  set_nonblocking(plumbing->output.get());
  set_nonblocking(plumbing->input.get());
  impl->output.assign(plumbing->output.release());
  impl->exit_watch.assign(watch.release());
  if (plumbing->errors) {
    set_nonblocking(plumbing->errors.get());
    impl->errors.assign(plumbing->errors.release());
  }
  // Asio waits for room on this copy while the writes use the original under the mutex. If the
  // copy fails, spawning still succeeds, and write() reports an error only when it would have to
  // wait.
  if (Fd copy(::fcntl(plumbing->input.get(), F_DUPFD_CLOEXEC, 0)); copy) impl->input_watch.assign(copy.release());
  impl->input = std::move(plumbing->input);
  return Child(std::move(impl));
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

std::uint32_t Child::pid() const { return static_cast<std::uint32_t>(impl_->slot->pid()); }

std::optional<ExitStatus> Child::exit_status() const {
  // The flag is set only while a read() runs, so a process that ended unobserved still has no
  // status here.
  if (!impl_->exited) return std::nullopt;
  return impl_->slot->try_reap();
}

asio::awaitable<void> Child::Impl::read_some() {
  boost::system::error_code ec;
  std::size_t n = co_await output.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
  // Kept even when this read lost a race: its bytes are already taken from
  // the descriptor and must reach the next read().
  if (n > 0) {
    pending.emplace(buffer.data(), n);
    co_return;
  }
  // Losing a race is not the end of the output, so `output_done` must stay false.
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  // The end (a pty whose last slave closed reads as EIO) or a read error.
  output_done = true;
}

asio::awaitable<void> Child::Impl::wait_exit() {
  for (;;) {
    boost::system::error_code ec;
    co_await exit_watch.async_wait(asio::posix::descriptor_base::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    // A pidfd turns readable when its process ends. Without a status the wait starts again, but an
    // error leaves the loop, which would otherwise spin.
    if (slot->try_reap() || ec) break;
  }
  // What the command left outside its group is due now.
  ProcessKiller::instance().notice_exit();
  exited = true;
  // A descendant may hold the output open long after the leader has gone, so reading continues
  // only until this time.
  drain_until = std::chrono::steady_clock::now() + Child::kDrainAfterExit;
}

asio::awaitable<void> Child::Impl::sleep_until(std::chrono::steady_clock::time_point t) {
  // Setting a new expiry cancels a wait still pending on this timer, so next() starts at most one
  // sleep per race.
  timer.expires_at(t);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<std::optional<std::string>> Child::Impl::next(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    // Comes before the other checks, so bytes already read are delivered even if the deadline has
    // passed or the process has exited.
    if (pending) co_return std::exchange(pending, std::nullopt);
    if (ended) co_return std::nullopt;
    // An empty string means the deadline passed; nullopt is kept for the end.
    if (deadline && Clock::now() >= *deadline) co_return std::string();
    if (!exited && !output_done) {
      if (deadline) {
        // The race's result is not needed: whoever finishes leaves its mark in the members, and
        // the next pass looks at those, even if two finished together.
        co_await race(read_some(), wait_exit(), sleep_until(*deadline));
      } else {
        co_await race(read_some(), wait_exit());
      }
    } else if (!exited) {  // output closed, the process still runs
      // Another read would report the end again at once and keep this loop busy, so only the exit
      // and the deadline are awaited.
      if (deadline) {
        co_await race(wait_exit(), sleep_until(*deadline));
      } else {
        co_await wait_exit();
      }
    } else if (output_done || Clock::now() >= drain_until) {
      ended = true;
    } else {
      // Wakes at the earlier of the two times. With the deadline 5 s away and the drain limit 1 s
      // away, it sleeps 1 s at most, and the next pass then ends the output.
      co_await race(read_some(), sleep_until(deadline ? std::min(*deadline, drain_until) : drain_until));
    }
  }
}

asio::awaitable<std::optional<std::string>> Child::read() { return impl_->next(std::nullopt); }

asio::awaitable<std::optional<std::string>> Child::read(std::chrono::steady_clock::time_point deadline) {
  return impl_->next(deadline);
}

// Never waits: a full pipe or terminal is an error here, while write() waits for room. Bytes
// accepted before a failure stay accepted, so sending the whole string again would repeat them.
std::expected<void, ChildError> Child::write_input(std::string_view bytes) {
  std::lock_guard lock(impl_->input_mu);
  auto fail = [&](std::string why) {
    return std::unexpected(
        ChildError{ChildError::Code::Write, "cannot write to process " + std::to_string(pid()) + ": " + why, {}});
  };
  if (!impl_->input) return fail("its input is closed");
  while (!bytes.empty()) {
    ssize_t n = ::write(impl_->input.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail("it is not reading its input");
    if (n < 0) return fail(errno == EIO || errno == EPIPE ? "it has ended" : util::os_message(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

asio::awaitable<std::optional<std::string>> Child::read_errors() {
  // Never opened unless the streams are split, and closed at the end, so both cases give nullopt.
  // The separate buffer lets this run alongside read().
  if (!impl_->errors.is_open()) co_return std::nullopt;
  boost::system::error_code ec;
  std::size_t n = co_await impl_->errors.async_read_some(asio::buffer(impl_->error_buffer),
                                                         asio::redirect_error(asio::use_awaitable, ec));
  if (n > 0) co_return std::string(impl_->error_buffer.data(), n);
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  impl_->errors.close();  // the end, or a read error
  co_return std::nullopt;
}

// `bytes` is taken by value because `rest` points into it across suspensions.
asio::awaitable<std::expected<void, ChildError>> Child::write(std::string bytes) {
  std::string_view rest(bytes);
  for (;;) {
    int err = 0;
    {
      // The lock is released before the wait below: a coroutine may resume on another thread, and
      // a mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(impl_->input_mu);
      if (!impl_->input) err = EBADF;
      while (err == 0 && !rest.empty()) {
        ssize_t n = ::write(impl_->input.get(), rest.data(), rest.size());
        if (n >= 0) {
          rest.remove_prefix(static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
          err = errno;
        }
      }
    }
    // Tested before the error, so an empty string succeeds even on a closed input.
    if (rest.empty()) co_return std::expected<void, ChildError>{};
    // No room is the one error worth waiting out. If a pipe takes 65536 of 100000 bytes, the next
    // write gives EAGAIN and the remaining 34464 wait for the reader.
    if (err != EAGAIN && err != EWOULDBLOCK) {
      const std::string why = err == EBADF                 ? "its input is closed"
                              : err == EIO || err == EPIPE ? "it has ended"
                                                           : util::os_message(err);
      co_return std::unexpected(
          ChildError{ChildError::Code::Write, "cannot write to process " + std::to_string(pid()) + ": " + why, {}});
    }
    boost::system::error_code ec;
    // Once there is room the loop locks and checks the input again, since it may have been closed
    // meanwhile.
    co_await impl_->input_watch.async_wait(asio::posix::descriptor_base::wait_write,
                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec) {
      co_return std::unexpected(ChildError{
          ChildError::Code::Write, "cannot write to process " + std::to_string(pid()) + ": " + ec.message(), {}});
    }
  }
}

void Child::close_input() {
  std::lock_guard lock(impl_->input_mu);
  (void)impl_->input.close();
  boost::system::error_code ec;
  // The copy must go too, as a pipe ends for its reader only when its last write end is closed.
  // Closing it also aborts a write() waiting for room, which then throws.
  impl_->input_watch.close(ec);
}

void Child::terminate() {
  // After reaping, the pid may already belong to another process and must not be signalled.
  if (impl_->slot->reaped()) return;
  impl_->slot->signal_group(SIGTERM);
  // reap=false leaves the exit status to this Child's own read().
  ProcessKiller::instance().escalate(impl_->slot, kKillGrace, /*reap=*/false);
}

}  // namespace corvane::runtime
