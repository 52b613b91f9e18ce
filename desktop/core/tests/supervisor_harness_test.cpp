// The supervisor with the real system operations, against a backend
// program of ours (fake_backend.cpp): real processes, signals, pid file,
// session log and HTTP. Phases are printed as they come, like a console
// front end would show them.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "controller.h"
#include "pid_record.h"
#include "real_sys.h"
#include "test_support.h"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records the phases it is told of, so that a test on another thread can wait for the outcome.
// mutex_ guards phases_, and changed_ wakes the waiting test.
class ConsoleUi final : public Ui {
 public:
  void phase_changed(const Phase& phase, const std::string& tray) override {
    const StatusView v = status_view(phase);
    std::printf("[%s] %s\n", tray.c_str(), v.title.c_str());
    std::lock_guard lock(mutex_);
    phases_.push_back(phase);
    changed_.notify_all();
  }
  bool confirm(const Dialog& dialog) override {
    std::printf("? %s -> %s\n", dialog.title.c_str(), answer ? dialog.ok_label.c_str() : "declined");
    return answer;
  }
  // The first phase that is not busy.
  Phase settled() {
    std::unique_lock lock(mutex_);
    std::optional<Phase> found;
    // The scan starts from the first phase each time, so one that settled before this call is
    // found as well. Later calls return that same phase, not a newer one. There is no timeout: the
    // wait lasts until a phase settles.
    changed_.wait(lock, [&] {
      for (std::size_t i = 0; i < phases_.size(); ++i) {
        // The comma stores the phase first and then makes the predicate true.
        if (!std::holds_alternative<Phase::Busy>(phases_[i].value)) return found = phases_[i], true;
      }
      return false;
    });
    return *found;
  }
  // Not guarded by mutex_, so change it only before start().
  bool answer = true;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Phase> phases_;
};

// Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
// was not waited for still exists, so a false result also shows that it was reaped.
bool alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// Gives each test its own directory, port and environment, and runs the controller's loop on a
// thread. A test calls set() first, then start(), then waits in settled(); start() copies env_, so
// later changes have no effect.
class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testing::free_port();
    fs::create_directories(dir_ / "cfg");
    fs::create_directories(dir_ / "state");
    // The configuration and FAKE_PORT must name the same port, or the probe would ask where the
    // fake backend does not listen.
    testing::spit(dir_ / "cfg" / "config.yaml",
                  "general:\n  web:\n    bind: 127.0.0.1:" + std::to_string(port_) + "\n");
    // canonical throws when the program does not exist, so a missing build of it fails here and
    // not later as a puzzling phase.
    paths_ = DesktopPaths{.sidecar = fs::canonical(FAKE_BACKEND),
                          .data_dir = dir_ / "data",
                          .log_dir = dir_ / "logs",
                          .config_dir = dir_ / "cfg"};
    env_ = {{"PATH", "/usr/bin:/bin"},
            {"FAKE_PORT", std::to_string(port_)},
            {"FAKE_STATE_DIR", (dir_ / "state").native()},
            {"CORVANE_WEB_TOKEN", "must-not-reach-the-session"}};
  }

  void TearDown() override {
    // Nothing is left to stop when the test never started the loop or has joined it itself.
    // Otherwise the join is a must: destroying a joinable thread ends the whole program.
    if (!loop_.joinable()) return;
    shutdown(*quitting_, actions_);
    loop_.join();
  }

  void start(std::chrono::milliseconds ready_timeout = 30s) {
    sys_.emplace(RealSysOptions{.base_env = env_, .command_timeout = 60s, .ca_file = std::nullopt});
    ControllerOptions o;
    o.environment = [env = env_] { return env; };
    o.self = ::getpid();
    o.poll_interval = 50ms;
    o.ready_timeout = ready_timeout;
    controller_ = std::make_unique<Controller>(ui_, *sys_, paths_, quitting_, std::move(o));
    auto [tx, rx] = channel<Action>();
    actions_ = tx;
    // The receiver moves into the thread's lambda, which is mutable so that run_loop gets it as
    // non-const.
    loop_ = std::thread([this, rx = std::move(rx)]() mutable { controller_->run_loop(rx); });
    actions_->send(Action::start());
  }

  void set(std::string name, std::string value) { env_.emplace_back(std::move(name), std::move(value)); }
  std::optional<PidRecord> pid_record() { return PidRecord::parse(testing::slurp(paths_.pidfile())); }
  std::string session_log() { return testing::slurp(paths_.session_log()); }
  // The session's own report of its pid, first line of its log.
  std::uint32_t logged_pid() { return static_cast<std::uint32_t>(std::stoul(session_log().substr(4))); }

  // Members are destroyed in reverse order: controller_ goes before the sys_ and ui_ it was built
  // with, and the directory goes last.
  testing::TempDir dir_;
  std::uint16_t port_ = 0;
  DesktopPaths paths_;
  Env env_;
  ConsoleUi ui_;
  std::optional<RealSys> sys_;
  std::shared_ptr<std::atomic<bool>> quitting_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<Controller> controller_;
  std::optional<ActionTx> actions_;
  std::thread loop_;
};

