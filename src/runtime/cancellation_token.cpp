/*
 * Keeps one shared state per token, with a flag, weak links to child tokens and a list of waiting
 * coroutines. Cancelling sets the flag and wakes the waiters under the state's lock, then passes
 * on to the children that still exist.
 */
#include "runtime/cancellation_token.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/wait.h"
#include "runtime/wait_list.h"

namespace corvane::runtime {

namespace detail {

struct TokenState {
  std::atomic<bool> cancelled{false};
  std::mutex mu;
  std::vector<std::weak_ptr<TokenState>> children;  // guarded by mu
  WaitList waits;                                   // guarded by mu
};

namespace {

// The first caller gets past the exchange; later or concurrent ones return at once.
void cancel_state(const std::shared_ptr<TokenState>& s) {
  std::vector<std::weak_ptr<TokenState>> children;
  {
    std::lock_guard lock(s->mu);
    if (s->cancelled.exchange(true)) return;
    children.swap(s->children);
    s->waits.notify_all();
  }
  // Children are cancelled outside the parent's lock: at most one token lock
  // is ever held.
  for (auto& weak : children) {
    if (auto child = weak.lock()) cancel_state(child);
  }
}

// The flag is checked and the waiter armed under one lock, so a cancel cannot fall between them
// unnoticed. Holding `s` keeps the state alive while waiting.
boost::asio::awaitable<void> wait_cancelled(std::shared_ptr<TokenState> s) {
  Waiter w(s->mu, s->waits);
  for (;;) {
    {
      std::lock_guard lock(s->mu);
      w.disarm();
      if (s->cancelled.load()) co_return;
      w.arm();
    }
    if (!co_await park(w)) co_return;
  }
}

}  // namespace
}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::TokenState>()) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::TokenState> s) noexcept : state_(std::move(s)) {}

void CancellationToken::cancel() const { detail::cancel_state(state_); }

bool CancellationToken::is_cancelled() const noexcept { return state_->cancelled.load(); }

Wait<void> CancellationToken::cancelled() const { return Wait<void>(detail::wait_cancelled(state_)); }

CancellationToken CancellationToken::child_token() const {
  auto child = std::make_shared<detail::TokenState>();
  {
    std::lock_guard lock(state_->mu);
    // Checked under the lock that cancel_state takes: the child is either in the list before it is
    // swapped out, or starts cancelled.
    if (state_->cancelled.load()) {
      child->cancelled.store(true);
    } else {
      // Forget children that are gone, so a long-lived parent does not grow.
      std::erase_if(state_->children, [](const auto& w) { return w.expired(); });
      state_->children.push_back(child);
    }
  }
  return CancellationToken(std::move(child));
}

}  // namespace corvane::runtime
