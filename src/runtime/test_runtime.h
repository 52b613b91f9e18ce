// Test helper: a fixture with a runtime of its own (two workers and a
// blocking pool) whose run() drives one coroutine to its end from the test
// thread, for tests of code that really waits on sockets, timers or the
// pool. Tests that decide themselves when each step runs use TestLoop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <utility>

#include "runtime/runtime.h"

namespace corvane::test {

class RuntimeTest : public ::testing::Test {
 protected:
  explicit RuntimeTest(std::size_t blocking_threads = 1)
      : rt_(runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = blocking_threads}) {}

  // The coroutine's result; a task that ends without one (it threw, or
  // the runtime stopped) throws, which fails the test.
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    auto r = rt_.block_on(std::move(op));
    if (!r) throw std::runtime_error("the test task ended early: " + r.error().message);
    return std::move(*r);
  }

  runtime::Runtime rt_;
};

}  // namespace corvane::test
