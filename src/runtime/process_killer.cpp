#include "runtime/process_killer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/orphans.h"

namespace corvane::runtime::detail {

namespace {

// Orphans of a command that is still running are reaped this often: each
// sweep reads every process's status line.
constexpr auto kSweepEvery = std::chrono::seconds(5);
constexpr auto kFollowUp = std::chrono::milliseconds(250);

// Set once this process is a subreaper: before that nothing is adopted,
// and whatever else the process starts and waits for is left alone.
std::atomic<bool> g_adopting = false;

ExitStatus from_wait_status(int ws) {
  if (WIFSIGNALED(ws)) return ExitStatus{128 + WTERMSIG(ws), WTERMSIG(ws)};
  return ExitStatus{WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, std::nullopt};
}

// This process's children, from every process's status line (the
// per-thread "children" files are not in every kernel).
std::vector<pid_t> children_of_self() {
  const long self = ::getpid();
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char line[512];
    const ssize_t n = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (n <= 0) continue;
    line[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
    const char* after = std::strrchr(line, ')');
    char state = 0;
    long ppid = 0;
    if (after != nullptr && std::sscanf(after + 1, " %c %ld", &state, &ppid) == 2 && ppid == self) {
      out.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(dir);
  return out;
}

// The CORVANE_JOB value in the process's environment; empty without one
// (or once it has ended, when its environment can no longer be read).
std::string job_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string env;
  char buffer[16384];
  ssize_t n;
  // Far beyond any environment a command has.
  while (env.size() < (std::size_t{1} << 20) && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
    env.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::string name = std::string(kJobVariable) + "=";
  for (std::size_t at = 0; at < env.size();) {
    const std::size_t end = std::min(env.find('\0', at), env.size());
    if (std::string_view(env).substr(at, end - at).starts_with(name))
      return env.substr(at + name.size(), end - at - name.size());
    at = end + 1;
  }
  return {};
}

}  // namespace

ProcessSlot::~ProcessSlot() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

int ProcessSlot::pidfd() const {
  std::lock_guard lock(mu_);
  return pidfd_;
}

bool ProcessSlot::reaped() const {
  std::lock_guard lock(mu_);
  return status_.has_value();
}

void ProcessSlot::signal_group(int sig) {
  std::lock_guard lock(mu_);
  if (!status_) ::kill(-pid_, sig);
}

std::optional<ExitStatus> ProcessSlot::try_reap() {
  std::lock_guard lock(mu_);
  if (status_) return status_;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    // ECHILD: someone reaped it behind our back (SIGCHLD ignored makes the
    // kernel do so); the group may still hold processes.
    ::kill(-pid_, SIGKILL);
    status_ = ExitStatus{-1, std::nullopt};
  } else if (info.si_pid == 0) {
    return std::nullopt;
  } else {
    // The leader is a zombie: its id still names the group, so the rest of
    // the group can be ended without risk of hitting a reused id.
    ::kill(-pid_, SIGKILL);
    int ws = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &ws, 0);
    } while (got < 0 && errno == EINTR);
    status_ = got == pid_ ? from_wait_status(ws) : ExitStatus{-1, std::nullopt};
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  return status_;
}

ProcessKiller& ProcessKiller::instance() {
  static ProcessKiller killer;
  return killer;
}

ProcessKiller::ProcessKiller() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Made first, so that it outlives this object's destruction.
  (void)spawn_mutex();
  thread_ = std::thread([this] { run(); });
}

std::mutex& ProcessKiller::spawn_mutex() {
  static std::mutex mu;
  return mu;
}

std::uint64_t ProcessKiller::next_job() {
  static std::atomic<std::uint64_t> count = 0;
  return ++count;
}

std::string ProcessKiller::job_mark(std::uint64_t job) {
  return std::to_string(::getpid()) + "-" + std::to_string(job);
}

void ProcessKiller::hold_own(pid_t pid) {
  std::lock_guard lock(mu_);
  own_.insert(pid);
}

void ProcessKiller::release_own(pid_t pid) {
  std::lock_guard lock(mu_);
  own_.erase(pid);
}

void ProcessKiller::notice_exit() {
  exits_.store(true);
  wake();
}

bool ProcessKiller::sweep(bool ending) {
  if (!g_adopting.load()) return false;
  // No child is between its start and its tracking meanwhile.
  std::lock_guard spawning(spawn_mutex());
  std::set<pid_t> known;
  std::set<std::string> running;
  {
    std::lock_guard lock(mu_);
    for (const auto& weak : live_) {
      if (auto slot = weak.lock(); slot && !slot->reaped()) {
        known.insert(slot->pid());
        if (slot->job() != 0) running.insert(job_mark(slot->job()));
      }
    }
    known.insert(own_.begin(), own_.end());
  }
  for (const pid_t pid : children_of_self()) {
    if (known.contains(pid) || orphans_.contains(pid)) continue;
    // Called directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    Orphan orphan;
    orphan.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    orphan.job = job_of(pid);
    orphans_.emplace(pid, std::move(orphan));
  }
  for (auto it = orphans_.begin(); it != orphans_.end();) {
    const pid_t pid = it->first;
    Orphan& orphan = it->second;
    siginfo_t info{};
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || info.si_pid == pid) {
      if (orphan.pidfd >= 0) ::close(orphan.pidfd);
      it = orphans_.erase(it);
      continue;
    }
    if (!orphan.killed && !orphan.job.empty() && (ending || !running.contains(orphan.job))) {
      // Not reaped, so still this process's child: its id (and the group
      // it leads) names nobody else.
      if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      orphan.killed = true;
    }
    ++it;
  }
  return !known.empty() || !orphans_.empty();
}

