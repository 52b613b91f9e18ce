/*
 * Runs one command to its end and turns it into result text. run_foreground opens the log, spawns
 * the child and gives both to a Run, whose open_panel, pump and finish are called in that order.
 * The pump reads chunks, TerminalText makes lines of them, and take() hands each line to the log,
 * the result window and the panel's tail. Typed lines go the other way, in a separate task that
 * shares the child.
 */
#include "tools/shell/foreground.h"

#include <boost/asio/this_coro.hpp>

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "runtime/task.h"
#include "tools/shell/output_log.h"
#include "tools/shell/terminal_text.h"
#include "util/line_buffer.h"

namespace corvane::tools::shell {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLog = "corvane::tools::shell";

// The panel's lines: the newest complete ones and the line being written.
std::vector<std::string> panel_tail(const util::LineBuffer& lines, const TerminalText& text) {
  std::vector<std::string> out(lines.lines.begin(), lines.lines.end());
  if (std::string partial = text.partial(); !partial.empty()) {
    out.push_back(std::move(partial));
    // With kPanelLines complete lines already held, the partial one makes 501, so the oldest goes.
    if (out.size() > kPanelLines) out.erase(out.begin());
  }
  return out;
}

asio::awaitable<void> forward_input(runtime::Receiver<std::string> rx, std::shared_ptr<runtime::Child> child) {
  while (auto line = co_await rx.receive()) {
    // The terminal takes a carriage return as Enter.
    if (!line->ends_with('\r') && !line->ends_with('\n')) *line += '\r';
    // A failed write is only logged, so the lines typed after it are still tried.
    if (auto written = child->write_input(*line); !written) {
      log::warn(kLog, "typed line not delivered: {}", written.error().to_string());
    }
  }
}

std::string how_it_ended(const runtime::ExitStatus& status, bool timed_out, std::chrono::seconds timeout) {
  if (timed_out) {
    return fmt::format(
        "Timed out after {} s: the command and its process group were ended (exit code {}). Run long jobs with a "
        "larger timeout_secs, or in the background.\n",
        timeout.count(), status.code);
  }
  if (status.signal) return fmt::format("Exit code: {} (ended by signal {})\n", status.code, *status.signal);
  return fmt::format("Exit code: {}\n", status.code);
}

// One command's run: where its lines go, and the closing of the panel and
// the input path however the run ends, also when the call is abandoned.
class Run {
 public:
  Run(ForegroundCommand c, OutputLog log, std::shared_ptr<runtime::Child> child)
      : c_(std::move(c)), log_(std::move(log)), child_(std::move(child)), window_(c_.window) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  ~Run() {
    // The input task holds its own share of the child, so it is stopped here rather than left
    // waiting for typed lines.
    if (input_task_) input_task_->abort();
    if (!c_.panel) return;
    // finish() has not run, so no status was taken: the panel closes with -1 and the lines
    // gathered so far.
    if (!finished_) c_.panel->finish_bash_panel(-1, panel_tail(tail_, text_));
    c_.panel->clear_bash_stdin_tx();
  }

  void open_panel(const asio::any_io_executor& ex) {
    if (!c_.panel) return;
    c_.panel->start_bash_panel(c_.command, child_->pid());
    auto [tx, rx] = runtime::unbounded_channel<std::string>();
    c_.panel->set_bash_stdin_tx(std::move(tx));
    input_task_.emplace(runtime::spawn(ex, forward_input(std::move(rx), child_)));
  }

  // Reads the output to its end, ending the command at its time limit.
  asio::awaitable<void> pump() {
    const auto kill_at = Clock::now() + c_.timeout;
    // Without a panel the tick lies at the end of time, so it never shortens a wait and
    // refresh_panel() is never reached.
    auto next_tick = c_.panel ? Clock::now() + kPanelTick : Clock::time_point::max();
    for (;;) {
      // Once the limit has passed only the tick counts; a kill_at in the past would make each
      // further read due at once.
      const auto until = timed_out_ ? next_tick : std::min(next_tick, kill_at);
      std::optional<std::string> chunk;
      if (until == Clock::time_point::max()) {
        chunk = co_await child_->read();
      } else {
        chunk = co_await child_->read(until);
      }
      // Only a missing chunk ends the loop; an empty one still lets the clock checks below run.
      if (!chunk) break;
      co_await take(text_.feed(*chunk));
      const auto now = Clock::now();
      if (!timed_out_ && now >= kill_at) {
        // The flag lets terminate() run once, and reading goes on afterwards to collect what is
        // still to come.
        timed_out_ = true;
        child_->terminate();
      }
      if (now >= next_tick) {
        refresh_panel();
        next_tick = now + kPanelTick;
      }
    }
    // The unfinished last line has to go through before the log closes, as add_line() takes
    // nothing after that.
    co_await take(text_.finish());
    co_await log_.finish();
  }

  std::string finish() {
    const auto status = child_->exit_status().value_or(runtime::ExitStatus{-1, std::nullopt});
    finished_ = true;
    if (c_.panel) c_.panel->finish_bash_panel(status.code, panel_tail(tail_, text_));
    return how_it_ended(status, timed_out_, c_.timeout) + window_.render(log_.note());
  }

 private:
  asio::awaitable<void> take(std::vector<std::string> lines) {
    for (auto& line : lines) {
      // The log and the window come first because the move into tail_ gives the line away.
      co_await log_.add_line(line);
      window_.push(line);
      tail_.push_line(std::move(line));
    }
  }

  void refresh_panel() {
    std::string partial = text_.partial();
    if (!tail_.dirty && partial == shown_partial_) return;
    tail_.dirty = false;
    shown_partial_ = std::move(partial);
    c_.panel->update_bash_panel_tail(panel_tail(tail_, text_));
  }

  // Declared before window_, whose initialiser reads c_.window: members are built in the order of
  // declaration.
  ForegroundCommand c_;
  OutputLog log_;
  std::shared_ptr<runtime::Child> child_;
  util::LineBuffer tail_{kPanelLines};
  TerminalText text_;
  OutputWindow window_;
  std::optional<runtime::JoinHandle<void>> input_task_;
  std::string shown_partial_;
  bool timed_out_ = false;
  bool finished_ = false;
};

}  // namespace

asio::awaitable<std::expected<std::string, llm::ToolError>> run_foreground(ForegroundCommand c) {
  const auto ex = co_await asio::this_coro::executor;
  OutputLog log = co_await OutputLog::open(c.output_dir, c.log_prefix);
  auto spawned = runtime::Child::spawn(ex, c.spawn);
  if (!spawned) co_return std::unexpected(llm::ToolError{spawned.error().to_string()});
  // The frame of this coroutine owns the Run, so destroying it halfway through pump() runs ~Run.
  auto run = std::make_unique<Run>(std::move(c), std::move(log), std::make_shared<runtime::Child>(std::move(*spawned)));
  run->open_panel(ex);
  co_await run->pump();
  co_return run->finish();
}

}  // namespace corvane::tools::shell
