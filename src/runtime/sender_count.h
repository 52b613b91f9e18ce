// Counting of live senders, shared by the channels whose senders are
// copyable. Internal to runtime/.
//
// State needs a `std::mutex mu`, a `std::size_t senders` guarded by it, and
// `void last_sender_gone()`, called with mu held when the count drops to 0.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace corvane::runtime::detail {

template <class State>
class SenderCount {
 public:
  // Takes over a count of one already held in `s`.
  explicit SenderCount(std::shared_ptr<State> s) noexcept : state_(std::move(s)) {}
  SenderCount(const SenderCount& o) : state_(o.state_) { add(); }
  SenderCount(SenderCount&&) noexcept = default;
  SenderCount& operator=(const SenderCount& o) {
    if (this != &o) {
      release();
      state_ = o.state_;
      add();
    }
    return *this;
  }
  SenderCount& operator=(SenderCount&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~SenderCount() { release(); }

  [[nodiscard]] const std::shared_ptr<State>& state() const noexcept { return state_; }

 private:
  void add() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    ++state_->senders;
  }
  void release() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      if (--state_->senders == 0) state_->last_sender_gone();
    }
    state_.reset();
  }

  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime::detail
