/*
 * Drives Child with real shell scripts and checks what comes back: the output, the exit status,
 * the start errors and the fate of the process group. sh() builds the options, run() spawns and
 * optionally feeds input, and read_all() drains the output before asking for the status; block()
 * carries such a coroutine from the test's own thread onto the fixture's runtime. Tests about
 * leftover processes take the pid out of the coroutine and then poll the system, because killing
 * and reaping go on after the Child has been used or dropped.
 */
#include "runtime/child.h"

#include <signal.h>
#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "runtime/runtime.h"
#include "runtime/task.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"

namespace corvane::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Pty is the default here, so a script's line ends come back as "\r\n" unless a test asks for
// pipes.
SpawnOptions sh(std::string script, SpawnOptions::Io io = SpawnOptions::Io::Pty) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script)};
  o.io = io;
  return o;
}

struct Outcome {
  std::string output;
  std::optional<ExitStatus> status;
};

// The status is asked for only after read() has given nullopt, since before that the exit need not
// be known. The child is taken by reference and must outlive the awaited coroutine.
asio::awaitable<Outcome> read_all(Child& child) {
  Outcome out;
  while (auto chunk = co_await child.read()) out.output += *chunk;
  out.status = child.exit_status();
  co_return out;
}

asio::awaitable<Outcome> run(SpawnOptions options, std::string input = {}) {
  auto child = Child::spawn(co_await asio::this_coro::executor, options);
  // A failed start is returned as output text with no status, so a test's comparison fails and
  // prints the reason.
  if (!child) co_return Outcome{"spawn failed: " + child.error().to_string(), std::nullopt};
  if (!input.empty()) {
    // The input goes in before anything is read and write_input() does not wait for room, so it
    // has to be short enough to fit at once.
    EXPECT_TRUE(child->write_input(input));
  }
  co_return co_await read_all(*child);
}

class RuntimeChild : public testing::Test {
 protected:
  // T must be default constructible: when block_on() yields no value the expectation fails, but
  // the test goes on with an empty T.
  template <class T>
  T block(asio::awaitable<T> op) {
    auto r = rt_.block_on(std::move(op));
    EXPECT_TRUE(r.has_value());
    return r ? std::move(*r) : T{};
  }

  // Polls for up to a second, which leaves room for the 250 ms between SIGTERM and SIGKILL.
  static bool group_gone(pid_t pgid) {
    return test::eventually([&] { return test::live_group_members(pgid).empty(); }, 1000ms);
  }

  Runtime rt_{RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
};

TEST_F(RuntimeChild, OutputAndExitCodeOverATerminalAndOverPipes) {
  auto pty = block(run(sh("echo hello; test -t 1 && echo on-a-tty; exit 3")));
  EXPECT_NE(pty.output.find("hello\r\n"), std::string::npos) << pty.output;
  EXPECT_NE(pty.output.find("on-a-tty"), std::string::npos) << pty.output;
  EXPECT_EQ(pty.status, (ExitStatus{3, std::nullopt}));

  auto pipes = block(run(sh("echo out; echo err >&2; test -t 1 || echo no-tty", SpawnOptions::Io::Pipes)));
  EXPECT_EQ(pipes.output, "out\nerr\nno-tty\n");
  EXPECT_EQ(pipes.status, (ExitStatus{0, std::nullopt}));
}

TEST_F(RuntimeChild, NoOutputIsLostAroundTheExit) {
  // The exit and the last output arrive together; each run must still see
  // every line, over both kinds of plumbing.
  for (auto io : {SpawnOptions::Io::Pty, SpawnOptions::Io::Pipes}) {
    for (int round = 0; round < 20; ++round) {
      // Counting "\n" suits both kinds, as a terminal's "\r\n" also holds exactly one; the check
      // of the last line then shows that the tail was not cut off.
      auto r = block(run(sh("seq 1 2000", io)));
      ASSERT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 2000) << "round " << round;
      ASSERT_TRUE(r.output.ends_with(io == SpawnOptions::Io::Pty ? "2000\r\n" : "2000\n"));
    }
  }
}

