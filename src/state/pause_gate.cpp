#include "state/pause_gate.h"

namespace corvane::state {

// Ends one checkpoint's wait however the waiting coroutine leaves: by the
// resume, or by being cancelled (its frame is destroyed).
class PauseGate::ParkGuard {
 public:
  explicit ParkGuard(PauseGate& gate) : gate_(gate) {}
  ParkGuard(const ParkGuard&) = delete;
  ParkGuard& operator=(const ParkGuard&) = delete;
  ~ParkGuard() { gate_.end_park(); }

 private:
  PauseGate& gate_;
};

PauseGate::PauseGate(runtime::Clock& clock)
    : clock_(clock), requested_(runtime::watch_channel<bool>(false).first),
      parked_(runtime::watch_channel<bool>(false).first) {}

void PauseGate::set_pause_requested(bool requested) { requested_.send(requested); }

bool PauseGate::pause_requested() const { return requested_.borrow(); }

void PauseGate::reset() {
  std::lock_guard lock(park_mu_);
  parked_since_.reset();
  total_paused_ = Duration::zero();
  requested_.send(false);
  if (parked_.borrow()) parked_.send(false);
}

boost::asio::awaitable<void> PauseGate::checkpoint() {
  if (!requested_.borrow()) co_return;
  {
    std::lock_guard lock(park_mu_);
    if (!parked_since_) parked_since_ = clock_.now();
    if (!parked_.borrow()) parked_.send(true);
  }
  ParkGuard guard(*this);
  auto requested = requested_.subscribe();
  while (requested.borrow_and_update()) {
    if (!co_await requested.changed()) break;
  }
}

void PauseGate::end_park() {
  std::lock_guard lock(park_mu_);
  // Another checkpoint of the same wait may have closed it already.
  if (!parked_since_) return;
  total_paused_ += clock_.now() - *parked_since_;
  parked_since_.reset();
  if (parked_.borrow()) parked_.send(false);
}

bool PauseGate::is_parked() const {
  std::lock_guard lock(park_mu_);
  return parked_since_.has_value();
}

PauseGate::Duration PauseGate::paused_total() const {
  std::lock_guard lock(park_mu_);
  Duration total = total_paused_;
  if (parked_since_) total += clock_.now() - *parked_since_;
  return total;
}

boost::asio::awaitable<void> PauseGate::wait_while_parked() {
  auto parked = parked_.subscribe();
  while (parked.borrow_and_update()) {
    if (!co_await parked.changed()) break;
  }
}

runtime::WatchReceiver<bool> PauseGate::watch_parked() const { return parked_.subscribe(); }

namespace detail {

boost::asio::awaitable<void> pause_aware_expiry(std::shared_ptr<PauseGate> gate, PauseGate::Duration budget,
                                                runtime::Clock::TimePoint start) {
  auto& clock = gate->clock();
  for (;;) {
    // No deadline runs while a checkpoint waits.
    if (gate->is_parked()) co_await gate->wait_while_parked();
    co_await clock.sleep_until(start + budget + gate->paused_total());
    if (gate->is_parked()) continue;
    // A pause that began and ended before this deadline moved it on.
    if (start + budget + gate->paused_total() > clock.now()) continue;
    co_return;
  }
}

}  // namespace detail
}  // namespace corvane::state
