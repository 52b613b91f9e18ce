#include "stdio/stdio_ui.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <csignal>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "log/log.h"
#include "runtime/blocking.h"
#include "runtime/task.h"
#include "state/state_manager.h"
#include "ui/outbound.h"
#include "stdio/dispatch.h"
#include "stdio/line_reader.h"
#include "protocol/inbound.h"
#include "protocol/outbound_message.h"

namespace corvane::stdio {
namespace {

constexpr std::string_view kTarget = "corvane::ui::stdio";

using protocol::OutboundMessage;

// The whole buffer, or the system's error.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Whether a line goes to the output without waiting on its reader: always
// for a regular file; for a pipe when its free room holds it; for anything
// else (a terminal) when poll says it takes a small write now. The kind of
// descriptor is looked up once.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) mode_ = st.st_mode;
  }

  [[nodiscard]] int fd() const { return fd_; }

  [[nodiscard]] bool takes_at_once(std::size_t size) const {
    if (S_ISREG(mode_)) return true;
    if (S_ISFIFO(mode_)) {
      int unread = 0;
      const int capacity = ::fcntl(fd_, F_GETPIPE_SZ);
      return capacity > 0 && ::ioctl(fd_, FIONREAD, &unread) == 0 && unread >= 0 &&
             size <= static_cast<std::size_t>(capacity - unread);
    }
    pollfd p{fd_, POLLOUT, 0};
    return size <= PIPE_BUF && ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
  }

 private:
  int fd_;
  mode_t mode_ = 0;  // none known: treated as a terminal
};

// One message and its line feed in one write, so a reader of the output
// never sees half a line. Every line is written in one pass into the same
// buffer. A line the output takes at once is written here; only one that
// would wait on a slow reader goes to the blocking pool, so the usual line
// costs no hand-off between threads. `first_state` is kept once the first
// state line is out (or the writer ends without one).
runtime::Awaitable<void> write_lines(ui::OutboundRx<OutboundMessage> rx, int fd, std::promise<void> first_state) {
  bool told = false;
  const auto tell = [&] {
    if (!told) first_state.set_value();
    told = true;
  };
  struct Tell {
    decltype(tell)& f;
    ~Tell() { f(); }
  } at_end{tell};
  const Output output(fd);
  protocol::TextWriter lines;
  while (auto message = co_await rx.next()) {
    auto line = lines.write(*message, "\n");
    if (!line) {
      log::error(kTarget, "failed to serialise outbound message: {}", line.error().full());
      continue;
    }
    const std::string_view text = *line;
    auto written = output.takes_at_once(text.size())
                       ? write_all(fd, text)
                       : co_await runtime::spawn_blocking([&] { return write_all(fd, text); });
    if (!written) {
      log::warn(kTarget, "failed to write to stdout: {}", written.error().message());
      co_return;  // the receiver goes with this frame: the next publication finds no one
    }
    if (message->is_state()) tell();
  }
}

void read_lines(LineReader& reader, Dispatcher& dispatch) {
  for (;;) {
    ReadLine line = reader.next();
    bool go_on = true;
    switch (line.kind) {
      case ReadLine::Kind::Line:
        go_on = dispatch.handle_line(line.text);
        break;
      case ReadLine::Kind::TooLong:
        go_on = dispatch.too_long_line();
        break;
      case ReadLine::Kind::End:
      case ReadLine::Kind::Stopped:
        return;
      case ReadLine::Kind::Failed:
        log::warn(kTarget, "stdin loop ended with error: {}", line.text);
        return;
    }
    if (!go_on) return;
  }
}

// The reader on a thread of its own, as input reads block. Stopped and
// joined at the latest when it goes, so no path leaves it running.
class ReaderThread {
 public:
  ReaderThread(int fd, StdioLink link, std::future<void> state_written)
      : reader_(fd, protocol::kMaxInboundBytes),
        thread_([this, link = std::move(link), state_written = std::move(state_written)]() mutable {
          state_written.wait();
          Dispatcher dispatch(std::move(link), [this] { return reader_.stopped(); });
          read_lines(reader_, dispatch);
        }) {}
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;
  ~ReaderThread() { finish(); }

  // Stops reading and waits for the thread; it drops its senders as it ends.
  void finish() {
    reader_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  LineReader reader_;
  std::thread thread_;
};

}  // namespace

runtime::Awaitable<std::expected<void, util::Error>> run(StdioUi ui, StdioStreams streams) {
  // A reader that closed the output must not end the process on the next
  // write: the write fails and the frontend ends in order.
  static std::once_flag ignore_pipe;
  std::call_once(ignore_pipe, [] { std::signal(SIGPIPE, SIG_IGN); });

  const auto executor = co_await boost::asio::this_coro::executor;
  auto [tx, rx] = ui::outbound_channel<OutboundMessage>();
  // Input is read only once the first state line is out, so a client sees
  // ready, the models and the current state before any reply.
  std::promise<void> first_state;
  auto state_written = first_state.get_future();
  auto writer = runtime::spawn(executor, write_lines(std::move(rx), streams.out, std::move(first_state)));
  (void)tx.try_send(OutboundMessage{OutboundMessage::Ready{protocol::kProtocolVersion}});
  if (!ui.models.empty()) {
    (void)tx.try_send(OutboundMessage{OutboundMessage::ModelsAvailable{ui.active, std::move(ui.models)}});
  }

  ReaderThread reader(streams.in, StdioLink{ui.actions, tx.queue_sender(), ui.state}, std::move(state_written));

  auto snapshots = ui.state->subscribe();
  while (auto snapshot = co_await snapshots.receive()) {
    const bool exit = (*snapshot)->exit_requested;
    if (!tx.publish_state(std::move(*snapshot))) break;  // the writer ended
    if (exit) break;
  }

  co_await runtime::spawn_blocking([&] { reader.finish(); });
  { auto done = std::move(tx); }
  (void)co_await writer.join();
  co_return std::expected<void, util::Error>{};
}

}  // namespace corvane::stdio
