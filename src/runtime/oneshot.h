// A channel for exactly one value, typically a reply:
//
//   auto [reply, answer] = runtime::oneshot_channel<Result>();
//   commands.try_send(Command{..., std::move(reply)});
//   auto r = co_await answer.receive();   // ChannelClosed: dropped unsent
//
// Both handles are move-only. send() succeeds once; it fails (value back)
// when the receiver is gone or a value was already sent. Dropping the sender
// unsent, or receiving a second time, yields ChannelClosed.
//
// Threads: the two handles may be used from different threads; a handle
// itself is used by one at a time, and the receiver outlives its receive.
// A cancelled receive takes nothing: the value stays for a later receive.
// receive() is a Wait (wait.h): losing a race ends it without an exception.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/channel_error.h"
#include "runtime/wait.h"
#include "runtime/wait_list.h"

namespace corvane::runtime {

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel();

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mu;
  std::optional<T> value;      // guarded by mu
  bool sender_done = false;    // sent or dropped; guarded by mu
  bool receiver_gone = false;  // guarded by mu
  WaitList waits;              // guarded by mu
};

template <class T>
boost::asio::awaitable<std::expected<T, ChannelClosed>> oneshot_receive(std::shared_ptr<OneshotState<T>> s) {
  if (!s) co_return std::unexpected(ChannelClosed{});
  Waiter w(s->mu, s->waits);
  for (;;) {
    {
      std::lock_guard lock(s->mu);
      w.disarm();
      if (s->value) {
        std::expected<T, ChannelClosed> r(std::move(*s->value));
        s->value.reset();
        co_return r;
      }
      if (s->sender_done) co_return std::unexpected(ChannelClosed{});
      w.arm();
    }
    if (!co_await park(w)) co_return std::unexpected(ChannelClosed{});
  }
}

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      finish();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneshotSender() { finish(); }

  std::expected<void, SendError<T>> send(T value) {
    using Failed = std::expected<void, SendError<T>>;  // built in place: no moved temporaries
    if (!state_) return Failed(std::unexpect, std::move(value));
    {
      std::lock_guard lock(state_->mu);
      if (state_->receiver_gone || state_->sender_done) {
        return Failed(std::unexpect, std::move(value));
      }
      state_->value.emplace(std::move(value));
      state_->sender_done = true;
      state_->waits.notify_all();
    }
    state_.reset();
    return {};
  }

  // The receiver is gone: a send would fail.
  [[nodiscard]] bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return state_->receiver_gone;
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel<T>();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) noexcept : state_(std::move(s)) {}

  void finish() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->sender_done = true;
      state_->waits.notify_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      leave();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { leave(); }

  // The value, or ChannelClosed when the sender was dropped unsent or the
  // value was already taken.
  Wait<std::expected<T, ChannelClosed>> receive() {
    return Wait<std::expected<T, ChannelClosed>>(detail::oneshot_receive(state_));
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel<T>();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) noexcept : state_(std::move(s)) {}

  void leave() noexcept {
    if (!state_) return;
    std::optional<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_gone = true;
      dropped.swap(state_->value);
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace corvane::runtime
