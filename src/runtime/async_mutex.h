// A lock for coroutines: lock() waits, without blocking a thread, until no
// one else holds it, and hands back a Lock that releases it when dropped.
//
//   auto held = co_await mutex.lock();   // one holder at a time
//   ...                                  // may co_await while held
//
// A release hands the lock straight to the longest waiter, so waiters get
// it in arrival order and a newcomer never slips in between; a waiter that
// is cancelled (task abort, timeout) leaves holding nothing, and a lock
// handed to it just then goes on to the next one.
//
// Threads: any thread may lock or release. The mutex outlives its Locks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <mutex>
#include <optional>

#include "runtime/wait_list.h"

namespace corvane::runtime {

class AsyncMutex {
 public:
  // Move-only; releases the mutex when destroyed (a moved-from Lock holds
  // nothing).
  class Lock {
   public:
    Lock(Lock&& other) noexcept : mutex_(other.mutex_) { other.mutex_ = nullptr; }
    Lock& operator=(Lock&& other) noexcept;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() { release(); }

   private:
    friend class AsyncMutex;
    explicit Lock(AsyncMutex* mutex) : mutex_(mutex) {}
    void release() noexcept;
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Lock> lock();
  // The lock when it is free and no one waits for it.
  [[nodiscard]] std::optional<Lock> try_lock();
  [[nodiscard]] bool is_locked() const;

 private:
  class HandOff;
  void unlock() noexcept;
  // REQUIRES: mu_ held. Makes the longest waiter the owner and wakes it;
  // false when no one waits.
  bool hand_to_next_locked() noexcept;

  mutable std::mutex mu_;
  bool locked_ = false;      // guarded by mu_; stays true across a hand-off
  Waiter* owner_ = nullptr;  // a woken waiter the lock was handed to; guarded by mu_
  WaitList waiters_;         // guarded by mu_
};

}  // namespace corvane::runtime
