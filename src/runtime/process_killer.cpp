#include "runtime/process_killer.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace corvane::runtime::detail {

namespace {

ExitStatus from_wait_status(int ws) {
  if (WIFSIGNALED(ws)) return ExitStatus{128 + WTERMSIG(ws), WTERMSIG(ws)};
  return ExitStatus{WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, std::nullopt};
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
  thread_ = std::thread([this] { run(); });
}

ProcessKiller::~ProcessKiller() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  // The program is ending: nothing it started may outlive it.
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
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
    int timeout_ms = -1;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (!it->killed && now >= it->kill_at) {
        it->slot->signal_group(SIGKILL);
        it->killed = true;
      }
      bool done = it->slot->reaped() || (it->killed && !it->reap) || (it->killed && it->slot->try_reap());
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
    int r = ::poll(fds.data(), fds.size(), timeout_ms);
    if (r > 0 && (fds[0].revents & POLLIN)) {
      std::uint64_t count;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    lock.lock();
  }
}

}  // namespace corvane::runtime::detail
