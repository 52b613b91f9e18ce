#include "tui/term/event_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "runtime/clock.h"
#include "runtime/mpsc.h"
#include "runtime/race.h"
#include "runtime/signal.h"
#include "runtime/task.h"
#include "tui/term/input_parser.h"
#include "tui/term/tty.h"

namespace corvane::tui::term {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// How long a lone ESC waits for the rest of a sequence.
constexpr auto kEscapeWait = 25ms;

// One task reads the input and watches the size, so the stream ends
// (the channel closes) exactly when the input does.
asio::awaitable<void> pump(std::shared_ptr<asio::posix::stream_descriptor> input,
                           std::shared_ptr<runtime::SignalWatch> winch, int output_fd,
                           runtime::UnboundedSender<Event> out) {
  InputParser parser;
  std::array<char, 4096> buf{};
  std::vector<Event> events;
  auto read = [&]() -> asio::awaitable<std::pair<boost::system::error_code, std::size_t>> {
    auto [ec, n] = co_await input->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    co_return std::pair{ec, n};
  };
  for (;;) {
    // Without a lone ESC waiting, the timer only wakes the loop now and then.
    const auto wait = parser.pending() ? runtime::Clock::Duration(kEscapeWait) : runtime::Clock::Duration(1h);
    auto r = co_await runtime::race(read(), winch->wait(), runtime::sleep(wait));
    if (r.index() == 0) {
      const auto [ec, n] = std::get<0>(r);
      if (ec) co_return;  // end of input or a read error: the stream ends
      parser.feed(std::string_view(buf.data(), n), events);
    } else if (r.index() == 1) {
      if (auto size = terminal_size(output_fd)) events.emplace_back(ResizeEvent{*size});
    } else {
      parser.flush(events);
    }
    for (auto& e : events) {
      if (!out.send(std::move(e))) co_return;
    }
    events.clear();
  }
}

}  // namespace

struct EventStream::Impl {
  Impl(runtime::Receiver<Event> rx, runtime::JoinHandle<void> task) : events(std::move(rx)), reader(std::move(task)) {}
  runtime::Receiver<Event> events;
  runtime::JoinHandle<void> reader;
  ~Impl() { reader.abort(); }
};

namespace {

// A descriptor of its own to read the input through. The reader switches
// it to non-blocking mode, which belongs to the open file: on a duplicate
// the terminal's standard input would stay non-blocking after the program,
// and the shell reading it next would get no input. A terminal is opened
// again by its name instead; anything else (a pipe) is duplicated.
int reader_descriptor(int input_fd) {
  std::array<char, 256> name{};
  if (::isatty(input_fd) && ::ttyname_r(input_fd, name.data(), name.size()) == 0) {
    const int fd = ::open(name.data(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return ::fcntl(input_fd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

EventStream::EventStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventStream::EventStream(EventStream&&) noexcept = default;
EventStream& EventStream::operator=(EventStream&&) noexcept = default;
EventStream::~EventStream() = default;

std::expected<EventStream, util::Error> EventStream::open(const asio::any_io_executor& ex, int input_fd,
                                                          int output_fd) {
  const int dup = reader_descriptor(input_fd);
  if (dup < 0) return std::unexpected(util::Error(fmt::format("cannot read the terminal: {}", std::strerror(errno))));
  auto input = std::make_shared<asio::posix::stream_descriptor>(ex, dup);
  auto winch = runtime::SignalWatch::create(ex, {SIGWINCH});
  if (!winch) return std::unexpected(util::Error(winch.error().message));
  auto [tx, rx] = runtime::unbounded_channel<Event>();
  auto reader = runtime::spawn(
      ex, pump(std::move(input), std::make_shared<runtime::SignalWatch>(std::move(*winch)), output_fd, std::move(tx)));
  return EventStream(std::make_unique<Impl>(std::move(rx), std::move(reader)));
}

asio::awaitable<std::optional<Event>> EventStream::next() { return impl_->events.receive(); }

}  // namespace corvane::tui::term
