// Keeps every thread util::hand_off has busy for one scope, so that work
// handed off meanwhile is begun by none and its caller must take it back.
#pragma once

#include <latch>
#include <vector>

#include "util/hand_off.h"

namespace corvane::test {

class BusyHandOff {
 public:
  BusyHandOff() {
    for (std::size_t i = 0; i < util::kHandOffThreads; ++i) {
      busy_.push_back(util::hand_off([this] {
        began_.count_down();
        release_.wait();
      }));
    }
    began_.wait();
  }
  ~BusyHandOff() {
    release_.count_down();
    busy_.clear();  // joined
  }
  BusyHandOff(const BusyHandOff&) = delete;
  BusyHandOff& operator=(const BusyHandOff&) = delete;

 private:
  std::latch began_{static_cast<std::ptrdiff_t>(util::kHandOffThreads)};
  std::latch release_{1};
  std::vector<util::HandedOff> busy_;
};

}  // namespace corvane::test
