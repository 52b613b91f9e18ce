// An unbounded channel between threads: any number of senders (copies of
// one Sender), one Receiver. The receiver learns when every sender is gone;
// a sender learns when the receiver is. Example:
//
//   auto [tx, rx] = channel<Action>();
//   std::thread t([rx = std::move(rx)]() mutable { while (auto a = rx.recv()) handle(*a); });
//   tx.send(Action::start());
//
// Any thread may send; only the owner of the Receiver receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::desktop {

enum class RecvError { Timeout, Closed };

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;  // guards everything below
  std::condition_variable ready;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { ++state_->senders; }
  Sender(const Sender& o) : state_(o.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ready.notify_all();
  }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    state_->queue.push_back(std::move(value));
    state_->ready.notify_one();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queue.clear();
  }

  // The next value; Closed once the queue is empty and no sender is left,
  // Timeout when `deadline` passes first.
  std::expected<T, RecvError> recv_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take();
  }
  std::expected<T, RecvError> recv_for(std::chrono::milliseconds wait) {
    return recv_until(std::chrono::steady_clock::now() + wait);
  }
  std::expected<T, RecvError> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take();
  }

 private:
  std::expected<T, RecvError> take() {
    if (!state_->queue.empty()) {
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return value;
    }
    return std::unexpected(state_->senders == 0 ? RecvError::Closed : RecvError::Timeout);
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace corvane::desktop
