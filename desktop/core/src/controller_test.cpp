/*
 * Drives the controller with a scripted fake system and a recording UI, then compares the phases
 * shown, the process events and the pid file with what each scenario expects. Table cases go
 * through run_cases, which builds the fakes, lets the case alter them and hands them to drive,
 * where queued actions run on the calling thread. Phases are flattened by describe into short
 * lines, and the fake's journal supplies spawns, signals and removals with virtual times. The loop
 * tests at the end use real threads and wait on the UI, and the last test exercises shutdown with
 * no controller at all.
 */
#include "controller.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_sys.h"
#include "overload.h"
#include "pid_record.h"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeSys;

// These paths exist in the fake's file map alone, so the tests neither need nor touch such
// directories on the host.
const DesktopPaths kPaths{.sidecar = "/app/corvane", .data_dir = "/data", .log_dir = "/logs", .config_dir = "/cfg"};
const fs::path kTokenFile = "/share/corvane/web-access-token";
// Letters, digits, '-' and '_' need no escaping, so the expected URL can contain this text
// unchanged.
const std::string kFileToken = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

// One short line per phase, so whole sequences compare at a glance.
std::string describe(const Phase& p) {
  // Indexed by the numeric value of the step, so the names must follow the enum's order, and a new
  // step needs its name added at the matching place.
  static const char* steps[] = {"CheckingSidecar", "CheckingService", "Starting", "Waiting",
                                "ApprovingCa",     "RemovingService", "Stopping"};
  // Overload must have a handler for each alternative of the phase and all must return
  // std::string, or the visit does not compile. That is why bare literals below are wrapped in
  // std::string.
  return std::visit(
      Overload{
          [](const Phase::Busy& b) { return std::string(steps[static_cast<int>(b.step)]); },
          [](const Phase::Ready& r) { return "Ready " + r.target.url(); },
          [](const Phase::Failed& f) {
            return std::visit(
                Overload{
                    [](const StartError::SidecarMissing& e) { return "SidecarMissing " + e.program.native(); },
                    [](const StartError::SidecarBroken& e) { return "SidecarBroken " + e.reason; },
                    [](const StartError::Exited& e) {
                      // An exit without a code means the process was ended by a signal: code 2
                      // gives "Exited 2 [...]", an absent code "Exited signal [...]". The brackets
                      // make an empty log tail visible as "[]".
                      return fmt::format("Exited {} [{}]", e.code ? std::to_string(*e.code) : "signal", e.log_tail);
                    },
                    [](const StartError::Timeout& e) { return fmt::format("Timeout {}ms", e.after.count()); },
                    [](const StartError::TokenRejected&) { return std::string("TokenRejected"); },
                    [](const StartError::ServiceInstalled&) { return std::string("ServiceInstalled"); },
                    [](const StartError::ServiceCommandFailed& e) {
                      return "ServiceCommandFailed " + e.command + ": " + e.output;
                    },
                    [](const StartError::CaNotTrusted& e) { return "CaNotTrusted " + e.reason; },
                    [](const StartError::PortTaken& e) { return "PortTaken " + e.address; },
                },
                f.error.value);
          },
      },
      p.value);
}

// Records what the controller shows; the loop tests read it from another
// thread, hence the lock.
class FakeUi final : public Ui {
 public:
  // Stores text, not the phase, so nothing here depends on how long the controller keeps its
  // object.
  void phase_changed(const Phase& phase, const std::string& tray) override {
    std::lock_guard lock(mutex_);
    phases.push_back(describe(phase));
    trays.push_back(tray);
    changed_.notify_all();
  }
  // Returns the scripted answer at once, so a question to the user never blocks the loop.
  bool confirm(const Dialog& dialog) override {
    std::lock_guard lock(mutex_);
    dialogs.push_back(dialog.title);
    return answer;
  }
  // Waits until the latest phase begins with `prefix`.
  void wait_for(std::string_view prefix) {
    std::unique_lock lock(mutex_);
    // Looks at the latest phase and has no time limit. The prefix must therefore name a phase the
    // controller rests in, such as "Ready"; one it merely passes through could be over before this
    // thread wakes.
    changed_.wait(lock, [&] { return !phases.empty() && phases.back().starts_with(prefix); });
  }
  // Copies under the lock, so a test may call it while the loop thread is still adding phases.
  // Tests that run the loop on their own thread read `phases` directly.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return phases;
  }

  // Set it before the loop runs: confirm reads it under the lock, but a test writes it without
  // one.
  bool answer = true;
  std::vector<std::string> phases, trays, dialogs;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

