// Tasks: coroutines started with spawn() that run on their own, with a
// handle to await their result or abort them.
//
//   auto handle = runtime::spawn(executor, serve(std::move(conn)));
//   handle.abort();                       // from any thread
//   auto r = co_await handle.join();      // T, or JoinError
//
// Each task runs on a strand of the given executor, so its steps never run
// concurrently with each other even on a multi-threaded io_context.
// abort() cancels the task at its next suspension point: the operation it
// waits on (sleep, channel receive, timer, socket) ends with operation_aborted
// and the task ends as JoinError::Code::Aborted. A task that finishes before
// the abort takes effect keeps its result. An exception escaping the task
// ends it as Panicked with the exception's what() text.
//
// The handle is move-only. Dropping it detaches the task, which keeps
// running. join() may be awaited once, from any executor. The task's frame is
// destroyed when its io_context is, if it has not finished by then; join()
// then reports Aborted.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/oneshot.h"

namespace corvane::runtime {

struct JoinError {
  enum class Code {
    Aborted,   // abort() took effect, or the runtime stopped first
    Panicked,  // an exception escaped the task
  };
  Code code;
  std::string message;  // the exception's what() text when Panicked
};

namespace detail {

struct TaskControl;  // task.cpp

std::shared_ptr<TaskControl> make_task_control();
// Starts `body` on a new strand of `ex`, cancellable through `control`.
void start_task(const boost::asio::any_io_executor& ex, const std::shared_ptr<TaskControl>& control,
                boost::asio::awaitable<void> body);
void abort_task(const std::shared_ptr<TaskControl>& control);
void mark_finished(TaskControl& control) noexcept;
[[nodiscard]] bool is_finished(const TaskControl& control) noexcept;
JoinError make_join_error(std::exception_ptr failure, const TaskControl& control);

template <class T>
using TaskResult = std::expected<T, JoinError>;

template <class T>
boost::asio::awaitable<void> run_task(boost::asio::awaitable<T> task, OneshotSender<TaskResult<T>> done,
                                      std::shared_ptr<TaskControl> control) {
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      mark_finished(*control);
      (void)done.send(TaskResult<T>{});
    } else {
      T value = co_await std::move(task);
      mark_finished(*control);
      (void)done.send(TaskResult<T>(std::move(value)));
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  mark_finished(*control);
  (void)done.send(std::unexpected(make_join_error(failure, *control)));
}

template <class T>
boost::asio::awaitable<TaskResult<T>> join_task(OneshotReceiver<TaskResult<T>> result) {
  auto r = co_await result.receive();
  if (!r) co_return std::unexpected(JoinError{JoinError::Code::Aborted, {}});
  co_return std::move(*r);
}

}  // namespace detail

template <class T>
class JoinHandle {
 public:
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;

  // The task's result once it ends. Await once.
  boost::asio::awaitable<std::expected<T, JoinError>> join() { return detail::join_task(std::move(result_)); }
  // Asks the task to stop at its next suspension point. Any thread.
  void abort() const { detail::abort_task(control_); }
  // The task has ended (join() will not wait). Any thread.
  [[nodiscard]] bool is_finished() const noexcept { return detail::is_finished(*control_); }

 private:
  template <class U>
  friend JoinHandle<U> spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<U> task);
  JoinHandle(std::shared_ptr<detail::TaskControl> c, OneshotReceiver<detail::TaskResult<T>> r) noexcept
      : control_(std::move(c)), result_(std::move(r)) {}

  std::shared_ptr<detail::TaskControl> control_;
  OneshotReceiver<detail::TaskResult<T>> result_;
};

// Starts `task` on a new strand of `ex`. Any thread.
template <class T>
JoinHandle<T> spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> task) {
  auto [done, result] = oneshot_channel<detail::TaskResult<T>>();
  auto control = detail::make_task_control();
  detail::start_task(ex, control, detail::run_task(std::move(task), std::move(done), control));
  return JoinHandle<T>(std::move(control), std::move(result));
}

}  // namespace corvane::runtime
