// Work handed to one of a few threads the process keeps, for a caller that
// can always do that work itself: the parts of a large save that are laid
// out or written beside the thread saving. Starting a thread for each save
// cost it the start and the first touches of a fresh stack every time.
//
// A caller never waits on work no thread has begun: it takes that back and
// does it itself (take_back), so it finishes however busy the threads are,
// when none can be started, and in a forked child (where none runs).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace corvane::util {

// Kept threads at most: enough for two saves at once, each with a writer
// and a few helpers.
inline constexpr std::size_t kHandOffThreads = 8;

class HandedOff {
 public:
  HandedOff() = default;
  HandedOff(HandedOff&&) noexcept = default;
  HandedOff& operator=(HandedOff&& other) noexcept;
  HandedOff(const HandedOff&) = delete;
  HandedOff& operator=(const HandedOff&) = delete;
  // Joins: whatever the work uses may go once this handle has. Work taken
  // back by the join is left undone.
  ~HandedOff() { join(); }

  // True when no thread had begun the work: it never will, and is the
  // caller's to do. False once a thread has begun it (or for an empty
  // handle, or one already joined).
  bool take_back();
  // Takes the work back if no thread has begun it, else waits until it
  // has ended.
  void join();

  struct Job;

 private:
  friend HandedOff hand_off(std::function<void()> work);
  explicit HandedOff(std::shared_ptr<Job> job) : job_(std::move(job)) {}
  std::shared_ptr<Job> job_;
};

// Queues `work` for the next free kept thread (one is started while fewer
// than a few run). Never throws for want of a thread: the work then waits
// for the caller to take it back. `work` must not throw.
[[nodiscard]] HandedOff hand_off(std::function<void()> work);

}  // namespace corvane::util
