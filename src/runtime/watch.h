// A watch channel: one current value that receivers observe. The sender
// replaces it; a receiver wakes once per newer value and sees only the newest,
// never a backlog.
//
//   auto [tx, rx] = runtime::watch_channel<CloudState>(CloudState{});
//   tx.send(next_state);                       // replaces, never waits
//   while (co_await rx.changed()) render(rx.borrow_and_update());
//
// Each receiver remembers the version it has seen. changed() completes as
// soon as the current value is newer than that (marking it seen), and fails
// with ChannelClosed once the sender is gone and nothing newer is left.
// borrow() copies the current value; use a shared_ptr<const X> as T where a
// copy is costly.
//
// The sender is move-only; receivers are copyable (a copy starts with the
// same seen version). Threads: any handle may be used from any thread; a
// receiver has at most one changed() in flight and outlives it. changed()
// is a Wait (wait.h): losing a race ends it without an exception, nothing
// marked seen.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/channel_error.h"
#include "runtime/wait.h"
#include "runtime/wait_list.h"

namespace corvane::runtime {

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial);

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}

  std::mutex mu;
  T value;                    // guarded by mu
  std::uint64_t version = 0;  // bumped by every send; guarded by mu
  bool closed = false;        // the sender is gone; guarded by mu
  WaitList waits;             // guarded by mu
};

// Waits for a version newer than `seen`, then records it in `seen`.
template <class T>
boost::asio::awaitable<std::expected<void, ChannelClosed>> watch_changed(std::shared_ptr<WatchState<T>> s,
                                                                         std::uint64_t& seen) {
  Waiter w(s->mu, s->waits);
  for (;;) {
    {
      std::lock_guard lock(s->mu);
      w.disarm();
      if (s->version != seen) {
        seen = s->version;
        co_return std::expected<void, ChannelClosed>{};
      }
      if (s->closed) co_return std::unexpected(ChannelClosed{});
      w.arm();
    }
    if (!co_await park(w)) co_return std::unexpected(ChannelClosed{});
  }
}

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  // The current value; leaves it unseen.
  [[nodiscard]] T borrow() const {
    std::lock_guard lock(state_->mu);
    return state_->value;
  }
  // The current value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mu);
    seen_ = state_->version;
    return state_->value;
  }
  // The current value is newer than the one last seen.
  [[nodiscard]] bool has_changed() const {
    std::lock_guard lock(state_->mu);
    return state_->version != seen_;
  }
  // Completes once the current value is newer than the one last seen.
  Wait<std::expected<void, ChannelClosed>> changed() {
    return Wait<std::expected<void, ChannelClosed>>(detail::watch_changed(state_, seen_));
  }

 private:
  friend class WatchSender<T>;
  friend std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel<T>(T);
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, std::uint64_t seen) noexcept
      : state_(std::move(s)), seen_(seen) {}

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~WatchSender() { close(); }

  // Replaces the current value and wakes every receiver's changed().
  void send(T value) {
    {
      std::lock_guard lock(state_->mu);
      std::swap(state_->value, value);
      ++state_->version;
      state_->waits.notify_all();
    }
    // `value` now holds the old one, destroyed outside the lock.
  }

  [[nodiscard]] T borrow() const {
    std::lock_guard lock(state_->mu);
    return state_->value;
  }

  // A receiver for which the current value counts as seen.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mu);
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  friend std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel<T>(T);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) noexcept : state_(std::move(s)) {}

  void close() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->closed = true;
      state_->waits.notify_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

// The initial value counts as seen by the first receiver.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(s), WatchReceiver<T>(s, 0)};
}

}  // namespace corvane::runtime
