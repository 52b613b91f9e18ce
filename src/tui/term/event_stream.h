// The terminal's input as a stream of events on the runtime: bytes read
// from the input descriptor go through InputParser, a lone ESC becomes the
// Esc key when nothing follows within 25 ms, and every SIGWINCH becomes a
// ResizeEvent with the new size of the output terminal.
//
//   auto events = term::EventStream::open(executor, STDIN_FILENO, STDOUT_FILENO);
//   while (auto event = co_await events->next()) handle(*event);
//
// Reading runs in tasks of its own, so next() may be raced against a timer
// and cancelled without losing an event. The descriptors are not owned:
// a terminal input is opened again by its name for reading, so its own
// mode stays blocking (any other input is duplicated). The stream may be
// used from one task.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "runtime/awaitable.h"
#include "tui/term/event.h"
#include "util/error.h"

namespace corvane::tui::term {

class EventStream {
 public:
  [[nodiscard]] static std::expected<EventStream, util::Error> open(const boost::asio::any_io_executor& ex,
                                                                    int input_fd, int output_fd);
  EventStream(EventStream&&) noexcept;
  EventStream& operator=(EventStream&&) noexcept;
  // Stops reading and watching.
  ~EventStream();

  // The next event; none once the input has ended or failed to read.
  runtime::Awaitable<std::optional<Event>> next();

 private:
  struct Impl;
  explicit EventStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::tui::term
