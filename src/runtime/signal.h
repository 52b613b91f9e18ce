// Waits for POSIX signals on the runtime (terminal size changes, stop
// requests), so no handler code runs at the moment of delivery:
//
//   auto winch = runtime::SignalWatch::create(executor, {SIGWINCH});
//   while (auto signo = co_await winch->wait()) redraw();
//
// Deliveries that come while nobody waits are counted and handed to the
// next waits. Dropping the watch stops watching; a wait in flight then
// ends with none. One wait at a time; the watch may be used from one task.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace corvane::runtime {

struct SignalError {
  std::string message;  // "cannot watch signal 28: Invalid argument"
};

class SignalWatch {
 public:
  [[nodiscard]] static std::expected<SignalWatch, SignalError> create(const boost::asio::any_io_executor& ex,
                                                                      std::initializer_list<int> signals);
  SignalWatch(SignalWatch&&) noexcept;
  SignalWatch& operator=(SignalWatch&&) noexcept;
  ~SignalWatch();

  // The number of the next signal delivered; none once cancelled (task
  // abort) or the watch is gone.
  boost::asio::awaitable<std::optional<int>> wait();

 private:
  struct Impl;
  explicit SignalWatch(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvane::runtime
