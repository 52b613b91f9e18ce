/*
 * Implements the semaphore as a counter under a mutex with a list of waiters. add() and close()
 * wake all of them, and each checks the state again for itself, so a waiter whose n is still not
 * covered parks once more.
 */
#include "cloud/sessions/permits.h"

#include <boost/asio/awaitable.hpp>

#include <limits>

#include "util/saturating.h"

namespace corvane::cloud {
namespace {

// `keep` holds the semaphore alive while the waiter sits on its list.
boost::asio::awaitable<bool> take(std::shared_ptr<Permits> keep, std::mutex& mu, runtime::WaitList& waits,
                                  std::uint64_t& available, const bool& closed, std::uint64_t n) {
  runtime::Waiter w(mu, waits);
  (void)keep;
  for (;;) {
    {
      std::lock_guard lock(mu);
      w.disarm();
      if (closed) co_return false;
      if (available >= n) {
        available -= n;
        co_return true;
      }
      // Armed under the same lock as the check, so an add() between the check and park() is not
      // missed.
      w.arm();
    }
    if (!co_await runtime::park(w)) co_return false;
  }
}

}  // namespace

void Permits::add(std::uint64_t n) {
  std::lock_guard lock(mu_);
  available_ = util::saturating_add(available_, n);
  waits_.notify_all();
}

void Permits::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  waits_.notify_all();
}

std::uint64_t Permits::available() const {
  std::lock_guard lock(mu_);
  return available_;
}

bool Permits::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

runtime::Wait<bool> acquire(std::shared_ptr<Permits> permits, std::uint64_t n) {
  // Bound before `permits` is moved from; `keep` then owns the object.
  Permits& p = *permits;
  return runtime::Wait<bool>(take(std::move(permits), p.mu_, p.waits_, p.available_, p.closed_, n));
}

}  // namespace corvane::cloud
