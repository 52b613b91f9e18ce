// A coroutine started on the caller's own strand, with an abort and a
// "finished" signal, for work that shares a connection's halves with its
// caller and so must never run on another thread at the same time
// (runtime::spawn would give it a strand of its own):
//
//   runtime::StrandTask reader(co_await asio::this_coro::executor, read_loop(source));
//   ...
//   reader.abort();             // on the strand: cancels what it waits on
//   co_await reader.join();     // once its body has ended
//
// Threads: construct, abort() and join() on the strand; finished() from
// anywhere. Dropping the handle leaves the coroutine running.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <memory>

#include "runtime/cancellation_token.h"
#include "runtime/wait.h"

namespace corvane::runtime {

class StrandTask {
 public:
  StrandTask(const boost::asio::any_io_executor& strand, boost::asio::awaitable<void> body)
      : signal_(std::make_shared<boost::asio::cancellation_signal>()) {
    boost::asio::co_spawn(strand, std::move(body),
                          boost::asio::bind_cancellation_slot(
                              signal_->slot(), [done = done_, keep = signal_](std::exception_ptr) { done.cancel(); }));
  }
  void abort() { signal_->emit(boost::asio::cancellation_type::terminal); }
  [[nodiscard]] bool finished() const { return done_.is_cancelled(); }
  [[nodiscard]] Awaitable<void> join() const { return done_.cancelled(); }

 private:
  CancellationToken done_;
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
};

}  // namespace corvane::runtime
