#include "tui/term/event_stream.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

#include "runtime/runtime.h"
#include "runtime/timeout.h"
#include "tui/term/tty.h"

namespace corvane::tui::term {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A pseudo-terminal pair: the test plays the terminal on the master side.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  void set_size(std::uint16_t cols, std::uint16_t rows) const {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    ioctl(master, TIOCSWINSZ, &ws);
  }
  int master = -1;
  int slave = -1;
};

// The next event within a second, described; "end" when the stream ended,
// "timeout" when nothing came.
asio::awaitable<std::string> next_text(EventStream& events, std::chrono::milliseconds wait = 1000ms) {
  auto r = co_await runtime::timeout(wait, events.next());
  if (!r) co_return "timeout";
  if (!*r) co_return "end";
  co_return describe(**r);
}

TEST(TermEventStream, KeysALoneEscAndTheEndOfInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  runtime::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto events = EventStream::open(rt.executor(), fds[0], fds[0]);
  ASSERT_TRUE(events);
  close(fds[0]);  // the stream reads its own duplicate
  ASSERT_EQ(write(fds[1], "a\x1b[1;5A", 7), 7);
  EXPECT_EQ(rt.block_on(next_text(*events)).value_or("join"), "a");
  EXPECT_EQ(rt.block_on(next_text(*events)).value_or("join"), "Ctrl+Up");
  // A lone ESC becomes the Esc key once nothing follows it.
  ASSERT_EQ(write(fds[1], "\x1b", 1), 1);
  EXPECT_EQ(rt.block_on(next_text(*events)).value_or("join"), "Esc");
  close(fds[1]);
  EXPECT_EQ(rt.block_on(next_text(*events)).value_or("join"), "end");
}

TEST(TermEventStream, SizeChangesArriveAsResizeEvents) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  pty.set_size(100, 30);
  runtime::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto events = EventStream::open(rt.executor(), pty.slave, pty.slave);
  ASSERT_TRUE(events);
  // Let the stream start watching before the signal comes.
  EXPECT_EQ(rt.block_on(next_text(*events, 100ms)).value_or("join"), "timeout");
  pty.set_size(132, 43);
  ASSERT_EQ(std::raise(SIGWINCH), 0);
  EXPECT_EQ(rt.block_on(next_text(*events)).value_or("join"), "resize 132x43");
}

// The stream reads a terminal through an open file of its own: the
// terminal's input stays blocking, or the shell after the program would
// read nothing from it.
TEST(TermEventStream, TheTerminalsInputStaysBlocking) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  const int before = fcntl(pty.slave, F_GETFL);
  ASSERT_FALSE(before & O_NONBLOCK);
  runtime::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto events = EventStream::open(rt.executor(), pty.slave, pty.slave);
  ASSERT_TRUE(events);
  ASSERT_EQ(write(pty.master, "a\n", 2), 2);  // a line: the pty is in cooked mode
  EXPECT_EQ(rt.block_on(next_text(*events)).value_or("join"), "a");
  EXPECT_EQ(fcntl(pty.slave, F_GETFL), before);
}

TEST(TermTty, RawModeAndSize) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  pty.set_size(80, 24);
  auto size = terminal_size(pty.slave);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (Size{80, 24}));
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    auto raw = RawMode::enable(pty.slave);
    ASSERT_TRUE(raw);
    termios now{};
    ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
    EXPECT_FALSE(now.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_FALSE(now.c_oflag & OPOST);
    ASSERT_TRUE(raw->disable());
    ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
    EXPECT_TRUE(now.c_lflag & ECHO);
    // Raw again, left to the destructor this time.
    auto again = RawMode::enable(pty.slave);
    ASSERT_TRUE(again);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto refused = RawMode::enable(fds[0]);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("cannot read the terminal settings: "))
      << refused.error().message();
  EXPECT_FALSE(terminal_size(fds[0]));
  close(fds[0]);
  close(fds[1]);
}

TEST(TermTty, FdBackendWritesEverythingOnFlush) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdBackend out(fds[1]);
  ASSERT_TRUE(out.write("abc"));
  ASSERT_TRUE(out.write("def"));
  ASSERT_TRUE(out.flush());
  char buf[16] = {};
  ASSERT_EQ(read(fds[0], buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  close(fds[0]);
  ASSERT_TRUE(out.write("x"));
  std::signal(SIGPIPE, SIG_IGN);
  auto r = out.flush();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("cannot write to the terminal: ")) << r.error().message();
  close(fds[1]);
}

}  // namespace
}  // namespace corvane::tui::term