RunOutput ok(std::string out) { return RunOutput{std::move(out), "", 0}; }

// A machine where everything goes well: our version, no old service, a
// backend that answers at once.
void healthy(FakeSys& sys) {
  // Only the commands need scripting: by default FakeSys answers probes with 200, says the child
  // owns the port, and lets the process run without end.
  sys.commands["--version"] = ok("corvane 0.30.0\n");
  sys.commands["service status"] = ok("Installed: false\n");
}

ControllerOptions options(Platform platform = Platform::Linux) {
  ControllerOptions o;
  o.platform = platform;
  // The token variable is here to be filtered out: TheSessionItStarts expects the backend's
  // environment to lack it while HOME passes through.
  o.environment = [] { return Env{{"HOME", "/h"}, {"CORVANE_WEB_TOKEN", "x"}}; };
  // The controller's own process id, which the "our own id" case of the pid file table puts into a
  // stale file.
  o.self = 7;
  o.user_token_file = kTokenFile;
  o.home = "/h";
  o.ca_cert = "/cache/corvane/tls/ca-cert.pem";
  o.poll_interval = 1ms;
  return o;
}

// Runs the loop over the given actions, then lets it end with its senders.
void drive(FakeSys& sys, FakeUi& ui, std::vector<Action> actions, ControllerOptions o = options()) {
  auto quitting = std::make_shared<std::atomic<bool>>(false);
  Controller c(ui, sys, kPaths, quitting, std::move(o));
  auto [tx, rx] = channel<Action>();
  for (auto& a : actions) tx.send(std::move(a));
  { auto gone = std::move(tx); }
  // Runs on this thread, so the sender has to be gone by now. With one still alive the channel
  // would stay open and the loop would keep waiting for actions after the queue is empty.
  c.run_loop(rx);
}

const std::string kReadyDefault = "Ready http://127.0.0.1:7823/";

// The journal without probes and short commands: spawns, signals, removals.
std::vector<std::string> process_events(const FakeSys& sys) {
  std::vector<std::string> out;
  for (const auto& e : sys.journal) {
    // What stays keeps its order: "spawn", "interrupt at ...", "kill at ...", "SIGINT ...",
    // "SIGKILL ..." and "remove ...". Filtering probes keeps the expected lists independent of how
    // often the backend was polled.
    if (!e.starts_with("probe") && !e.starts_with("run")) out.push_back(e);
  }
  return out;
}

// A 404 neither makes the backend ready nor counts as a refused token, so the wait goes on until
// the process exits, the port is lost or the time runs out.
Probe never(std::string_view, std::chrono::milliseconds) { return Probe::of(404); }

