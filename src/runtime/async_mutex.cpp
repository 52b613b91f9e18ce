#include "runtime/async_mutex.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <utility>

namespace corvane::runtime {

// Lives in lock()'s frame: when the waiting coroutine leaves without taking
// the lock (cancelled), a hand-off meant for it goes on to the next waiter.
class AsyncMutex::HandOff {
 public:
  HandOff(AsyncMutex& mutex, Waiter& waiter) : mutex_(mutex), waiter_(waiter) {}
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;
  ~HandOff() {
    if (taken) return;
    std::lock_guard lock(mutex_.mu_);
    // Counted as seen, so the waiter's own clean-up wakes no one more.
    waiter_.disarm();
    if (mutex_.owner_ != &waiter_) return;
    mutex_.owner_ = nullptr;
    if (!mutex_.hand_to_next_locked()) mutex_.locked_ = false;
  }

  bool taken = false;

 private:
  AsyncMutex& mutex_;
  Waiter& waiter_;
};

AsyncMutex::Lock& AsyncMutex::Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    release();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutex::Lock::release() noexcept {
  if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
}

boost::asio::awaitable<AsyncMutex::Lock> AsyncMutex::lock() {
  Waiter w(mu_, waiters_);
  HandOff guard(*this, w);
  for (;;) {
    {
      std::lock_guard lock(mu_);
      w.disarm();
      // Free means no one waits: a release with waiters hands over instead.
      if (owner_ == &w || !locked_) {
        owner_ = nullptr;
        locked_ = true;
        guard.taken = true;
        co_return Lock(this);
      }
      w.arm();
    }
    // There is no lock to give: a cancelled lock() throws even where the
    // coroutine takes cancellations as values.
    if (!co_await park(w)) throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

std::optional<AsyncMutex::Lock> AsyncMutex::try_lock() {
  std::lock_guard lock(mu_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Lock(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(mu_);
  return locked_;
}

bool AsyncMutex::hand_to_next_locked() noexcept {
  Waiter* next = nullptr;
  waiters_.notify_if([&next](Waiter& w) {
    if (next != nullptr) return false;
    next = &w;
    return true;
  });
  owner_ = next;
  return next != nullptr;
}

void AsyncMutex::unlock() noexcept {
  std::lock_guard lock(mu_);
  if (!hand_to_next_locked()) locked_ = false;
}

}  // namespace corvane::runtime
