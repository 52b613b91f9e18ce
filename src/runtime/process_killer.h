// The bookkeeping of one child process (ProcessSlot) and the process-wide
// killer thread that ends and reaps the children nobody waits for any more.
// Internal to runtime/ (child.cpp).
//
// Lock order: ProcessKiller's mutex, then a slot's mutex; never the other
// way round.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/child.h"

namespace corvane::runtime::detail {

// One child: its pid stays valid (not reaped, so not reused) until reap
// succeeds, so signals sent through the slot reach only its own group.
class ProcessSlot {
 public:
  // Takes over `pidfd` (closed once reaped).
  ProcessSlot(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ProcessSlot(const ProcessSlot&) = delete;
  ProcessSlot& operator=(const ProcessSlot&) = delete;
  ~ProcessSlot();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The pidfd while not reaped, else -1.
  [[nodiscard]] int pidfd() const;

  // Sends `sig` to the whole group unless the leader is reaped.
  void signal_group(int sig);

  // When the leader has exited: kills what is left of its group, reaps the
  // leader and gives its status (from then on, always the same). Nullopt
  // while it runs. Does not wait.
  std::optional<ExitStatus> try_reap();
  [[nodiscard]] bool reaped() const;

 private:
  const pid_t pid_;
  mutable std::mutex mu_;
  int pidfd_;                        // guarded by mu_
  std::optional<ExitStatus> status_;  // set once reaped; guarded by mu_
};

class ProcessKiller {
 public:
  static ProcessKiller& instance();

  // Remembers a live child, for the kill at program exit.
  void track(const std::shared_ptr<ProcessSlot>& slot);
  // SIGKILL to the group after `grace` unless the leader is reaped by then;
  // with `reap`, the killer also waits for the leader and reaps it (nobody
  // else will).
  void escalate(std::shared_ptr<ProcessSlot> slot, std::chrono::milliseconds grace, bool reap);

  ProcessKiller(const ProcessKiller&) = delete;
  ProcessKiller& operator=(const ProcessKiller&) = delete;

 private:
  ProcessKiller();
  ~ProcessKiller();  // at program exit: SIGKILL to every group still alive

  struct Job {
    std::shared_ptr<ProcessSlot> slot;
    std::chrono::steady_clock::time_point kill_at;
    bool killed = false;
    bool reap = false;
  };

  void run();
  void wake();

  std::mutex mu_;
  std::vector<Job> jobs_;                          // guarded by mu_
  std::vector<std::weak_ptr<ProcessSlot>> live_;   // guarded by mu_
  bool stopping_ = false;                          // guarded by mu_
  int wake_fd_ = -1;                               // an eventfd
  std::thread thread_;
};

}  // namespace corvane::runtime::detail
