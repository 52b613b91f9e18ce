#include "stdio/stdio_ui.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>

#include "log/log.h"
#include "protocol/inbound.h"
#include "protocol/outbound_message.h"
#include "runtime/blocking.h"
#include "runtime/clock.h"
#include "runtime/race.h"
#include "runtime/signal.h"
#include "runtime/task.h"
#include "state/state_manager.h"
#include "stdio/dispatch.h"
#include "stdio/line_reader.h"
#include "stdio/output_writer.h"
#include "ui/outbound.h"

namespace corvane::stdio {
namespace {

constexpr std::string_view kTarget = "corvane::ui::stdio";
// How long the output may take nothing at the end before the frontend
// stops waiting for its last lines.
constexpr auto kStallLimit = std::chrono::seconds(2);

using protocol::OutboundMessage;

// Taking input waits until the first state line is out, so a client sees
// ready, the models and the current state before any reply. The reader's
// end opens it too, so a writer stuck before its first line never holds
// up the reader's own end.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;  // guarded by mu_
};

// Each message and its line feed go out whole before the next, so a
// reader of the output never sees lines mixed. A line is written in pieces
// that refer to its message's chat rows (no buffer of its size). The gate
// opens once the first state line is out (or the writer ends without one).
// Only the first failed write is logged.
runtime::Awaitable<void> write_lines(ui::OutboundRx<OutboundMessage> rx, std::shared_ptr<OutputWriter> output,
                                     std::shared_ptr<Gate> gate, std::shared_ptr<std::atomic<bool>> told_failure) {
  struct Open {
    Gate& gate;
    ~Open() { gate.open(); }
  } at_end{*gate};
  while (auto message = co_await rx.next()) {
    // The line refers to the message's chat rows: the two are held together
    // for as long as the write lasts.
    struct Line {
      OutboundMessage message;
      util::json::ReferringPieces pieces;
    };
    auto line = std::make_shared<Line>(Line{std::move(*message), {}});
    auto pieces = protocol::to_text_pieces(line->message, "\n");
    if (!pieces) {
      log::error(kTarget, "failed to serialise outbound message: {}", pieces.error().full());
      continue;
    }
    line->pieces = std::move(*pieces);
    const bool is_state = line->message.is_state();
    const std::span<const std::string_view> views = line->pieces.views();
    auto written = co_await output->write(views, std::move(line));
    if (!written) {
      if (!told_failure->exchange(true)) log::warn(kTarget, "failed to write to stdout: {}", written.error().message());
      co_return;  // the receiver goes with this frame: the next publication finds no one
    }
    if (is_state) gate->open();
  }
}

// Ends once the output has taken nothing for `limit`.
runtime::Awaitable<void> stalled(const OutputWriter& output, std::chrono::milliseconds limit) {
  for (std::uint64_t seen = output.written();;) {
    co_await runtime::sleep(limit);
    const std::uint64_t now = output.written();
    if (now == seen) co_return;
    seen = now;
  }
}

void read_lines(LineReader& reader, Dispatcher& dispatch) {
  for (;;) {
    ReadLine line = reader.next();
    bool go_on = true;
    switch (line.kind) {
      case ReadLine::Kind::Line: go_on = dispatch.handle_line(line.text); break;
      case ReadLine::Kind::TooLong: go_on = dispatch.too_long_line(); break;
      case ReadLine::Kind::End:
      case ReadLine::Kind::Stopped: return;
      case ReadLine::Kind::Failed: log::warn(kTarget, "stdin loop ended with error: {}", line.text); return;
    }
    if (!go_on) return;
  }
}

// The reader on a thread of its own, as input reads block. Stopped and
// joined at the latest when it goes, so no path leaves it running.
class ReaderThread {
 public:
  ReaderThread(int fd, StdioLink link, std::shared_ptr<Gate> gate)
      : reader_(fd, protocol::kMaxInboundBytes), gate_(std::move(gate)),
        thread_([this, link = std::move(link)]() mutable {
          gate_->wait();
          Dispatcher dispatch(std::move(link), [this] { return reader_.stopped(); });
          read_lines(reader_, dispatch);
        }) {}
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;
  ~ReaderThread() { finish(); }

  // Stops reading and waits for the thread; it drops its senders as it ends.
  void finish() {
    reader_.stop();
    gate_->open();
    if (thread_.joinable()) thread_.join();
  }

 private:
  LineReader reader_;
  std::shared_ptr<Gate> gate_;
  std::thread thread_;
};

}  // namespace

runtime::Awaitable<std::expected<void, util::Error>> run(StdioUi ui, StdioStreams streams) {
  // A reader that closed the output must not end the process on the next
  // write: the write fails and the frontend ends in order.
  static std::once_flag ignore_pipe;
  std::call_once(ignore_pipe, [] { std::signal(SIGPIPE, SIG_IGN); });

  const auto executor = co_await boost::asio::this_coro::executor;
  // A stop request, a closed terminal or Ctrl-C ends the frontend like the
  // end of its state feed, so the session and its children end in order.
  auto signals = runtime::SignalWatch::create(executor, {SIGINT, SIGTERM, SIGHUP});
  if (!signals) co_return std::unexpected(util::Error(signals.error().message));

  auto [tx, rx] = ui::outbound_channel<OutboundMessage>();
  auto output = std::make_shared<OutputWriter>(streams.out);
  auto gate = std::make_shared<Gate>();
  auto told_failure = std::make_shared<std::atomic<bool>>(false);
  auto writer = runtime::spawn(executor, write_lines(std::move(rx), output, gate, told_failure));
  (void)tx.try_send(OutboundMessage{OutboundMessage::Ready{protocol::kProtocolVersion}});
  if (!ui.models.empty()) {
    (void)tx.try_send(OutboundMessage{OutboundMessage::ModelsAvailable{ui.active, std::move(ui.models)}});
  }

  ReaderThread reader(streams.in, StdioLink{ui.actions, tx.queue_sender(), ui.state}, gate);

  auto snapshots = ui.state->session().subscribe();
  auto gone = output->gone();
  for (;;) {
    auto won = co_await runtime::race(snapshots.receive(), gone.receive(), signals->wait());
    if (won.index() == 1) {
      // Nobody reads the output any more: the client is gone.
      if (std::get<1>(won) && !told_failure->exchange(true)) {
        log::warn(kTarget, "failed to write to stdout: {}", std::make_error_code(std::errc::broken_pipe).message());
      }
      break;
    }
    if (won.index() == 2) {
      if (const auto signo = std::get<2>(won)) log::info(kTarget, "ending on signal {}", *signo);
      break;
    }
    auto snapshot = std::get<0>(std::move(won));
    if (!snapshot) {
      // The manager drops a subscriber that falls a whole queue behind (a
      // burst of changes while this loop waited for its turn); the manager
      // itself lives as long as this frontend holds it, so the feed has not
      // ended: take it up again from the current state.
      snapshots = ui.state->session().subscribe();
      continue;
    }
    const bool exit = (*snapshot)->exit_requested;
    if (!tx.publish_state(std::move(*snapshot))) break;  // the writer ended
    if (exit) break;
  }

  co_await runtime::spawn_blocking([&] { reader.finish(); });
  { auto done = std::move(tx); }
  // The writer still writes what is queued and the newest state while the
  // output takes it; a reader that takes nothing for a while no longer
  // holds up the end.
  auto drained = co_await runtime::race(writer.join(), stalled(*output, kStallLimit));
  if (drained.index() == 1) writer.abort();
  co_return std::expected<void, util::Error>{};
}

}  // namespace corvane::stdio
