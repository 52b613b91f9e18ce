// Parking for coroutines: the building block under the channels, the
// cancellation token and the manual clock, and for waits of other modules
// that no channel here fits (ui's outbound channel).
//
// A Waiter belongs to one waiting coroutine and one WaitList; both are
// guarded by the owner's mutex `mu`. The owner waits like this:
//
//   runtime::Waiter w(mu, list);
//   for (;;) {
//     {
//       std::lock_guard lock(mu);
//       w.disarm();                       // whatever woke us has been seen
//       if (ready) { ...; co_return ...; }
//       w.arm();                          // queue before unlocking: no lost wake
//     }
//     if (!co_await runtime::park(w)) co_return nothing;  // cancelled
//   }
//
// and wakes with list.notify_one()/notify_all() under `mu`, from any thread.
// park() returns true after a wake, possibly a spurious one: the caller checks
// again. When the waiting coroutine is cancelled (a task's abort, a timeout,
// a lost race), before or while it waits, park() ends before the caller acted
// on anything, and a wake it had already received is handed to the next
// waiter, so neither values nor wakes get lost. How it ends follows the
// coroutine's throw_if_cancelled setting: on (Asio's default) it throws
// boost::system::system_error(operation_aborted); off (race() turns it off
// for a Wait branch) it returns false, and the caller ends at once, taking
// nothing.
//
// The parked coroutine waits on an Asio timer of its own executor, so it
// counts as outstanding work, resumes on its executor and is destroyed with
// its io_context's other pending operations at shutdown.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <mutex>

namespace corvane::runtime {

class WaitList;
namespace detail {
struct Parked;  // the timer a parked coroutine waits on (wait_list.cpp)
}

class Waiter {
 public:
  Waiter(std::mutex& mu, WaitList& list) noexcept : mu_(&mu), list_(&list) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  // Leaves the list; a wake received but not acted on goes to the next waiter.
  ~Waiter();

  // REQUIRES: mu held. Queues this waiter for the next wake.
  void arm() noexcept;
  // REQUIRES: mu held. Leaves the queue; a received wake counts as handled.
  void disarm() noexcept;

 private:
  friend class WaitList;
  friend boost::asio::awaitable<bool> park(Waiter& w);

  std::mutex* mu_;
  WaitList* list_;
  Waiter* prev_ = nullptr;
  Waiter* next_ = nullptr;
  bool queued_ = false;
  bool woken_ = false;
  detail::Parked* parked_ = nullptr;  // set while park() waits
};

// Waiters in arrival order. Guarded by the owner's mutex: every member
// REQUIRES it held.
class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  [[nodiscard]] bool empty() const noexcept { return head_ == nullptr; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  void notify_one() noexcept;
  void notify_all() noexcept;
  // Wakes each waiter for which pred(waiter) holds.
  template <class Pred>
  void notify_if(Pred pred) {
    for (Waiter* w = head_; w != nullptr;) {
      Waiter* next = w->next_;
      if (pred(*w)) wake(*w);
      w = next;
    }
  }

 private:
  friend class Waiter;
  void push_back(Waiter& w) noexcept;
  void remove(Waiter& w) noexcept;
  void wake(Waiter& w) noexcept;

  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  std::size_t size_ = 0;
};

// Suspends the calling coroutine until `w` is woken (true) or the coroutine
// is cancelled (false, or a throw: see above). REQUIRES: w armed, and its
// mutex not held by the caller.
[[nodiscard]] boost::asio::awaitable<bool> park(Waiter& w);

}  // namespace corvane::runtime
