// A counting semaphore shared by a stream's forwarder and the actor: the
// send allowance of an operation stream (bytes the peer lets us send
// before it returns credit) and the one-permit gate of an attach stream.
// Closing it wakes every waiter with a refusal, which is how a dropped
// stream stops a forwarder that waits for credit.
//
//   auto allowance = std::make_shared<Permits>(524288);
//   if (!co_await acquire(allowance, n)) co_return;   // closed
//   allowance->add(credit);                           // the actor, on credit
//
// Threads: any member from any thread. acquire() is a runtime Wait: losing
// a race (to the stream's stop signal) takes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/wait.h"
#include "runtime/wait_list.h"

namespace corvane::cloud {

class Permits {
 public:
  explicit Permits(std::uint64_t available) : available_(available) {}
  Permits(const Permits&) = delete;
  Permits& operator=(const Permits&) = delete;

  void add(std::uint64_t n);
  void close();
  [[nodiscard]] std::uint64_t available() const;
  [[nodiscard]] bool closed() const;

 private:
  friend runtime::Wait<bool> acquire(std::shared_ptr<Permits> permits, std::uint64_t n);
  mutable std::mutex mu_;
  std::uint64_t available_;  // guarded by mu_
  bool closed_ = false;      // guarded by mu_
  runtime::WaitList waits_;  // guarded by mu_
};

// Takes n permits once they are free (true), or false once the semaphore
// is closed.
[[nodiscard]] runtime::Wait<bool> acquire(std::shared_ptr<Permits> permits, std::uint64_t n);

// One permit of a gate, given back when dropped. Move-only.
class GatePermit {
 public:
  explicit GatePermit(std::shared_ptr<Permits> gate) : gate_(std::move(gate)) {}
  GatePermit(GatePermit&& o) noexcept : gate_(std::move(o.gate_)) {}
  GatePermit& operator=(GatePermit&& o) noexcept {
    if (this != &o) {
      give_back();
      gate_ = std::move(o.gate_);
    }
    return *this;
  }
  GatePermit(const GatePermit&) = delete;
  GatePermit& operator=(const GatePermit&) = delete;
  ~GatePermit() { give_back(); }

 private:
  void give_back() noexcept {
    if (gate_) gate_->add(1);
    gate_.reset();
  }
  std::shared_ptr<Permits> gate_;
};

}  // namespace corvane::cloud
