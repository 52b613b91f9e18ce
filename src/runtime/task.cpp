#include "runtime/task.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>

namespace corvane::runtime::detail {

namespace asio = boost::asio;

namespace {

// What a running task needs for abort. Owned by the task's completion, so it
// never outlives the task's io_context (a strand must not), while handles
// may.
struct TaskRun {
  explicit TaskRun(asio::any_io_executor s) : strand(std::move(s)) {}

  asio::any_io_executor strand;
  asio::cancellation_signal signal;  // emitted only on `strand`
};

// The completion of a task's coroutine. run_task reports through its oneshot
// and lets no exception escape, so there is nothing to do but keep the
// TaskRun alive: Asio keeps the coroutine's cancellation state in the memory
// of its signal and still touches it in the step that finishes the
// coroutine. Releasing it in a later strand step outlives that step.
struct TaskDone {
  std::shared_ptr<TaskRun> run;

  void operator()(std::exception_ptr) {
    auto strand = run->strand;
    asio::post(strand, [keep = std::move(run)] {});
  }
};

}  // namespace

struct TaskControl {
  std::atomic<bool> abort_requested{false};
  std::atomic<bool> finished{false};
  std::weak_ptr<TaskRun> run;  // set once by start_task, before the handle exists
};

std::shared_ptr<TaskControl> make_task_control() { return std::make_shared<TaskControl>(); }

void start_task(const asio::any_io_executor& ex, const std::shared_ptr<TaskControl>& control,
                asio::awaitable<void> body) {
  // A task spawned from inside a task gets a strand of the underlying
  // executor, not a strand of a strand.
  asio::any_io_executor base = ex;
  if (const auto* s = ex.target<asio::strand<asio::any_io_executor>>()) base = s->get_inner_executor();
  auto run = std::make_shared<TaskRun>(asio::make_strand(base));
  control->run = run;
  auto slot = run->signal.slot();
  auto strand = run->strand;
  asio::co_spawn(strand, std::move(body), asio::bind_cancellation_slot(slot, TaskDone{std::move(run)}));
}

void abort_task(const std::shared_ptr<TaskControl>& control) {
  if (control->finished.load() || control->abort_requested.exchange(true)) return;
  auto run = control->run.lock();
  if (!run) return;
  // cancellation_signal is not thread-safe: emit on the task's strand, where
  // the task's own steps run.
  auto strand = run->strand;
  asio::post(strand, [run = std::move(run)] { run->signal.emit(asio::cancellation_type::terminal); });
}

void mark_finished(TaskControl& control) noexcept { control.finished.store(true); }

bool is_finished(const TaskControl& control) noexcept { return control.finished.load(); }

JoinError make_join_error(std::exception_ptr failure, const TaskControl& control) {
  if (control.abort_requested.load()) return JoinError{JoinError::Code::Aborted, {}};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return JoinError{JoinError::Code::Panicked, e.what()};
  } catch (...) {
    return JoinError{JoinError::Code::Panicked, "unknown exception"};
  }
}

}  // namespace corvane::runtime::detail
