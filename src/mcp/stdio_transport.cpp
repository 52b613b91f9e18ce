/*
 * Runs an MCP server as a child process and carries messages over its pipes, one message per line.
 * Sends go through a queue to a single writer task, which reports each write back to the sender
 * that waits for it; a second task logs the child's standard error. Incoming bytes are gathered in
 * messages_, which receive() empties before it reads more. Both tasks share the child with the
 * transport, and ended_ is shared by receive() and close(), so that the exit is noted by whichever
 * sees the output end.
 */
#include "mcp/stdio_transport.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "log/log.h"
#include "mcp/line_framer.h"
#include "mcp/log_target.h"
#include "runtime/child.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"
#include "runtime/task.h"
#include "util/text.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kStderrLineBytes = 2000;
constexpr std::size_t kStderrLines = 200;
// After its input ends, how long the server has to exit before its group
// is ended; and how long that may take before the transport stops waiting
// (the runtime still reaps the child).
constexpr auto kExitGrace = 2s;
constexpr auto kKillWait = 2s;

// A line on its way to the writer. If it is dropped unwritten, `done` goes with it, and the
// waiting send() ends as Closed.
struct Outgoing {
  std::string line;
  runtime::OneshotSender<std::expected<void, Error>> done;
};

// Logs the lines of the server's standard error, within the bounds above.
class StderrLog {
 public:
  explicit StderrLog(std::string server) : server_(std::move(server)) {}

  // Chunks may break anywhere, so a partial line stays in line_ until its line feed comes. Bytes
  // past the cap are dropped but still read, so memory stays bounded.
  void feed(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\n') {
        flush();
      } else if (line_.size() < kStderrLineBytes) {
        line_ += c;
      } else {
        cut_ = true;
      }
    }
  }
  // Logs a last line that had no line feed.
  void finish() {
    if (!line_.empty()) flush();
  }

 private:
  void flush() {
    ++lines_;
    if (lines_ <= kStderrLines) {
      // A line ended by "\r\n" still has its carriage return here: "abc\r" is logged as "abc".
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      std::string text(util::truncate_to_char_boundary(line_, kStderrLineBytes));
      log::debug(kLogTarget, "MCP server '{}' stderr: {}{}", server_, text, cut_ ? " [cut]" : "");
    } else if (lines_ == kStderrLines + 1) {
      log::debug(kLogTarget, "MCP server '{}': its further error output is not logged", server_);
    }
    line_.clear();
    cut_ = false;
  }

  std::string server_;
  std::string line_;
  bool cut_ = false;
  std::size_t lines_ = 0;
};

boost::asio::awaitable<void> log_errors(std::shared_ptr<runtime::Child> child, std::string server) {
  StderrLog log(std::move(server));
  while (auto chunk = co_await child->read_errors()) log.feed(*chunk);
  log.finish();
}

// Takes one item at a time, so lines never mix in the pipe. A failed write is reported to its
// sender and the loop goes on; it ends when the queue closes.
boost::asio::awaitable<void> write_lines(std::shared_ptr<runtime::Child> child, runtime::Receiver<Outgoing> queue) {
  while (auto item = co_await queue.receive()) {
    auto written = co_await child->write(std::move(item->line));
    if (written) {
      (void)item->done.send(std::expected<void, Error>{});
    } else {
      (void)item->done.send(std::unexpected(Error{Error::Code::Transport, written.error().to_string(), {}, {}}));
    }
  }
}

class StdioTransport final : public Transport {
 public:
  // messages_ reads its cap from settings_, not from the moved parameter, so settings_ must stay
  // declared before it.
  StdioTransport(boost::asio::any_io_executor executor, StdioSettings settings, runtime::Child child)
      : settings_(std::move(settings)), child_(std::make_shared<runtime::Child>(std::move(child))),
        messages_(settings_.max_message_bytes) {
    auto [tx, rx] = runtime::unbounded_channel<Outgoing>();
    queue_.emplace(std::move(tx));
    writer_.emplace(runtime::spawn(executor, write_lines(child_, std::move(rx))));
    stderr_.emplace(runtime::spawn(executor, log_errors(child_, settings_.server)));
  }

  // Without close() there is no grace period: the tasks are aborted, not awaited.
  ~StdioTransport() override {
    writer_->abort();
    stderr_->abort();
  }

  boost::asio::awaitable<std::expected<void, Error>> send(std::string message, std::optional<RequestId>) override {
    auto [done, result] = runtime::oneshot_channel<std::expected<void, Error>>();
    message += '\n';
    // queue_ is empty once close() has begun, so later sends fail here without waiting.
    if (!queue_ || !queue_->send(Outgoing{std::move(message), std::move(done)})) {
      co_return std::unexpected(Error{Error::Code::Closed, "the transport is closed", {}, {}});
    }
    auto r = co_await result.receive();
    // No result means that the writer went away with this line still pending.
    if (!r) co_return std::unexpected(Error{Error::Code::Closed, "the transport is closed", {}, {}});
    co_return std::move(*r);
  }