// The old service is found and removed, the session starts slowly, is
// recorded in the pid file while it runs and removed when it is stopped.
TEST_F(Supervisor, ReadyThenQuit) {
  // While this file exists the fake backend answers "service status" with "Installed: true"; its
  // "service uninstall" deletes it.
  testing::spit(dir_ / "state" / "installed", "");
  set("FAKE_START_DELAY_MS", "700");
  start();
  const Phase p = ui_.settled();
  ASSERT_TRUE(std::holds_alternative<Phase::Ready>(p.value)) << status_view(p).to_json() << session_log();
  EXPECT_FALSE(fs::exists(dir_ / "state" / "installed")) << "the old service was removed";
  const auto record = pid_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->exe, paths_.sidecar);
  // The recorded pid is compared with the one the process printed about itself.
  EXPECT_EQ(record->pid, logged_pid());
  EXPECT_TRUE(alive(record->pid));

  // Quits here and not in TearDown, so that the result can be checked. The join comes before the
  // checks because the loop's thread must have finished its work.
  shutdown(*quitting_, actions_);
  loop_.join();
  EXPECT_FALSE(fs::exists(paths_.pidfile()));
  EXPECT_FALSE(alive(record->pid));
  // The fake prints this line only on leaving its request loop after SIGINT, so the session ended
  // by itself and was not killed.
  EXPECT_TRUE(session_log().ends_with("stopping\n")) << session_log();
}

TEST_F(Supervisor, ARejectedTokenStopsTheSession) {
  set("FAKE_HTTP_STATUS", "401");
  start();
  const Phase p = ui_.settled();
  EXPECT_EQ(status_view(p).title, "The backend rejected the access token");
  // The fake would go on answering 401 for ever, so its end must come from the controller, and
  // before the phase is reported.
  EXPECT_FALSE(alive(logged_pid()));
  EXPECT_FALSE(fs::exists(paths_.pidfile()));
}

// A backend that never answers and shrugs off SIGINT is killed 3 s later.
TEST_F(Supervisor, SigintThenSigkill) {
  set("FAKE_START_DELAY_MS", "600000");
  set("FAKE_IGNORE_SIGINT", "1");
  // The fake waits 600000 ms, ten minutes, before it listens, far beyond the 1 s allowed here.
  start(1s);
  const Phase p = ui_.settled();
  EXPECT_EQ(status_view(p).title, "Corvane didn't start within 1 s");
  // The signal handler writes this line and the fake carries on, which proves that SIGINT was
  // tried before the kill.
  EXPECT_NE(session_log().find("SIGINT ignored\n"), std::string::npos) << session_log();
  EXPECT_FALSE(alive(logged_pid()));
  EXPECT_FALSE(fs::exists(paths_.pidfile()));
}

TEST_F(Supervisor, AnExitWhileStartingWithItsLog) {
  set("FAKE_EXIT_CODE", "4");
  start();
  const StatusView v = status_view(ui_.settled());
  EXPECT_EQ(v.title, "Corvane stopped unexpectedly");
  ASSERT_TRUE(v.detail);
  EXPECT_TRUE(v.detail->starts_with("exit code 4\n\npid ")) << *v.detail;
  // The fake prints an address with a token in it; the detail must show it redacted, followed by
  // the line from stderr without its line break.
  EXPECT_TRUE(v.detail->ends_with("?token=[redacted]\nfailing on purpose")) << *v.detail;
  EXPECT_FALSE(fs::exists(paths_.pidfile()));
}

// The program exits with 0, so only the name in its output gives it away: "corvane" must be
// followed by a blank, not by "-desktop".
TEST_F(Supervisor, AProgramThatIsNotOurs) {
  set("FAKE_VERSION", "corvane-desktop 0.30.0");
  start();
  const StatusView v = status_view(ui_.settled());
  EXPECT_EQ(v.title, "The bundled Corvane backend failed to run");
  EXPECT_EQ(v.detail, "`--version` failed or was unparseable: corvane-desktop 0.30.0");
}

// A backend left by a crashed run (and deaf to SIGINT) is found through its
// pid file and killed before the new session starts.
TEST_F(Supervisor, AStaleBackendIsStoppedFirst) {
  // A separate instance, since sys_ is empty until start().
  RealSys sys(RealSysOptions{.base_env = env_, .command_timeout = 60s, .ca_file = std::nullopt});
  // The delay and the deafness go into a copy, so that the new session starts normally from env_.
  Env stale_env = env_;
  stale_env.emplace_back("FAKE_START_DELAY_MS", "600000");
  stale_env.emplace_back("FAKE_IGNORE_SIGINT", "1");
  auto stale = sys.spawn(SpawnSpec{.program = paths_.sidecar, .args = {}, .env = stale_env, .log = dir_ / "stale.log"});
  ASSERT_TRUE(stale);
  // Writes the record a crashed run would leave behind. The wait after it matters too: the fake
  // prints its first line only after installing its SIGINT handler, and a signal before that would
  // simply end it.
  ASSERT_TRUE(sys.write_private(paths_.pidfile(), PidRecord{paths_.sidecar, (*stale)->pid()}.render()));
  while (testing::slurp(dir_ / "stale.log").empty()) std::this_thread::sleep_for(10ms);

  start();
  const Phase p = ui_.settled();
  ASSERT_TRUE(std::holds_alternative<Phase::Ready>(p.value)) << status_view(p).to_json();
  EXPECT_NE(testing::slurp(dir_ / "stale.log").find("SIGINT ignored"), std::string::npos);
  // The test started this process itself, so it collects the exit status through its own handle.
  const auto ended = (*stale)->try_wait();
  ASSERT_TRUE(ended && *ended);
  // No exit code means that a signal ended it.
  EXPECT_EQ((*ended)->code, std::nullopt) << "killed";
  EXPECT_EQ(pid_record()->pid, logged_pid()) << "the new session's record";
}

}  // namespace
}  // namespace corvane::desktop