struct Case {
  const char* name;
  Platform platform;
  // Called once, before any controller exists, so its changes hold for both runs of the case.
  std::function<void(FakeSys&, FakeUi&)> setup;
  std::vector<std::string> phases;
  std::vector<std::string> events;  // process_events afterwards
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSys sys;
    FakeUi ui;
    c.setup(sys, ui);
    // Uses the same fakes as the real run below, so an event caused by mere construction would
    // also show up in the final event comparison.
    drive(sys, ui, {}, options(c.platform));  // nothing: the constructor alone changes no phase
    EXPECT_TRUE(ui.phases.empty());
    std::vector<Action> start;
    start.push_back(Action::start());
    drive(sys, ui, std::move(start), options(c.platform));
    EXPECT_EQ(ui.phases, c.phases);
    EXPECT_EQ(process_events(sys), c.events);
    // The file must exist exactly when "spawn" is the last event. {"spawn"} expects it; an empty
    // list, or one that goes on to "interrupt at 0ms" and "remove sidecar.pid", expects none.
    EXPECT_EQ(sys.files.contains(kPaths.pidfile()), !c.events.empty() && c.events.back() == "spawn")
        << "the pid file stays exactly while a started session runs";
  }
}

const std::vector<std::string> kStartedOk = {"remove sidecar.pid", "spawn"};
const std::vector<std::string> kNoProcess = {"remove sidecar.pid"};

// Each case expects an empty event list: a start that fails this early neither spawns, signals nor
// removes anything.
TEST(Controller, FailuresBeforeTheSession) {
  run_cases({
      {"the program is missing",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         // NotFound is reported as a missing program with its path; the other error kinds tried
         // here, TimedOut below and Other for the spawn, end as SidecarBroken with the system's
         // message.
         s.commands["--version"] = std::unexpected(SysError{SysError::Kind::NotFound, "gone"});
       },
       {"CheckingSidecar", "SidecarMissing /app/corvane"},
       {}},
      {"the program cannot run",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         s.commands["--version"] = std::unexpected(SysError{SysError::Kind::TimedOut, "sidecar command timed out"});
       },
       {"CheckingSidecar", "SidecarBroken sidecar command timed out"},
       {}},
      {"another program's version line",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) { s.commands["--version"] = ok(" corvane-desktop 0.30.0 \n"); },
       {"CheckingSidecar", "SidecarBroken `--version` failed or was unparseable: corvane-desktop 0.30.0"},
       {}},
      {"the version command fails",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         // A good version line does not help when the exit code is 1. The message joins both
         // outputs with a newline and trims the end: "corvane 0.30.0\n" and "boom\n" give "corvane
         // 0.30.0\n\nboom".
         s.commands["--version"] = RunOutput{"corvane 0.30.0\n", "boom\n", 1};
       },
       {"CheckingSidecar", "SidecarBroken `--version` failed or was unparseable: corvane 0.30.0\n\nboom"},
       {}},
      {"the old service, declined",
       Platform::Linux,
       [](FakeSys& s, FakeUi& ui) {
         healthy(s);
         s.commands["service status"] = ok("Installed: true\n");
         // Declining ends the start before RemovingService, so the old service is left in place
         // and no backend is spawned beside it.
         ui.answer = false;
       },
       {"CheckingSidecar", "CheckingService", "ServiceInstalled"},
       {}},
      {"the old service will not go",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         healthy(s);
         s.commands["service status"] = ok("Installed: true\n");
         s.commands["service uninstall"] = RunOutput{"", "systemctl failed", 1};
       },
       {"CheckingSidecar", "CheckingService", "RemovingService",
        "ServiceCommandFailed service uninstall: systemctl failed"},
       {}},
      {"the old service cannot be asked to go",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         healthy(s);
         // The uninstall command is left unscripted, so the fake's run returns an error instead of
         // an output, and that error's text must reach the user like a failed command's output
         // does.
         s.commands["service status"] = ok("Installed: true\n");
       },
       {"CheckingSidecar", "CheckingService", "RemovingService",
        "ServiceCommandFailed service uninstall: no such command: service uninstall"},
       {}},
      {"the spawn fails",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         healthy(s);
         // The fake returns this error before it journals "spawn", hence no events, and the phases
         // stop at Starting without reaching Waiting.
         s.spawn_error = SysError{SysError::Kind::Other, "cannot run /app/corvane: Permission denied"};
       },
       {"CheckingSidecar", "CheckingService", "Starting", "SidecarBroken cannot run /app/corvane: Permission denied"},
       {}},
  });
}