  // A message over the cap is skipped to its line feed, never kept whole:
  // the request it answers fails, and the session goes on with the next.
  boost::asio::awaitable<std::expected<std::optional<Incoming>, Error>> receive() override {
    for (;;) {
      // Messages already gathered come first, before any new read and before the end is reported.
      if (auto item = messages_.next()) {
        if (auto* line = std::get_if<std::string>(&*item)) co_return Incoming{std::move(*line)};
        if (auto lost = skipped_message(std::get<StdioMessages::TooLong>(*item))) co_return Incoming{std::move(*lost)};
        // The skipped message named no request, so there is nothing to hand up; look for the next
        // one.
        continue;
      }
      if (ended_) co_return std::nullopt;
      auto chunk = co_await child_->read();
      if (chunk) {
        messages_.append(*chunk);
        continue;
      }
      // No return here: after end(), the loop asks messages_ once more for what is left, and only
      // then reports the end.
      ended_ = true;
      log_exit();
      messages_.end();
    }
  }

  boost::asio::awaitable<void> close() override {
    if (closed_) co_return;
    closed_ = true;
    // The order matters: new sends are refused first, then the writer is stopped and joined, so
    // that no write is in progress when the input closes.
    queue_.reset();
    writer_->abort();
    (void)co_await writer_->join();
    child_->close_input();
    if (!ended_) {
      // Closing the input asks the server to leave. It gets 2 s for that, and 2 s more after
      // terminate(), so these waits take about 4 s at most.
      co_await wait_for_exit(std::chrono::steady_clock::now() + kExitGrace);
      if (!ended_) {
        child_->terminate();
        co_await wait_for_exit(std::chrono::steady_clock::now() + kKillWait);
      }
    }
    // If the output never ended, the error output may not end either, and the join would hang.
    // Otherwise the task is left to log the remaining lines.
    if (!ended_) stderr_->abort();
    (void)co_await stderr_->join();
  }

 private:
  // The request an over-long message answered, lost; a message that names
  // none is logged.
  std::optional<Lost> skipped_message(const StdioMessages::TooLong& skipped) {
    Error error{Error::Code::TooLarge,
                fmt::format("a message of the server is larger than {} bytes", settings_.max_message_bytes),
                {},
                {}};
    if (skipped.answer_id) return Lost{RequestId(*skipped.answer_id), std::move(error)};
    log::warn(kLogTarget, "MCP server '{}': {}; it was skipped", settings_.server, error.message);
    return std::nullopt;
  }

  // Keeps reading so that a server still writing is not blocked on a full pipe; what arrives is
  // discarded.
  boost::asio::awaitable<void> wait_for_exit(std::chrono::steady_clock::time_point deadline) {
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
      auto chunk = co_await child_->read(deadline);
      if (!chunk) {
        ended_ = true;
        log_exit();
      }
    }
  }

  void log_exit() {
    // The status may not be known yet, in which case nothing is logged.
    if (const auto status = child_->exit_status()) {
      if (status->signal) {
        log::debug(kLogTarget, "MCP server '{}' ended by signal {}", settings_.server, *status->signal);
      } else {
        log::debug(kLogTarget, "MCP server '{}' exited with status {}", settings_.server, status->code);
      }
    }
  }

  StdioSettings settings_;
  std::shared_ptr<runtime::Child> child_;
  std::optional<runtime::UnboundedSender<Outgoing>> queue_;
  std::optional<runtime::JoinHandle<void>> writer_;
  std::optional<runtime::JoinHandle<void>> stderr_;
  StdioMessages messages_;  // output read but not yet taken as messages
  bool ended_ = false;      // the child's output has ended
  bool closed_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Transport>, Error> spawn_stdio_transport(boost::asio::any_io_executor executor,
                                                                       StdioSettings settings) {
  runtime::SpawnOptions options;
  // Copied, not moved, because the transport takes over the whole settings below.
  options.program = settings.command;
  options.args = settings.args;
  options.env = settings.env;
  options.io = runtime::SpawnOptions::Io::SplitPipes;
  auto child = runtime::Child::spawn(executor, options);
  if (!child) return std::unexpected(Error{Error::Code::Transport, child.error().to_string(), {}, {}});
  return std::make_unique<StdioTransport>(std::move(executor), std::move(settings), std::move(*child));
}

}  // namespace corvane::mcp
