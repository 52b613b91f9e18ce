#include "util/hand_off.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace corvane::util {

struct HandedOff::Job {
  enum class State { Queued, Running, Done };
  std::function<void()> work;
  // False: never queued (a forked child); the caller's from the start.
  bool queued = true;
  State state = State::Queued;  // guarded by the pool's mutex
};

namespace {

struct Pool {
  std::atomic<pid_t> owner{0};  // the process whose threads these are
  std::mutex mu;
  std::condition_variable queued;  // work was queued
  std::condition_variable ended;   // some work ended
  std::deque<std::shared_ptr<HandedOff::Job>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;  // threads waiting for work
};

// Never destroyed: its threads wait on it until the process ends.
Pool& pool() {
  static Pool* const shared = new Pool;
  return *shared;
}

void serve(Pool& p) {
  std::unique_lock lock(p.mu);
  for (;;) {
    ++p.idle;
    p.queued.wait(lock, [&] { return !p.queue.empty(); });
    --p.idle;
    std::shared_ptr<HandedOff::Job> job = std::move(p.queue.front());
    p.queue.pop_front();
    job->state = HandedOff::Job::State::Running;
    lock.unlock();
    job->work();
    // What the work holds goes before its caller may go on.
    job->work = nullptr;
    lock.lock();
    job->state = HandedOff::Job::State::Done;
    // Not the last hold (the caller's handle waits for Done): once the
    // caller goes on, this thread frees nothing, so a fork then finds no
    // allocation of it under way.
    job.reset();
    p.ended.notify_all();
  }
}

// Whether this process may use the pool: not a child forked from the one
// that started it, whose threads it has not got (nor may it lock the
// pool, which a thread of its parent may have held at the fork).
bool own_pool(Pool& p) {
  const pid_t self = ::getpid();
  pid_t owner = 0;
  return p.owner.compare_exchange_strong(owner, self) || owner == self;
}

}  // namespace

HandedOff& HandedOff::operator=(HandedOff&& other) noexcept {
  if (this != &other) {
    join();
    job_ = std::move(other.job_);
  }
  return *this;
}

HandedOff hand_off(std::function<void()> work) {
  auto job = std::make_shared<HandedOff::Job>();
  Pool& p = pool();
  if (!own_pool(p)) {
    job->queued = false;
    return HandedOff(std::move(job));
  }
  job->work = std::move(work);
  bool start = false;
  {
    std::lock_guard lock(p.mu);
    p.queue.push_back(job);
    // Counting what is queued beside the threads that wait, a thread just
    // woken for earlier work is not counted twice.
    if (p.queue.size() > p.idle && p.threads < kHandOffThreads) {
      ++p.threads;
      start = true;
    }
  }
  if (start) {
    try {
      std::thread([&p] { serve(p); }).detach();
    } catch (const std::system_error&) {
      // None to be had now: the work waits for another thread or its caller.
      std::lock_guard lock(p.mu);
      --p.threads;
    }
  }
  p.queued.notify_one();
  return HandedOff(std::move(job));
}

bool HandedOff::take_back() {
  if (!job_) return false;
  if (!job_->queued) {
    job_.reset();
    return true;
  }
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  if (job_->state != Job::State::Queued) return false;
  p.queue.erase(std::find(p.queue.begin(), p.queue.end(), job_));
  job_->work = nullptr;
  job_.reset();
  return true;
}

void HandedOff::join() {
  if (!job_ || take_back()) return;
  Pool& p = pool();
  std::unique_lock lock(p.mu);
  p.ended.wait(lock, [&] { return job_->state == Job::State::Done; });
  job_.reset();
}

}  // namespace corvane::util
