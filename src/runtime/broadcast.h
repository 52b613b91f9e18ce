// A broadcast channel: every receiver sees every value, in order.
//
//   auto [tx, rx] = runtime::broadcast_channel<TurnEnd>(64);
//   auto rx2 = tx.subscribe();               // sees values sent from now on
//   tx.send(notice);                         // never waits
//   auto r = co_await rx.receive();          // value, Lagged(n) or Closed
//
// The channel keeps the newest `capacity` values. A receiver that falls
// further behind loses the oldest: its next receive reports
// BroadcastError::Code::Lagged with the number lost, and the one after
// continues with the oldest value still kept. Once every sender is gone and a
// receiver has caught up, its receive reports Closed.
//
// Senders are copyable; receivers are move-only (subscribe() for another).
// T must be copyable: each receiver gets its own copy.
//
// Threads: any handle may be used from any thread; a receiver has at most one
// receive in flight and outlives it. A cancelled receive takes nothing.
// receive() is a Wait (wait.h): losing a race ends it without an exception.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/channel_error.h"
#include "runtime/sender_count.h"
#include "runtime/wait.h"
#include "runtime/wait_list.h"

namespace corvane::runtime {

template <class T>
class BroadcastSender;
template <class T>
class BroadcastReceiver;
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity);

namespace detail {

template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : capacity(cap) {}

  std::mutex mu;
  const std::size_t capacity;
  std::deque<T> values;       // the newest values; guarded by mu
  std::uint64_t first = 0;    // sequence number of values.front(); guarded by mu
  std::size_t senders = 1;    // guarded by mu
  std::size_t receivers = 1;  // guarded by mu
  WaitList waits;             // guarded by mu

  std::uint64_t end() const { return first + values.size(); }
  void last_sender_gone() { waits.notify_all(); }
};

// Receives the value numbered `next`, or reports why not; advances `next`.
template <class T>
boost::asio::awaitable<std::expected<T, BroadcastError>> broadcast_receive(std::shared_ptr<BroadcastState<T>> s,
                                                                           std::uint64_t& next) {
  Waiter w(s->mu, s->waits);
  for (;;) {
    {
      std::lock_guard lock(s->mu);
      w.disarm();
      if (next < s->first) {
        BroadcastError lag{BroadcastError::Code::Lagged, s->first - next};
        next = s->first;
        co_return std::unexpected(lag);
      }
      if (next < s->end()) {
        std::expected<T, BroadcastError> r(s->values[next - s->first]);
        ++next;
        co_return r;
      }
      if (s->senders == 0) {
        co_return std::unexpected(BroadcastError{BroadcastError::Code::Closed});
      }
      w.arm();
    }
    if (!co_await park(w)) co_return std::unexpected(BroadcastError{BroadcastError::Code::Closed});
  }
}

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : state_(std::move(o.state_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      leave();
      state_ = std::move(o.state_);
      next_ = o.next_;
    }
    return *this;
  }
  ~BroadcastReceiver() { leave(); }

  // The next value, Lagged(n) after n values were lost, or Closed.
  Wait<std::expected<T, BroadcastError>> receive() {
    return Wait<std::expected<T, BroadcastError>>(detail::broadcast_receive(state_, next_));
  }

 private:
  friend class BroadcastSender<T>;
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel<T>(std::size_t);
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s, std::uint64_t next) noexcept
      : state_(std::move(s)), next_(next) {}

  void leave() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      --state_->receivers;
    }
    state_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_;  // sequence number of the value this receiver wants next
};

template <class T>
class BroadcastSender {
 public:
  // Offers the value to every receiver and returns how many there are; fails
  // (value back, nothing kept) when there is none.
  std::expected<std::size_t, SendError<T>> send(T value) {
    using Failed = std::expected<std::size_t, SendError<T>>;  // built in place
    auto& state = *handle_.state();
    std::optional<T> evicted;  // destroyed outside the lock
    std::size_t receivers = 0;
    {
      std::lock_guard lock(state.mu);
      receivers = state.receivers;
      if (receivers == 0) return Failed(std::unexpect, std::move(value));
      state.values.push_back(std::move(value));
      if (state.values.size() > state.capacity) {
        evicted.emplace(std::move(state.values.front()));
        state.values.pop_front();
        ++state.first;
      }
      state.waits.notify_all();
    }
    return receivers;
  }

  // A new receiver that sees the values sent after this call.
  BroadcastReceiver<T> subscribe() const {
    const auto& s = handle_.state();
    std::lock_guard lock(s->mu);
    ++s->receivers;
    return BroadcastReceiver<T>(s, s->end());
  }

  [[nodiscard]] std::size_t receiver_count() const {
    std::lock_guard lock(handle_.state()->mu);
    return handle_.state()->receivers;
  }

 private:
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel<T>(std::size_t);
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> s) noexcept : handle_(std::move(s)) {}

  detail::SenderCount<detail::BroadcastState<T>> handle_;
};

// A channel keeping the newest `capacity` values (0 counts as 1).
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::BroadcastState<T>>(std::max<std::size_t>(capacity, 1));
  return {BroadcastSender<T>(s), BroadcastReceiver<T>(s, 0)};
}

}  // namespace corvane::runtime