TEST_F(RuntimeChild, SplitPipesKeepErrorsApartAndWriteWaitsForRoom) {
  struct Seen {
    std::string output, errors;
    std::optional<ExitStatus> status;
    std::string write_after_close;
  };
  // Far more than a pipe holds: the write must wait for the program to read.
  const std::string big(1 << 20, 'x');
  auto r = block([](std::string input) -> asio::awaitable<Seen> {
    Seen seen;
    auto child = Child::spawn(co_await asio::this_coro::executor,
                              sh("echo out; echo err >&2; wc -c; echo done >&2", SpawnOptions::Io::SplitPipes));
    if (!child) co_return seen;
    // Nothing is read while this write waits. That cannot deadlock, because the script has only
    // the few bytes of "out" and "err" to print before wc starts taking the input.
    auto written = co_await child->write(std::move(input));
    EXPECT_TRUE(written) << (written ? "" : written.error().to_string());
    // wc prints its count only at the end of its input, so without this close the read loop below
    // would never finish. The count is 1 << 20 = 1048576, the size of the string.
    child->close_input();
    auto again = co_await child->write("more");
    seen.write_after_close = again ? "written" : again.error().message;
    while (auto chunk = co_await child->read()) seen.output += *chunk;
    while (auto chunk = co_await child->read_errors()) seen.errors += *chunk;
    seen.status = child->exit_status();
    co_return seen;
  }(big));
  EXPECT_EQ(r.output, "out\n1048576\n");
  EXPECT_EQ(r.errors, "err\ndone\n");
  EXPECT_EQ(r.status, (ExitStatus{0, std::nullopt}));
  EXPECT_TRUE(r.write_after_close.ends_with(": its input is closed")) << r.write_after_close;
}

TEST_F(RuntimeChild, ReadWithADeadlineGivesAnEmptyChunkAndLosesNothing) {
  auto r = block([]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto child = Child::spawn(co_await asio::this_coro::executor, sh("sleep 0.3; echo late", SpawnOptions::Io::Pipes));
    if (!child) co_return seen;
    // The script is silent for 300 ms, so the 20 ms deadline comes first and the chunk is empty.
    // "<end>" would show that the read took the quiet spell for the end of the output.
    seen.push_back((co_await child->read(std::chrono::steady_clock::now() + 20ms)).value_or("<end>"));
    while (auto chunk = co_await child->read(std::chrono::steady_clock::now() + 5ms)) {
      // Reads that time out every 5 ms give empty chunks, which are skipped; what remains must be
      // the one late line, whole and not repeated.
      if (!chunk->empty()) seen.push_back(*chunk);
    }
    co_return seen;
  }());
  EXPECT_EQ(r, (std::vector<std::string>{"", "late\n"}));
}

TEST_F(RuntimeChild, InputReachesTheProgram) {
  auto pipes = block(run(sh("read line; echo \"got:$line\"", SpawnOptions::Io::Pipes), "abc\n"));
  EXPECT_EQ(pipes.output, "got:abc\n");
  // A terminal echoes what is typed, then the program answers.
  auto pty = block(run(sh("read line; echo \"got:$line\""), "xyz\r"));
  EXPECT_NE(pty.output.find("got:xyz"), std::string::npos) << pty.output;
}

