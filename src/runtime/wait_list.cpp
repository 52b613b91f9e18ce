#include "runtime/wait_list.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace corvane::runtime {

namespace asio = boost::asio;

// A timer that never expires on its own: a wake cancels it.
struct detail::Parked {
  asio::steady_timer timer;
};

Waiter::~Waiter() {
  std::lock_guard lock(*mu_);
  if (queued_) {
    list_->remove(*this);
  } else if (woken_) {
    list_->notify_one();
  }
}

void Waiter::arm() noexcept {
  woken_ = false;
  if (!queued_) list_->push_back(*this);
}

void Waiter::disarm() noexcept {
  woken_ = false;
  if (queued_) list_->remove(*this);
}

void WaitList::push_back(Waiter& w) noexcept {
  w.prev_ = tail_;
  w.next_ = nullptr;
  if (tail_ != nullptr) {
    tail_->next_ = &w;
  } else {
    head_ = &w;
  }
  tail_ = &w;
  w.queued_ = true;
  ++size_;
}

void WaitList::remove(Waiter& w) noexcept {
  if (w.prev_ != nullptr) {
    w.prev_->next_ = w.next_;
  } else {
    head_ = w.next_;
  }
  if (w.next_ != nullptr) {
    w.next_->prev_ = w.prev_;
  } else {
    tail_ = w.prev_;
  }
  w.prev_ = w.next_ = nullptr;
  w.queued_ = false;
  --size_;
}

void WaitList::wake(Waiter& w) noexcept {
  remove(w);
  w.woken_ = true;
  if (w.parked_ != nullptr) {
    boost::system::error_code ignored;
    w.parked_->timer.cancel(ignored);
  }
}

void WaitList::notify_one() noexcept {
  if (head_ != nullptr) wake(*head_);
}

void WaitList::notify_all() noexcept {
  while (head_ != nullptr) wake(*head_);
}

namespace {

bool is_cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

}  // namespace

asio::awaitable<bool> park(Waiter& w) {
  // A cancellation that came before this wait is not signalled again: do
  // not wait then.
  if (!is_cancelled(co_await asio::this_coro::cancellation_state)) {
    auto ex = co_await asio::this_coro::executor;
    detail::Parked parked{asio::steady_timer(ex, asio::steady_timer::time_point::max())};
    // Declared after `parked`, so wakers stop seeing the timer before it dies,
    // also when the frame is destroyed without resuming (shutdown).
    struct Unpark {
      Waiter& w;
      ~Unpark() {
        std::lock_guard lock(*w.mu_);
        w.parked_ = nullptr;
      }
    } unpark{w};

    // The timer is started and cancelled only under the owner's mutex: Asio
    // timers are not safe for concurrent calls on one object.
    auto start = [&w, &parked](auto handler) {
      std::lock_guard lock(*w.mu_);
      parked.timer.async_wait(std::move(handler));
      if (w.queued_) {
        w.parked_ = &parked;
      } else {
        boost::system::error_code ignored;
        parked.timer.cancel(ignored);  // woken before we got here
      }
    };
    auto token = asio::as_tuple(asio::use_awaitable);
    co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(start, token);
  }

  if (!is_cancelled(co_await asio::this_coro::cancellation_state)) co_return true;
  if (co_await asio::this_coro::throw_if_cancelled()) throw boost::system::system_error(asio::error::operation_aborted);
  co_return false;
}

}  // namespace corvane::runtime