TEST(Controller, SessionsThatStartOrEndWhileStarting) {
  std::string log, tail20;
  for (int i = 1; i <= 25; ++i) log += fmt::format("line {}\n", i);
  for (int i = 6; i <= 25; ++i) tail20 += fmt::format("{}line {}", i > 6 ? "\n" : "", i);
  run_cases({
      {"first start",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) { healthy(s); },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting", kReadyDefault},
       {"spawn"}},
      {"service status cannot run",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         healthy(s);
         // An unanswerable status question is treated as no service installed, and the start goes
         // on.
         s.commands.erase("service status");
       },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting", kReadyDefault},
       {"spawn"}},
      {"the old service, removed",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         healthy(s);
         // The scripted status stays "true" even after the uninstall, so going on to Starting has
         // to rest on the uninstall command's success.
         s.commands["service status"] = ok("Installed: true\n");
         s.commands["service uninstall"] = ok("");
       },
       {"CheckingSidecar", "CheckingService", "RemovingService", "Starting", "Waiting", kReadyDefault},
       {"spawn"}},
      {"no service check on Windows",
       Platform::Windows,
       [](FakeSys& s, FakeUi&) { healthy(s); },
       {"CheckingSidecar", "Starting", "Waiting", kReadyDefault},
       {"spawn"}},
      {"the backend exits while starting: its last 20 lines",
       Platform::Linux,
       [&](FakeSys& s, FakeUi&) {
         healthy(s);
         // The process ends by itself at 400 ms, well within the 30 s wait, so the events show the
         // pid file's removal but no interrupt or kill.
         s.session = {.exits_after = 400ms, .exit_code = 2, .ignores_sigint = false, .ends = nullptr};
         s.answer = never;
         s.files[kPaths.session_log()] = log;
       },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting", "Exited 2 [" + tail20 + "]"},
       {"spawn", "remove sidecar.pid"}},
      {"killed by a signal, its token hidden",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         healthy(s);
         // With 0 ms the process has already ended when it is first checked, and the empty exit
         // code stands for death by a signal.
         s.session = {.exits_after = 0ms, .exit_code = std::nullopt, .ignores_sigint = false, .ends = nullptr};
         s.files[kPaths.session_log()] = "open http://127.0.0.1:7823/?token=abc\n";
       },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting",
        "Exited signal [open http://127.0.0.1:7823/?token=[redacted]]"},
       {"spawn", "remove sidecar.pid"}},
      {"it never answers: stopped",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         healthy(s);
         // The 30 s pass in virtual time, so the case takes no real wait. The fake process ends on
         // the interrupt, which is why no kill follows.
         s.answer = never;
       },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting", "Timeout 30000ms"},
       {"spawn", "interrupt at 30000ms", "remove sidecar.pid"}},
      {"it never answers and ignores SIGINT: killed 3 s later",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         healthy(s);
         s.answer = never;
         // The grace period runs from the interrupt: 30000 ms plus 3000 ms puts the kill at 33000
         // ms.
         s.session.ignores_sigint = true;
       },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting", "Timeout 30000ms"},
       {"spawn", "interrupt at 30000ms", "kill at 33000ms", "remove sidecar.pid"}},
      {"a token the backend refuses",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         healthy(s);
         // The file holds the same token on every reading, so a 401 has no newer token to be
         // retried with and the start gives up at 0 ms instead of waiting 30 s.
         s.files[kPaths.corvane_config()] = "general:\n  web:\n    token: stale\n";
         s.answer = [](std::string_view, std::chrono::milliseconds) { return Probe::of(401); };
       },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting", "TokenRejected"},
       {"spawn", "interrupt at 0ms", "remove sidecar.pid"}},
      {"the backend rewrites config.yaml while starting: the new token",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         healthy(s);
         s.files[kPaths.corvane_config()] = "general:\n  web:\n    token: old\n";
         // Runs inside the fake's spawn, after the old token was already on file. Reaching Ready
         // with "token=new" thus requires reading the configuration again once the backend has
         // started.
         s.on_spawn = [&s] { s.files[kPaths.corvane_config()] = "general:\n  web:\n    token: new\n"; };
         s.answer = [](std::string_view url, std::chrono::milliseconds) {
           return Probe::of(url.ends_with("token=new") ? 200 : 401);
         };
       },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting", kReadyDefault + "?token=new"},
       {"spawn"}},
      // No token in config.yaml: the backend makes its own as it starts; the
      // first probe (without it) is refused and the second reading finds it.
      {"the backend's own token",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         healthy(s);
         // The file ends with a newline, which must be stripped, since the probe URL has to end
         // exactly with the token.
         s.on_spawn = [&s] { s.files[kTokenFile] = kFileToken + "\n"; };
         s.answer = [](std::string_view url, std::chrono::milliseconds) {
           return Probe::of(url.ends_with("token=" + kFileToken) ? 200 : 401);
         };
       },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting", kReadyDefault + "?token=" + kFileToken},
       {"spawn"}},
      // Whoever listens first on the port would get the token: the backend
      // is asked only once its own socket listens there.
      {"another program listens on the port: nothing is sent to it",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         healthy(s);
         // Probes would get the fake's default 200 here, so without the check of the port's owner
         // this case would end in Ready.
         s.listener = [](std::uint16_t, std::chrono::milliseconds) { return PortOwner::Other; };
       },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting", "PortTaken 127.0.0.1:7823"},
       {"spawn", "interrupt at 0ms", "remove sidecar.pid"}},
      {"the port is taken after the backend's first second",
       Platform::Linux,
       [](FakeSys& s, FakeUi&) {
         healthy(s);
         s.answer = never;
         s.listener = [](std::uint16_t, std::chrono::milliseconds since) {
           // Nobody listening means keep waiting; another owner ends the start. The interrupt at
           // 1050 ms fits a wait that moves in 150 ms steps, 1050 being the first multiple of 150
           // not below 1000.
           return since < 1s ? PortOwner::Nobody : PortOwner::Other;
         };
       },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting", "PortTaken 127.0.0.1:7823"},
       {"spawn", "interrupt at 1050ms", "remove sidecar.pid"}},
  });
}

