// The bookkeeping of one child process (ProcessSlot) and the process-wide
// killer thread that ends and reaps the children nobody waits for any more,
// and the orphans this process adopts (orphans.h). Internal to runtime/
// (child.cpp).
//
// Lock order: the spawn mutex, then ProcessKiller's mutex, then a slot's
// mutex; never the other way round.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/child.h"

namespace corvane::runtime::detail {

// The variable that marks the processes of one Child (orphans.h).
inline constexpr std::string_view kJobVariable = "CORVANE_JOB";

// One child: its pid stays valid (not reaped, so not reused) until reap
// succeeds, so signals sent through the slot reach only its own group.
class ProcessSlot {
 public:
  // Takes over `pidfd` (closed once reaped). `job`: the mark its
  // processes carry (ProcessKiller::job_mark), 0 for none.
  ProcessSlot(pid_t pid, int pidfd, std::uint64_t job = 0) : pid_(pid), job_(job), pidfd_(pidfd) {}
  ProcessSlot(const ProcessSlot&) = delete;
  ProcessSlot& operator=(const ProcessSlot&) = delete;
  ~ProcessSlot();

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::uint64_t job() const { return job_; }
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
  const std::uint64_t job_;
  mutable std::mutex mu_;
  int pidfd_;                         // guarded by mu_
  std::optional<ExitStatus> status_;  // set once reaped; guarded by mu_
};

class ProcessKiller {
 public:
  static ProcessKiller& instance();

  // Held while a child is started and until it is tracked (or held as
  // an own child), so that the orphan sweep never takes it for an orphan.
  static std::mutex& spawn_mutex();
  // A new job number, and the CORVANE_JOB value that marks its processes.
  [[nodiscard]] static std::uint64_t next_job();
  [[nodiscard]] static std::string job_mark(std::uint64_t job);

  // Remembers a live child, for the kill at program exit.
  void track(const std::shared_ptr<ProcessSlot>& slot);
  // A child someone else waits for; REQUIRES: spawn_mutex() held.
  void hold_own(pid_t pid);
  void release_own(pid_t pid);
  // A command's leader was reaped: its orphans are due.
  void notice_exit();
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

  // An orphan this process adopted, seen alive, with the job its mark
  // names (empty: none). Only the killer's thread (and, once it has
  // stopped, the destructor) touches these.
  struct Orphan {
    int pidfd = -1;
    std::string job;
    bool killed = false;
  };

  void run();
  void wake();
  // Reaps the orphans that have ended and kills those whose command has
  // ended (with `ending`: all those of a command). Whether anything is left
  // to watch. REQUIRES: mu_ not held.
  bool sweep(bool ending);

  std::mutex mu_;
  std::vector<Job> jobs_;                         // guarded by mu_
  std::vector<std::weak_ptr<ProcessSlot>> live_;  // guarded by mu_
  std::set<pid_t> own_;                           // guarded by mu_
  bool stopping_ = false;                         // guarded by mu_
  std::atomic<bool> exits_ = false;               // a leader was reaped since the last sweep
  std::map<pid_t, Orphan> orphans_;
  int wake_fd_ = -1;  // an eventfd
  std::thread thread_;
};

}  // namespace corvane::runtime::detail
