/*
 * Runs RealSys against the system itself: shells and sleeps as child processes, files in temporary
 * directories, signals and a loopback socket. make_sys gives each instance a fixed environment and
 * time limit, so results do not depend on the variables of whoever runs the tests. Processes are
 * watched by polling try_wait in short steps, which also reaps them. The tests need /bin/sh,
 * /bin/sleep and a mounted /proc.
 */
#include "real_sys.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "pid_record.h"
#include "stale_sidecar.h"
#include "test_support.h"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

RealSys make_sys(Env env = {{"PATH", "/usr/bin:/bin"}}, std::chrono::milliseconds timeout = 60s) {
  // No CA file is set, as no test here makes a probe.
  return RealSys(RealSysOptions{.base_env = std::move(env), .command_timeout = timeout, .ca_file = std::nullopt});
}

// Signal 0 is not delivered, it only checks the id. An ended but unreaped child still counts as
// alive, so false proves the reaping too.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // A file that cannot be examined gives 0, which matches no expected mode.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(RealSysRun, AChattyCommandFinishesWithBothStreamsWhole) {
  // The base value "0" must be overridden by run, while the other variable passes through; the
  // script's last line prints both.
  auto sys = make_sys({{"PATH", "/usr/bin:/bin"}, {"CORVANE_WEB_TOKEN", "t"}, {"CORVANE_NO_OPEN", "0"}});
  // 1 MB to each stream, interleaved, far more than a pipe holds.
  const auto out = sys.run("/bin/sh", {"-c", "i=0; while [ $i -lt 64 ]; do head -c 16384 /dev/zero | tr '\\0' o; "
                                             "head -c 16384 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done; "
                                             "echo \"[$CORVANE_WEB_TOKEN $CORVANE_NO_OPEN]\"; exit 3"});
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->code, 3);
  // 64 rounds of 16384 bytes make 1048576, that is 1 << 20.
  EXPECT_EQ(out->stdout_text, std::string(1 << 20, 'o') + "[t 1]\n");
  EXPECT_EQ(out->stderr_text, std::string(1 << 20, 'e'));
}