// Probes go out only while the backend's own socket listens on its port.
TEST(Controller, NoProbeBeforeTheBackendListens) {
  FakeSys sys;
  FakeUi ui;
  healthy(sys);
  sys.listener = [](std::uint16_t port, std::chrono::milliseconds since) {
    EXPECT_EQ(port, 7823);
    // Nobody listens for the first 600 ms, so a probe sent in that time would add a second entry
    // to the list compared below.
    return since < 600ms ? PortOwner::Nobody : PortOwner::Child;
  };
  std::vector<Action> start;
  start.push_back(Action::start());
  drive(sys, ui, std::move(start));
  EXPECT_EQ(ui.phases.back(), kReadyDefault);
  std::vector<std::string> probes;
  for (const auto& e : sys.journal) {
    if (e.starts_with("probe")) probes.push_back(e);
  }
  EXPECT_EQ(probes, std::vector<std::string>{"probe http://127.0.0.1:7823/commands"});
}

TEST(Controller, TheCertificateStepOutsideLinux) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n";
  // The hash covers the bytes that the PEM body encodes, not the PEM text with its header lines.
  const std::string sha1 = "0C7A623FD2BBC05B06423BE359E4021D36E721AD";  // of the bytes 00 01 02
  const auto tls = [pem](FakeSys& s) {
    healthy(s);
    // Turning TLS on changes the expected address to https and brings the certificate step into
    // play on Windows and macOS.
    s.files[kPaths.corvane_config()] = "general:\n  web:\n    tls: true\n";
    s.files["/cache/corvane/tls/ca-cert.pem"] = pem;
  };
  const std::string ready = "Ready https://127.0.0.1:7823/";
  run_cases({
      {"Linux never asks",
       Platform::Linux,
       [&](FakeSys& s, FakeUi&) { tls(s); },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting", ready},
       {"spawn"}},
      {"already trusted on Windows",
       Platform::Windows,
       [&](FakeSys& s, FakeUi&) {
         tls(s);
         // The hash is part of the command's key, so a wrongly computed one would match no
         // scripted command. Finding the certificate skips ApprovingCa.
         s.commands["-user -store Root " + sha1] =
             ok("Cert Hash(sha1): 0c 7a 62 3f d2 bb c0 5b 06 42 3b e3 59 e4 02 1d 36 e7 21 ad\n");
       },
       {"CheckingSidecar", "Starting", "Waiting", ready},
       {"spawn"}},
      {"approved on macOS",
       Platform::MacOs,
       [&](FakeSys& s, FakeUi&) {
         tls(s);
         // The key holds the arguments alone, because the fake's run ignores the program path. The
         // keychain path is built from the home directory "/h" set in options.
         s.commands["add-trusted-cert -r trustRoot -p ssl -k /h/Library/Keychains/login.keychain-db "
                    "/cache/corvane/tls/ca-cert.pem"] = ok("");
       },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting", "ApprovingCa", ready},
       {"spawn"}},
      {"refused on macOS: the backend keeps running",
       Platform::MacOs,
       [&](FakeSys& s, FakeUi&) {
         tls(s);
         // The message shows the full command line after "$ ", then the trimmed output. No
         // interrupt is expected, so a refusal leaves the session and its pid file as they are.
         s.commands["add-trusted-cert -r trustRoot -p ssl -k /h/Library/Keychains/login.keychain-db "
                    "/cache/corvane/tls/ca-cert.pem"] = RunOutput{"", " User canceled \n", 1};
       },
       {"CheckingSidecar", "CheckingService", "Starting", "Waiting", "ApprovingCa",
        "CaNotTrusted $ /usr/bin/security add-trusted-cert -r trustRoot -p ssl -k "
        "/h/Library/Keychains/login.keychain-db /cache/corvane/tls/ca-cert.pem\nUser canceled"},
       {"spawn"}},
      {"no CA file",
       Platform::Windows,
       [&](FakeSys& s, FakeUi&) {
         tls(s);
         // Without the file there is nothing to approve, so the failure comes straight after
         // Waiting and the backend is again left running.
         s.files.erase("/cache/corvane/tls/ca-cert.pem");
       },
       {"CheckingSidecar", "Starting", "Waiting", "CaNotTrusted /cache/corvane/tls/ca-cert.pem not found"},
       {"spawn"}},
  });
}

