// Test helper: runs a test in a fixed time zone (a POSIX TZ string such as
// "UTC0" or "XYZ-1", which needs no zone database) and restores the
// process's zone afterwards.
#pragma once

#include <ctime>
#include <memory>

#include "testing/temp_dir.h"

namespace corvane::test {

class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) : env_(std::make_unique<ScopedEnv>("TZ", tz)) { tzset(); }
  ~ScopedZone() {
    env_.reset();
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::unique_ptr<ScopedEnv> env_;
};

}  // namespace corvane::test
