// Tui's lifecycle: taking the terminal over, the main loop and giving
// the terminal back. Keys are in tui_input.cpp, the frame in tui_layout.cpp.
#include "tui/tui.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <csignal>

#include "runtime/clock.h"
#include "runtime/race.h"
#include "runtime/signal.h"
#include "runtime/task.h"
#include "state/state_manager.h"
#include "tui/markdown.h"
#include "tui/term/escapes.h"
#include "tui/term/event_stream.h"

namespace corvane::tui {

namespace {

constexpr auto kTick = std::chrono::milliseconds(50);

// Hands each signal on as a message. A signal's wait raced in the loop
// would lose the signal whenever another branch won in the same turn; a
// channel receive that loses keeps its message.
runtime::Awaitable<void> forward_signals(runtime::SignalWatch watch, runtime::UnboundedSender<int> out) {
  while (auto signal = co_await watch.wait())
    if (!out.send(*signal)) co_return;
}

}  // namespace

Tui::Tui(std::shared_ptr<state::StateManager> state, runtime::UnboundedSender<ui::UiAction> actions,
         std::shared_ptr<const config::ModelRegistry> registry)
    : cache_(std::make_unique<MarkdownRenderer>()), state_(std::move(state)), actions_(std::move(actions)),
      registry_(registry ? std::move(registry) : std::make_shared<const config::ModelRegistry>()) {}

Tui::~Tui() {
  if (terminal_) restore_quietly();
}

Tui::TerminalIo Tui::real_terminal() {
  return {std::make_unique<term::FdBackend>(STDOUT_FILENO), STDIN_FILENO, STDOUT_FILENO};
}

std::expected<void, util::Error> Tui::init(TerminalIo io) {
  if (io.tty_fd >= 0) {
    auto raw = term::RawMode::enable(io.tty_fd);
    if (!raw) return std::unexpected(raw.error());
    raw_.emplace(std::move(*raw));
  }
  out_fd_ = io.out_fd;
  // Frames never block the loop: while the UI holds the terminal its
  // output is non-blocking, so a terminal that stops reading fails a write
  // after a stall. The mode belongs to the open file the shell shares, so
  // it is given back with the terminal.
  if (out_fd_ >= 0) {
    out_flags_ = ::fcntl(out_fd_, F_GETFL);
    if (out_flags_ >= 0) (void)::fcntl(out_fd_, F_SETFL, out_flags_ | O_NONBLOCK);
  }
  terminal_ = std::make_unique<term::Terminal>(std::move(io.backend));
  if (auto alt = terminal_->write_now(term::esc::kEnterAltScreen); !alt) return alt;
  if (auto mouse = terminal_->write_now(term::esc::kEnableMouse); !mouse) return mouse;
  (void)terminal_->write_now(term::esc::push_keyboard_enhancement(term::esc::kDisambiguateEscapeCodes));
  // A paste comes as one piece of text, not as keys: its line feeds must
  // not send it line by line.
  return terminal_->write_now(term::esc::kEnableBracketedPaste);
}

std::expected<void, util::Error> Tui::shutdown() {
  if (terminal_) {
    if (auto drawn = terminal_->draw([](term::Frame&) {}); !drawn) return drawn;
  }
  if (raw_) {
    if (auto off = raw_->disable(); !off) return off;
    raw_.reset();
  }
  if (terminal_) {
    auto& backend = terminal_->backend();
    (void)backend.write(term::esc::kPopKeyboardEnhancement), (void)backend.flush();
    if (auto w = backend.write(term::esc::kLeaveAltScreen); !w) return w;
    if (auto f = backend.flush(); !f) return f;
    if (auto w = backend.write(term::esc::kDisableMouse); !w) return w;
    if (auto f = backend.flush(); !f) return f;
    if (auto w = backend.write(term::esc::kDisableBracketedPaste); !w) return w;
    if (auto f = backend.flush(); !f) return f;
    terminal_.reset();  // shows the cursor again
    restore_output_mode();
  } else if (out_fd_ >= 0) {
    // A second call: the restoring writes again, straight to the terminal.
    term::FdBackend out(out_fd_);
    for (auto bytes : term::esc::kRestoreSteps) (void)out.write(bytes);
    if (auto f = out.flush(); !f) return f;
  }
  running_ = false;
  return {};
}

void Tui::restore_quietly() {
  if (raw_) (void)raw_->disable(), raw_.reset();
  auto& backend = terminal_->backend();
  for (auto bytes : term::esc::kRestoreSteps) (void)backend.write(bytes), (void)backend.flush();
  terminal_.reset();
  restore_output_mode();
}

void Tui::restore_output_mode() {
  if (out_flags_ >= 0) (void)::fcntl(out_fd_, F_SETFL, out_flags_);
  out_flags_ = -1;
}

runtime::Awaitable<std::expected<void, util::Error>> Tui::run(int input_fd, int output_fd) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto events = term::EventStream::open(ex, input_fd, output_fd);
  if (!events) co_return std::unexpected(events.error());
  // A stop request or a closed terminal ends the loop like a confirmed
  // quit, so the terminal is restored on the way out.
  auto watch = runtime::SignalWatch::create(ex, {SIGTERM, SIGHUP, SIGINT});
  if (!watch) co_return std::unexpected(util::Error(watch.error().message));
  auto [signal_tx, signals] = runtime::unbounded_channel<int>();
  // Ended on every way out of the loop, so no watch outlives the UI.
  struct Forwarder {
    runtime::JoinHandle<void> task;
    ~Forwarder() { task.abort(); }
  } forwarder{runtime::spawn(ex, forward_signals(std::move(*watch), std::move(signal_tx)))};
  auto& clock = runtime::real_clock();
  auto next_tick = clock.now() + kTick;
  bool input_open = true;
  while (running_ && !state_->facts().exit_requested()) {
    auto now = clock.now();
    if (now >= next_tick) {
      while (next_tick <= now) next_tick += kTick;
      const std::uint64_t revision = state_->session().revision();
      term::Size size;
      if (terminal_)
        if (auto s = terminal_->size()) size = *s;
      if (revision != last_revision_ || ui_.dirty || size != last_size_ || state_->turns().is_running()) {
        if (auto drawn = render(state_->session().get_state()); !drawn) co_return drawn;
        last_revision_ = revision, last_size_ = size, ui_.dirty = false;
      }
      continue;
    }
    if (!input_open) {
      auto woke = co_await runtime::race(clock.sleep_until(next_tick), signals.receive());
      if (woke.index() == 1) running_ = false;
      continue;
    }
    auto woke = co_await runtime::race(events->next(), clock.sleep_until(next_tick), signals.receive());
    if (woke.index() == 0) {
      auto& event = std::get<0>(woke);
      // An ended input is not an end of the UI: the session may still
      // finish its turn or be stopped by a signal.
      if (!event) {
        input_open = false;
        continue;
      }
      ui_.dirty = true;
      handle_input(*event);
    } else if (woke.index() == 2) {
      running_ = false;
    }
  }
  co_return shutdown();
}

}  // namespace corvane::tui