TEST_F(RuntimeChild, EnvironmentIsInheritedWithOverridesAndRunsInItsDirectory) {
  test::TempDir dir;
  test::ScopedEnv inherited("CORVANE_CHILD_TEST_INHERITED", "kept");
  test::ScopedEnv replaced("CORVANE_CHILD_TEST_REPLACED", "old");
  auto o =
      sh("echo \"$CORVANE_CHILD_TEST_INHERITED $CORVANE_CHILD_TEST_REPLACED $NEW_ONE\"; pwd", SpawnOptions::Io::Pipes);
  // One variable replaces an inherited value and one is new; the space in "x y" shows that a value
  // arrives in one piece.
  o.env = {{"CORVANE_CHILD_TEST_REPLACED", "new"}, {"NEW_ONE", "x y"}};
  o.cwd = dir.path();
  auto r = block(run(o));
  // canonical() resolves symbolic links in the temporary path, to match the resolved form expected
  // from pwd.
  EXPECT_EQ(r.output, "kept new x y\n" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST_F(RuntimeChild, StartFailuresAreErrors) {
  struct Case {
    SpawnOptions options;
    std::string want;
  };
  // The program itself exists here, so the error can only come from the directory.
  SpawnOptions missing_dir = sh("true");
  missing_dir.cwd = "/nonexistent/dir";
  SpawnOptions missing_program;
  missing_program.program = "/nonexistent/program";
  SpawnOptions not_on_path;
  // Without a "/" the name is searched for on PATH, a different route from the absolute path
  // above, yet the message has the same form.
  not_on_path.program = "corvane-no-such-program";
  const Case cases[] = {
      {missing_dir, "cannot start `/bin/sh`: the working directory /nonexistent/dir does not exist"},
      {missing_program, "cannot start `/nonexistent/program`: No such file or directory"},
      {not_on_path, "cannot start `corvane-no-such-program`: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = rt_.block_on([](SpawnOptions o) -> asio::awaitable<std::string> {
      auto child = Child::spawn(co_await asio::this_coro::executor, o);
      co_return child ? std::string("started") : child.error().to_string();
    }(c.options));
    EXPECT_EQ(r.value_or("aborted"), c.want);
  }
  // A start that fails must not leave a process behind to be reaped either.
  EXPECT_TRUE(test::no_children_left());
}

TEST_F(RuntimeChild, TerminateEndsTheWholeGroup) {
  auto r = block([]() -> asio::awaitable<std::pair<pid_t, Outcome>> {
    auto child = Child::spawn(co_await asio::this_coro::executor, sh("sleep 100 & sleep 100 & echo ready; wait"));
    if (!child) co_return std::pair{pid_t{0}, Outcome{}};
    // Terminating before this line arrives could end the shell before it had started both sleeps,
    // and the test would prove less.
    auto first = co_await child->read();  // "ready": both sleeps exist
    child->terminate();
    auto rest = co_await read_all(*child);
    // The first chunk was taken outside read_all(), so it is put back in front to make the output
    // complete.
    rest.output.insert(0, first.value_or(""));
    co_return std::pair{static_cast<pid_t>(child->pid()), rest};
  }());
  ASSERT_GT(r.first, 0);
  EXPECT_NE(r.second.output.find("ready"), std::string::npos);
  // The shell dies of the signal itself, so the code is 128 + 15 = 143 and the signal is reported
  // beside it.
  EXPECT_EQ(r.second.status, (ExitStatus{128 + SIGTERM, SIGTERM}));
  EXPECT_TRUE(group_gone(r.first));
  EXPECT_TRUE(test::no_children_left());
}

// The shell does not wait for its background sleep and exits with 0 at once. The sleep stays in
// the group and would run for 100 seconds, so an empty group within a second means that it was
// killed.
TEST_F(RuntimeChild, WhatTheLeaderLeavesBehindEndsWithIt) {
  auto r = block([]() -> asio::awaitable<std::pair<pid_t, Outcome>> {
    auto child = Child::spawn(co_await asio::this_coro::executor, sh("sleep 100 & echo started"));
    if (!child) co_return std::pair{pid_t{0}, Outcome{}};
    auto out = co_await read_all(*child);
    co_return std::pair{static_cast<pid_t>(child->pid()), out};
  }());
  ASSERT_GT(r.first, 0);
  EXPECT_EQ(r.second.status, (ExitStatus{0, std::nullopt}));
  EXPECT_TRUE(group_gone(r.first));
}

TEST_F(RuntimeChild, AbandonedChildIsKilledAndReaped) {
  // Aborting a task in the middle of a read drops its child: the group is
  // ended and the leader reaped by the killer thread. The group ignores
  // hang-up and SIGTERM, so only the SIGKILL after the grace ends it.
  for (auto io : {SpawnOptions::Io::Pty, SpawnOptions::Io::Pipes}) {
    SCOPED_TRACE(io == SpawnOptions::Io::Pty ? "pty" : "pipes");
    auto [pid_tx, pid_rx] = oneshot_channel<pid_t>();
    // The sender and the kind are passed as parameters, which are kept in the coroutine's frame.
    // Captures would live in the lambda object, which is gone once this statement ends while the
    // task still runs.
    auto task = rt_.spawn([](OneshotSender<pid_t> tx, SpawnOptions::Io io) -> asio::awaitable<void> {
      auto child =
          Child::spawn(co_await asio::this_coro::executor, sh("trap '' HUP TERM; sleep 100 & sleep 100; wait", io));
      if (!child) co_return;
      (void)tx.send(static_cast<pid_t>(child->pid()));
      while (co_await child->read()) {
      }
    }(std::move(pid_tx), io));
    auto pid = rt_.block_on(pid_rx.receive());
    // The first check covers block_on() itself, the second that a pid was received.
    ASSERT_TRUE(pid && *pid);
    // Three members are the shell and its two sleeps. The trap comes first in the script, so by
    // then the signals are ignored, and the sleeps inherit that. Aborting sooner could let SIGTERM
    // do the work.
    ASSERT_TRUE(test::eventually([&] { return test::live_group_members(**pid).size() == 3; }, 5000ms));
    task.abort();
    EXPECT_TRUE(group_gone(**pid));
    EXPECT_TRUE(test::eventually(test::no_children_left, 1000ms));
  }
}

// setsid moves the daemon to another session, out of reach of the kill that ends the group, while
// it keeps the terminal open for 30 seconds. The read must therefore end through kDrainAfterExit
// and not by waiting for the terminal to close.
TEST_F(RuntimeChild, ADaemonHoldingTheTerminalDoesNotHoldTheRead) {
  test::TempDir dir;
  const auto pidfile = dir / "daemon.pid";
  const std::string f = pidfile.string();
  // The leader waits for the pid file, written once the daemon has left the group.
  auto r = block(run(sh("setsid -f sh -c 'echo $$ > " + f + ".tmp; mv " + f + ".tmp " + f +
                        "; exec sleep 30'; while [ ! -s " + f + " ]; do sleep 0.01; done; echo bye")));
  EXPECT_NE(r.output.find("bye"), std::string::npos) << r.output;
  EXPECT_EQ(r.status, (ExitStatus{0, std::nullopt}));
  pid_t daemon = 0;
  std::ifstream(pidfile) >> daemon;
  // A pid of 0 must stop the test here: kill(0, SIGKILL) would hit the test's own process group.
  ASSERT_GT(daemon, 0);
  ::kill(daemon, SIGKILL);
}

TEST(RuntimeChildDeathTest, ProgramExitEndsEveryGroupStillAlive) {
  // In this style the death test's child starts the test binary afresh instead of continuing from
  // a fork, so a runtime's threads in the parent do not matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying child runs this test again from the start: it finds the
  // parent's file through the environment.
  test::TempDir dir;
  // Only the parent sets the variable. The child inherits it and keeps the parent's path, although
  // it has made a temporary directory of its own.
  if (!std::getenv("CORVANE_TEST_EXIT_PIDFILE")) setenv("CORVANE_TEST_EXIT_PIDFILE", (dir / "pid").c_str(), 1);
  const std::filesystem::path pidfile = std::getenv("CORVANE_TEST_EXIT_PIDFILE");
  // exit() runs no destructor of the Child: only the program's own end
  // can stop the process.
  EXPECT_EXIT(
      {
        asio::io_context io;
        auto child =
            Child::spawn(io.get_executor(), sh("echo $$ > " + pidfile.string() + ".tmp; mv " + pidfile.string() +
                                               ".tmp " + pidfile.string() + "; exec sleep 100"));
        while (child && !std::filesystem::exists(pidfile)) ::usleep(1000);
        std::exit(child ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  pid_t pid = 0;
  std::ifstream(pidfile) >> pid;
  // Cleared so that a repeat of the test in this process picks its new directory and not the old
  // one.
  unsetenv("CORVANE_TEST_EXIT_PIDFILE");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(test::eventually([&] { return test::live_group_members(pid).empty(); }, 1000ms));
}

TEST_F(RuntimeChild, WritingToAnEndedProcessFails) {
  auto r = block([]() -> asio::awaitable<std::string> {
    auto child = Child::spawn(co_await asio::this_coro::executor, sh("exit 0", SpawnOptions::Io::Pipes));
    if (!child) co_return "spawn failed";
    // Reading to the end makes sure that the process has exited; a write before that could still
    // be taken by the pipe.
    co_await read_all(*child);
    auto w = child->write_input("late\n");
    co_return w ? "written" : w.error().to_string();
  }());
  EXPECT_NE(r.find("cannot write to process"), std::string::npos) << r;
}

}  // namespace
}  // namespace corvane::runtime