TEST(RealSysRun, EndingsOtherThanAnExitCode) {
  auto sys = make_sys();
  const auto signalled = sys.run("/bin/sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(signalled) << signalled.error().text;
  // Ending by a signal is still a completed run, only without a code; a program that cannot be
  // started is an error.
  EXPECT_EQ(signalled->code, std::nullopt);

  const auto missing = sys.run("/nonexistent/corvane", {"--version"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SysError::Kind::NotFound);
}

TEST(RealSysRun, AHangingCommandIsKilledAtTheLimit) {
  testing::TempDir dir;
  auto sys = make_sys({{"PATH", "/usr/bin:/bin"}}, 300ms);
  const auto pidfile = dir / "pid";
  // exec turns the shell into sleep under the same id, so the id in the file is that of the
  // process run kills.
  const auto out = sys.run("/bin/sh", {"-c", "echo $$ > " + pidfile.native() + "; exec sleep 100"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, SysError::Kind::TimedOut);
  EXPECT_EQ(out.error().text, "sidecar command timed out");
  const pid_t pid = std::stoi(testing::slurp(pidfile));
  EXPECT_FALSE(alive(pid)) << "killed and reaped";
}

TEST(RealSysSpawn, IntoAFreshPrivateLogWithExactlyItsEnvironment) {
  testing::TempDir dir;
  auto sys = make_sys({{"PATH", "/usr/bin:/bin"}, {"FROM_BASE", "x"}});
  const auto log = dir / "logs" / "deeper" / "session.log";
  // An existing log with old content and a wider mode shows that spawn both empties it and narrows
  // its mode.
  fs::create_directories(log.parent_path());
  testing::spit(log, "the previous session's output\n");
  ::chmod(log.c_str(), 0644);
  // A descriptor we hold without close-on-exec (as the display's or a
  // self-pipe may be) must not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // A fixed number lets the script look for the descriptor by name under /proc.
  ASSERT_GE(::dup2(leaked, 57), 0);
  auto child = sys.spawn(SpawnSpec{
      .program = "/bin/sh",
      .args = {"-c", "echo out; echo err >&2; echo \"base=[$FROM_BASE] mine=[$MINE]\"; "
                     "[ -e /proc/$$/fd/57 ] && echo leaked || echo closed; read line && echo stdin || echo no-stdin"},
      .env = {{"MINE", "y"}},
      .log = log});
  ::close(57);
  ::close(leaked);
  ASSERT_TRUE(child) << child.error().text;
  std::optional<Exited> ended;
  while (!ended) {
    auto state = (*child)->try_wait();
    ASSERT_TRUE(state) << state.error().text;
    ended = *state;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ended->code, 0);
  // The first two lines show that the streams share one offset, the empty base value that spawn
  // leaves base_env out, and the last line that standard input is at its end from the start.
  EXPECT_EQ(testing::slurp(log), "out\nerr\nbase=[] mine=[y]\nclosed\nno-stdin\n");
  EXPECT_EQ(mode_of(log), 0600u);
  // Reaped: later signals must not reach whatever process gets its id.
  (*child)->interrupt();
  (*child)->kill();
  // Answered from the stored result: the child is already reaped, so a new waitpid would fail.
  EXPECT_EQ((*child)->try_wait().value(), ended);

  const auto missing = sys.spawn(SpawnSpec{.program = dir / "nothing", .args = {}, .env = {}, .log = dir / "l2"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SysError::Kind::NotFound);
}

TEST(RealSysFiles, PrivateWritesAndReads) {
  testing::TempDir dir;
  auto sys = make_sys();
  const auto target = dir / "a" / "b" / "sidecar.pid";
  // The first write also creates both directories; the second must replace the file, not append to
  // it.
  ASSERT_TRUE(sys.write_private(target, "pid=1\n"));
  ASSERT_TRUE(sys.write_private(target, "pid=2\n"));
  EXPECT_EQ(testing::slurp(target), "pid=2\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file left";

  EXPECT_EQ(sys.read(target).value(), "pid=2\n");
  EXPECT_EQ(sys.read(dir / "missing").value(), std::nullopt);
  testing::spit(dir / "bad", "a\xff");
  // read refuses the same kind of stray byte that read_tail replaces further down.
  EXPECT_FALSE(sys.read(dir / "bad"));
  EXPECT_FALSE(sys.read(dir.path())) << "a directory is no file";

  ASSERT_TRUE(sys.remove(target));
  ASSERT_TRUE(sys.remove(target)) << "already gone counts as removed";
  EXPECT_FALSE(fs::exists(target));

  testing::spit(dir / "log", "first line\nsecond\nthird\xff\n");
  EXPECT_EQ(sys.read_tail(dir / "log", 1000).value(), "first line\nsecond\nthird\xEF\xBF\xBD\n");
  // The file has 25 bytes, so 14 start exactly at "second". That first line is dropped all the
  // same, as read_tail cannot tell a whole line from a cut one.
  EXPECT_EQ(sys.read_tail(dir / "log", 14).value(), "third\xEF\xBF\xBD\n") << "cut to whole lines";
  EXPECT_EQ(sys.read_tail(dir / "missing", 10).value(), std::nullopt);
}

// A process that merely names the backend program on its command line is
// not ours and is never signalled; the pid file goes either way.
TEST(ClearStaleSidecar, SignalsOnlyTheRecordedExecutable) {
  testing::TempDir dir;
  auto sys = make_sys();
  const fs::path sidecar = dir / "corvane";
  // A copy of sleep under its own path gives the process an executable that no other sleep on the
  // machine has.
  fs::copy_file("/bin/sleep", sidecar);
  const fs::path pidfile = dir / "sidecar.pid";
  const auto start = [&](fs::path program, std::vector<std::string> args) {
    auto c =
        sys.spawn(SpawnSpec{.program = std::move(program), .args = std::move(args), .env = {}, .log = dir / "log"});
    EXPECT_TRUE(c);
    return std::move(*c);
  };
  const auto exited = [](Child& c) {
    // Waits for about five seconds at most, so a child that never ends fails the test instead of
    // hanging it.
    for (int i = 0; i < 500; ++i) {
      if (auto s = c.try_wait(); s && *s) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };

  // The command after sleep keeps the shell itself running, with the sidecar's path among its
  // arguments.
  auto impostor = start("/bin/sh", {"-c", "sleep 30; : " + sidecar.native()});
  ASSERT_TRUE(sys.write_private(pidfile, PidRecord{sidecar, impostor->pid()}.render()));
  clear_stale_sidecar(sys, pidfile, ::getpid());
  EXPECT_FALSE(fs::exists(pidfile));
  EXPECT_EQ(impostor->try_wait().value(), std::nullopt) << "the impostor still runs";
  impostor->kill();
  EXPECT_TRUE(exited(*impostor));

  // The record names this program with its true path and id, so only the comparison with our own
  // id prevents the signal.
  ASSERT_TRUE(
      sys.write_private(pidfile, PidRecord{*sys.exe_of(::getpid()), static_cast<std::uint32_t>(::getpid())}.render()));
  clear_stale_sidecar(sys, pidfile, ::getpid());  // SIGINT here would end this test program
  EXPECT_FALSE(fs::exists(pidfile));

  auto ours = start(sidecar, {"30"});
  // /proc reports the resolved path, so the record needs it too in case the temporary directory is
  // reached through a link.
  ASSERT_TRUE(sys.write_private(pidfile, PidRecord{fs::canonical(sidecar), ours->pid()}.render()));
  clear_stale_sidecar(sys, pidfile, ::getpid());
  EXPECT_FALSE(fs::exists(pidfile));
  ASSERT_TRUE(exited(*ours));
  EXPECT_EQ(ours->try_wait().value()->code, std::nullopt) << "ended by the signal";
}

// The listener on a port is told by its socket's inode among a process's
// descriptors: this test program's own socket, not another process's.
TEST(RealSysPortOwner, TheListenersOwnProcessOnly) {
  auto sys = make_sys();
  const auto [fd, port] = testing::listen_loopback(4);
  ASSERT_GE(fd, 0);
  const auto self = static_cast<std::uint32_t>(::getpid());
  // Child here means that the given process holds the listener, whether or not we started it.
  EXPECT_EQ(sys.port_owner(self, port), PortOwner::Child);
  testing::TempDir dir;
  auto other = sys.spawn(SpawnSpec{.program = "/bin/sleep", .args = {"30"}, .env = {}, .log = dir / "log"});
  ASSERT_TRUE(other);
  // The sleep did not inherit the listening socket, because spawn closes every descriptor from 3
  // up.
  EXPECT_EQ(sys.port_owner((*other)->pid(), port), PortOwner::Other);
  (*other)->kill();
  ::close(fd);
  // With the listener closed, neither table has a row for the port.
  EXPECT_EQ(sys.port_owner(self, port), PortOwner::Nobody);
  // Reaps the killed sleep, again with a limit of about five seconds.
  for (int i = 0; i < 500 && !*(*other)->try_wait(); ++i) std::this_thread::sleep_for(10ms);
}

}  // namespace
}  // namespace corvane::desktop