// A pid file left by a crashed run, and what becomes of its process.
TEST(Controller, StalePidFileTable) {
  const fs::path exe = "/app/corvane";
  struct Stale {
    const char* name;
    std::optional<std::string> pidfile;
    std::map<std::uint32_t, fs::path> processes;
    bool ignores_sigint;
    std::vector<std::string> events;
  };
  // A process is signalled only if the file parses, the id is not our own and the process with
  // that id runs our program, since ids get reused after a crash. The last row also swaps the two
  // lines and drops the final newline, which must not matter.
  const Stale cases[] = {
      {"no pid file", std::nullopt, {}, false, {"spawn"}},
      {"its process is gone", "pid=99\nexe=/app/corvane\n", {}, false, {"remove sidecar.pid", "spawn"}},
      {"another program has the id",
       "pid=99\nexe=/app/corvane\n",
       {{99, "/usr/bin/vim"}},
       false,
       {"remove sidecar.pid", "spawn"}},
      {"garbled", "pid=abc\n", {{99, exe}}, false, {"remove sidecar.pid", "spawn"}},
      {"our own id", "pid=7\nexe=/app/corvane\n", {{7, exe}}, false, {"remove sidecar.pid", "spawn"}},
      {"our backend, stopping on SIGINT",
       "pid=99\nexe=/app/corvane\n",
       {{99, exe}},
       false,
       {"SIGINT 99 at 0ms", "remove sidecar.pid", "spawn"}},
      {"our backend, ignoring SIGINT",
       "exe=/app/corvane\npid=99",
       {{99, exe}},
       true,
       {"SIGINT 99 at 0ms", "SIGKILL 99 at 3000ms", "remove sidecar.pid", "spawn"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSys sys;
    FakeUi ui;
    healthy(sys);
    if (c.pidfile) sys.files[kPaths.pidfile()] = *c.pidfile;
    // The fake's signal erases a process from this map unless it ignores SIGINT, and exe_of then
    // finds nothing; that is how the end of a stale process becomes visible.
    sys.processes = c.processes;
    if (c.ignores_sigint) sys.ignore_sigint = {99};
    std::vector<Action> start;
    start.push_back(Action::start());
    drive(sys, ui, std::move(start));
    EXPECT_EQ(process_events(sys), c.events);
    EXPECT_EQ(ui.phases.back(), kReadyDefault);
  }

  FakeSys sys;
  FakeUi ui;
  healthy(sys);
  // A read error differs from a missing or garbled file: process 99 gets no signal and nothing is
  // removed, although the contents would match, and the start still goes on.
  sys.unreadable = {kPaths.pidfile()};
  sys.files[kPaths.pidfile()] = "pid=99\nexe=/app/corvane\n";
  sys.processes = {{99, exe}};
  std::vector<Action> start;
  start.push_back(Action::start());
  drive(sys, ui, std::move(start));
  EXPECT_EQ(process_events(sys), std::vector<std::string>{"spawn"}) << "an unreadable pid file is left alone";
}

TEST(Controller, TheSessionItStarts) {
  FakeSys sys;
  FakeUi ui;
  healthy(sys);
  std::vector<Action> start;
  start.push_back(Action::start());
  drive(sys, ui, std::move(start));
  EXPECT_EQ(sys.last_spawn.program, "/app/corvane");
  EXPECT_TRUE(sys.last_spawn.args.empty());
  // An exact comparison: HOME is inherited, CORVANE_WEB_TOKEN is dropped, CORVANE_NO_OPEN is
  // added, and any further variable would fail the test.
  EXPECT_EQ(sys.last_spawn.env, (Env{{"HOME", "/h"}, {"CORVANE_NO_OPEN", "1"}}));
  EXPECT_EQ(sys.last_spawn.log, "/logs/corvane-session.log");
  // 4242 is the fake child's pid, and the format is the one the stale pid file table feeds back
  // in. The file is still there after the controller is destroyed.
  EXPECT_EQ(sys.files.at(kPaths.pidfile()), "pid=4242\nexe=/app/corvane\n");
  // The version is unknown until the version command has answered, so the first tray text shows
  // "?" in its place.
  EXPECT_EQ(ui.trays.front(), "Corvane ? · starting…");
  EXPECT_EQ(ui.trays.back(), "Corvane 0.30.0 · running (port 7823)");
}

// The loop itself: a restart asked during a start is dropped, one asked
// later restarts, Quit stops the session and answers, and a ready backend
// that ends is reported without being asked.
TEST(Controller, Loop) {
  FakeSys sys;
  FakeUi ui;
  healthy(sys);
  auto quitting = std::make_shared<std::atomic<bool>>(false);
  Controller c(ui, sys, kPaths, quitting, options());
  auto [tx, rx] = channel<Action>();
  // Created before the start but sent after Ready, so it is the time an action was made, not when
  // it was sent, that decides whether it is dropped.
  const Action stale_restart = Action::restart();  // as if sent while the start below runs
  tx.send(Action::start());
  std::thread loop([&] { c.run_loop(rx); });
  ui.wait_for("Ready");
  tx.send(stale_restart);
  tx.send(Action::restart());
  auto [ack_tx, ack_rx] = channel<bool>();
  tx.send(Action::quit(std::move(ack_tx)));
  EXPECT_EQ(ack_rx.recv_for(10s), true);
  loop.join();
  // Five phases come from the start, then Stopping and five more from the one fresh restart, then
  // Stopping from Quit: twelve in all. Acting on the stale restart as well would add six.
  EXPECT_EQ(ui.seen(), (std::vector<std::string>{"CheckingSidecar", "CheckingService", "Starting", "Waiting",
                                                 kReadyDefault, "Stopping", "CheckingSidecar", "CheckingService",
                                                 "Starting", "Waiting", kReadyDefault, "Stopping"}));
  EXPECT_FALSE(sys.files.contains(kPaths.pidfile()));

  FakeSys sys2;
  FakeUi ui2;
  healthy(sys2);
  sys2.session.exit_code = 3;
  // Spawning copies the script into the child, but the copy shares this flag, so the test can end
  // the running process from its own thread.
  sys2.session.ends = std::make_shared<std::atomic<bool>>(false);
  Controller c2(ui2, sys2, kPaths, quitting, options());
  auto [tx2, rx2] = channel<Action>();
  tx2.send(Action::start());
  std::thread loop2([&] { c2.run_loop(rx2); });
  ui2.wait_for("Ready");
  sys2.session.ends->store(true);
  // No action was sent after the start, so this phase can only come from the loop noticing by
  // itself that the process ended.
  ui2.wait_for("Exited");
  { auto gone = std::move(tx2); }
  loop2.join();
  // The code is the scripted 3, and the brackets are empty because the fake holds no session log.
  EXPECT_EQ(ui2.seen().back(), "Exited 3 []");
  EXPECT_FALSE(sys2.files.contains(kPaths.pidfile()));
}

// Quitting while the backend is being waited for: the wait ends at once,
// the backend is stopped, the phase stays.
TEST(Controller, QuitDuringTheWait) {
  FakeSys sys;
  FakeUi ui;
  healthy(sys);
  auto quitting = std::make_shared<std::atomic<bool>>(false);
  sys.answer = [quitting](std::string_view, std::chrono::milliseconds since) {
    // The flag flips in the middle of a probe at 1500 ms, and the interrupt at 1650 ms shows that
    // the wait ends one 150 ms step later, far from its 30 s limit.
    if (since >= 1500ms) quitting->store(true);
    return Probe::unreachable();
  };
  Controller c(ui, sys, kPaths, quitting, options());
  auto [tx, rx] = channel<Action>();
  tx.send(Action::start());
  { auto gone = std::move(tx); }
  c.run_loop(rx);
  EXPECT_EQ(ui.seen().back(), "Waiting");
  EXPECT_EQ(process_events(sys), (std::vector<std::string>{"spawn", "interrupt at 1650ms", "remove sidecar.pid"}));
}

TEST(Shutdown, OnceAndNeverLongerThanItsWait) {
  std::atomic<bool> quitting{false};
  auto [tx, rx] = channel<Action>();
  // Holds a copy of the sender. The original `tx` keeps the channel open to the end, so the last
  // check can tell an empty queue (Timeout) from a closed channel.
  std::optional<ActionTx> actions(tx);
  // Nobody answers: it gives up after the wait.
  shutdown(quitting, actions, 50ms);
  EXPECT_TRUE(quitting.load());
  // Zero wait is enough, because the action was queued before shutdown began waiting for its
  // answer.
  auto sent = rx.recv_for(0ms);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->kind, Action::Kind::Quit);
  // A second call returns at once, sending nothing.
  shutdown(quitting, actions, 50ms);
  EXPECT_EQ(rx.recv_for(0ms).error(), RecvError::Timeout);
}

}  // namespace
}  // namespace corvane::desktop
