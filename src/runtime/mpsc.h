// Multi-producer, single-consumer channels: bounded (a fixed number of
// buffered values; senders wait for room or are refused) and unbounded
// (senders never wait).
//
//   auto [tx, rx] = runtime::bounded_channel<Msg>(32);
//   co_await tx.send(msg);                         // waits while full
//   tx.try_send(msg);                              // or refuses: Full/Closed
//   while (auto msg = co_await rx.receive()) ...   // nullopt: closed, drained
//
// Senders are copyable; the channel counts live senders, and the receiver
// sees the end once the last one is gone and the buffer is drained. Closing
// or dropping the receiver makes every send fail; dropping it also destroys
// the buffered values (so, say, a queued oneshot reply sender is released).
//
// Threads: any handle may be used from any thread; different handles of one
// channel need no outside locking. A receiver has at most one receive in
// flight and must outlive it. A send or receive that is cancelled (task
// abort, timeout) while waiting neither loses nor duplicates a value: a
// cancelled receive took nothing, a cancelled send put nothing. receive()
// is a Wait (wait.h): losing a race ends it without an exception.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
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
class Sender;
template <class T>
class UnboundedSender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity);
template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel();

namespace detail {

template <class T>
struct MpscState {
  explicit MpscState(std::size_t cap) : capacity(cap) {}

  std::mutex mu;
  const std::size_t capacity;
  std::deque<T> queue;      // guarded by mu
  std::size_t senders = 1;  // guarded by mu
  bool closed = false;      // the receiver closed or dropped; guarded by mu
  WaitList receiver_waits;  // guarded by mu
  WaitList sender_waits;    // senders waiting for room; guarded by mu

  void last_sender_gone() { receiver_waits.notify_all(); }
};

template <class T>
std::expected<void, TrySendError<T>> mpsc_try_send(MpscState<T>* s, T value) {
  using Failed = std::expected<void, TrySendError<T>>;  // built in place: no moved temporaries
  if (s == nullptr) return Failed(std::unexpect, TrySendCode::Closed, std::move(value));
  std::lock_guard lock(s->mu);
  if (s->closed) return Failed(std::unexpect, TrySendCode::Closed, std::move(value));
  if (s->queue.size() >= s->capacity) {
    return Failed(std::unexpect, TrySendCode::Full, std::move(value));
  }
  s->queue.push_back(std::move(value));
  s->receiver_waits.notify_one();
  return {};
}

template <class T>
boost::asio::awaitable<std::expected<void, SendError<T>>> mpsc_send(std::shared_ptr<MpscState<T>> s, T value) {
  using Failed = std::expected<void, SendError<T>>;
  if (!s) co_return Failed(std::unexpect, std::move(value));
  Waiter w(s->mu, s->sender_waits);
  for (;;) {
    {
      std::lock_guard lock(s->mu);
      w.disarm();
      if (s->closed) co_return Failed(std::unexpect, std::move(value));
      if (s->queue.size() < s->capacity) {
        s->queue.push_back(std::move(value));
        s->receiver_waits.notify_one();
        co_return std::expected<void, SendError<T>>{};
      }
      w.arm();
    }
    if (!co_await park(w)) co_return Failed(std::unexpect, std::move(value));
  }
}

template <class T>
boost::asio::awaitable<std::optional<T>> mpsc_receive(std::shared_ptr<MpscState<T>> s) {
  Waiter w(s->mu, s->receiver_waits);
  for (;;) {
    {
      std::lock_guard lock(s->mu);
      w.disarm();
      if (!s->queue.empty()) {
        std::optional<T> value(std::move(s->queue.front()));
        s->queue.pop_front();
        s->sender_waits.notify_one();
        co_return value;
      }
      if (s->senders == 0 || s->closed) co_return std::nullopt;
      w.arm();
    }
    if (!co_await park(w)) co_return std::nullopt;
  }
}

}  // namespace detail

// Receives from either channel kind. Move-only.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      shut();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Receiver() { shut(); }

  // The next value; nullopt once the channel is closed (or every sender is
  // gone) and the buffer is drained.
  Wait<std::optional<T>> receive() { return Wait<std::optional<T>>(detail::mpsc_receive(state_)); }

  // The next value if one is buffered.
  std::expected<T, TryReceiveError> try_receive() {
    std::lock_guard lock(state_->mu);
    if (state_->queue.empty()) {
      return std::unexpected(state_->senders == 0 || state_->closed ? TryReceiveError::Closed : TryReceiveError::Empty);
    }
    T value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    state_->sender_waits.notify_one();
    return value;
  }

  // Refuses further sends; values already buffered can still be received.
  void close() {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    state_->sender_waits.notify_all();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(std::size_t);
  friend std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel<T>();
  explicit Receiver(std::shared_ptr<detail::MpscState<T>> s) noexcept : state_(std::move(s)) {}

  void shut() noexcept {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock: values may own handles to this channel
    {
      std::lock_guard lock(state_->mu);
      state_->closed = true;
      dropped.swap(state_->queue);
      state_->sender_waits.notify_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::MpscState<T>> state_;
};

// Sends into a bounded channel. Copyable.
template <class T>
class Sender {
 public:
  // Waits while the channel is full; fails (value back) when it is closed.
  boost::asio::awaitable<std::expected<void, SendError<T>>> send(T value) {
    return detail::mpsc_send(handle_.state(), std::move(value));
  }
  // Offers without waiting: fails Full or Closed, value back.
  std::expected<void, TrySendError<T>> try_send(T value) {
    return detail::mpsc_try_send(handle_.state().get(), std::move(value));
  }
  // The receiver closed or dropped.
  [[nodiscard]] bool is_closed() const {
    std::lock_guard lock(handle_.state()->mu);
    return handle_.state()->closed;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(std::size_t);
  explicit Sender(std::shared_ptr<detail::MpscState<T>> s) noexcept : handle_(std::move(s)) {}
  detail::SenderCount<detail::MpscState<T>> handle_;
};

// Sends into an unbounded channel; never waits. Copyable.
template <class T>
class UnboundedSender {
 public:
  // Fails (value back) only when the receiver closed or dropped.
  std::expected<void, SendError<T>> send(T value) {
    auto r = detail::mpsc_try_send(handle_.state().get(), std::move(value));
    if (!r) return std::unexpected(SendError<T>{std::move(r.error().value)});
    return {};
  }
  [[nodiscard]] bool is_closed() const {
    std::lock_guard lock(handle_.state()->mu);
    return handle_.state()->closed;
  }

 private:
  friend std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel<T>();
  explicit UnboundedSender(std::shared_ptr<detail::MpscState<T>> s) noexcept : handle_(std::move(s)) {}
  detail::SenderCount<detail::MpscState<T>> handle_;
};

// A channel buffering up to `capacity` values (0 counts as 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::MpscState<T>>(std::max<std::size_t>(capacity, 1));
  return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::MpscState<T>>(std::numeric_limits<std::size_t>::max());
  return {UnboundedSender<T>(s), Receiver<T>(s)};
}

}  // namespace corvane::runtime