ProcessKiller::~ProcessKiller() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  // The program is ending: nothing it started may outlive it.
  {
    std::lock_guard lock(mu_);
    for (auto& weak : live_) {
      if (auto slot = weak.lock()) slot->signal_group(SIGKILL);
    }
    for (auto& job : jobs_) {
      job.slot->signal_group(SIGKILL);
      if (job.reap) {
        int fd = job.slot->pidfd();
        if (fd >= 0) {
          pollfd p{fd, POLLIN, 0};
          ::poll(&p, 1, 1000);
        }
        (void)job.slot->try_reap();
      }
    }
    // What the commands left outside their groups is adopted as the groups'
    // processes go, a moment after the kill.
    for (auto& weak : live_) {
      auto slot = weak.lock();
      if (const int fd = slot ? slot->pidfd() : -1; fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 500);
      }
    }
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (sweep(/*ending=*/true) && std::chrono::steady_clock::now() < give_up) {
    bool left = false;
    for (const auto& [pid, orphan] : orphans_) left = left || !orphan.job.empty();
    if (!left) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& [pid, orphan] : orphans_) {
    if (orphan.pidfd >= 0) ::close(orphan.pidfd);
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void ProcessKiller::track(const std::shared_ptr<ProcessSlot>& slot) {
  std::lock_guard lock(mu_);
  std::erase_if(live_, [](const std::weak_ptr<ProcessSlot>& w) { return w.expired(); });
  live_.push_back(slot);
}

void ProcessKiller::escalate(std::shared_ptr<ProcessSlot> slot, std::chrono::milliseconds grace, bool reap) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(Job{std::move(slot), std::chrono::steady_clock::now() + grace, false, reap});
  }
  wake();
}

void ProcessKiller::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void ProcessKiller::run() {
  std::unique_lock lock(mu_);
  auto next_sweep = std::chrono::steady_clock::now() + kSweepEvery;
  bool watching = false;  // the last sweep left something to watch
  // A second look shortly after a command ended: what its group held goes
  // a moment after the group is killed, and only then are its orphans ours.
  // time_point::max(): none due.
  auto follow_up = std::chrono::steady_clock::time_point::max();
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
    int timeout_ms = -1;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (!it->killed && now >= it->kill_at) {
        it->slot->signal_group(SIGKILL);
        it->killed = true;
      }
      const bool reaped_here = it->killed && it->reap && !it->slot->reaped() && it->slot->try_reap();
      if (reaped_here) exits_.store(true);
      bool done = reaped_here || it->slot->reaped() || (it->killed && !it->reap);
      if (done) {
        it = jobs_.erase(it);
        continue;
      }
      if (!it->killed) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(it->kill_at - now).count();
        timeout_ms = timeout_ms < 0 ? static_cast<int>(left) : std::min(timeout_ms, static_cast<int>(left));
      } else {
        fds.push_back(pollfd{it->slot->pidfd(), POLLIN, 0});
      }
      ++it;
    }
    lock.unlock();
    // A command that ended leaves its orphans due; the rest are reaped now
    // and then, and each one seen wakes this thread as it ends.
    if (exits_.exchange(false)) {
      watching = sweep(/*ending=*/false);
      follow_up = now + kFollowUp;
      next_sweep = now + kSweepEvery;
    } else if (now >= follow_up || (watching && now >= next_sweep)) {
      watching = sweep(/*ending=*/false);
      follow_up = std::chrono::steady_clock::time_point::max();
      next_sweep = now + kSweepEvery;
    }
    const std::size_t first_orphan = fds.size();
    for (const auto& [pid, orphan] : orphans_) {
      if (orphan.pidfd >= 0) fds.push_back(pollfd{orphan.pidfd, POLLIN, 0});
    }
    const bool following = follow_up != std::chrono::steady_clock::time_point::max();
    if (watching || following) {
      const auto at = following ? follow_up : next_sweep;
      const auto left = std::max<std::int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now()).count());
      timeout_ms = timeout_ms < 0 ? static_cast<int>(left) : std::min(timeout_ms, static_cast<int>(left));
    }
    int r = ::poll(fds.data(), fds.size(), timeout_ms);
    if (r > 0 && (fds[0].revents & POLLIN)) {
      std::uint64_t count;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    for (std::size_t i = first_orphan; r > 0 && i < fds.size(); ++i) {
      if (fds[i].revents != 0) exits_.store(true);
    }
    lock.lock();
  }
}

}  // namespace corvane::runtime::detail

namespace corvane::runtime {

void adopt_orphans() {
  // What a command started outside Child (a browser, an opener) must not
  // carry the mark of a command of whoever started this process.
  ::unsetenv(std::string(detail::kJobVariable).c_str());
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return;  // orphans then go where they always went
  // The killer's thread starts with the first child.
  detail::g_adopting.store(true);
}

pid_t start_own_child(const std::function<pid_t()>& start) {
  auto& killer = detail::ProcessKiller::instance();
  std::lock_guard spawning(detail::ProcessKiller::spawn_mutex());
  const pid_t pid = start();
  if (pid > 0) killer.hold_own(pid);
  return pid;
}

void release_own_child(pid_t pid) {
  auto& killer = detail::ProcessKiller::instance();
  killer.release_own(pid);
  // What it left (a double fork's grandchild) is this process's now.
  killer.notice_exit();
}

}  // namespace corvane::runtime
