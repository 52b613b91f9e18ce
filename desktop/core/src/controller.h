// The backend supervisor. It alone starts, signals and waits for the agent
// program: it checks the program, clears a backend left by a crash and an
// old start-at-login service, starts the web-mode session, waits until it
// answers, watches it and stops it. It runs on the "controller" thread,
// reached only through its Action channel, and reports every change as one
// Phase to its Ui.
//
// The start sequence:
//   1. stop any session;
//   2. a stale pid file: its process is stopped when it runs our program
//      (SIGINT, then SIGKILL 3 s later), and the file removed;
//   3. `--version` must print our version line  -> SidecarMissing / SidecarBroken;
//   4. `service status` (not on Windows): an installed old service is
//      removed once the user agrees              -> ServiceInstalled / ServiceCommandFailed;
//   5. the session is spawned into its log and recorded in the pid file;
//   6. it must answer within 30 s; when the target changed meanwhile (the
//      backend wrote config.yaml or made its own token) it gets another
//      30 s at the new one; it is asked only while the listener on the
//      target's port is the session's own       -> Exited / Timeout / TokenRejected / PortTaken;
//   7. on Windows and macOS over TLS the backend's CA must be trusted
//      by the user's store                        -> CaNotTrusted;
//   8. Ready: the window opens the target's page. A session that ends
//      later is noticed within a poll interval    -> Exited.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "channel.h"
#include "paths.h"
#include "phase.h"
#include "platform.h"
#include "session_env.h"
#include "sys.h"
#include "version_check.h"

namespace corvane::desktop {

struct Action {
  enum class Kind { Start, Restart, Quit };
  Kind kind = Kind::Start;
  std::optional<Sender<bool>> ack;  // Quit: answered once the session is stopped
  std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now();

  static Action start() { return make(Kind::Start); }
  static Action restart() { return make(Kind::Restart); }
  static Action quit(Sender<bool> ack) { return make(Kind::Quit, std::move(ack)); }

 private:
  static Action make(Kind kind, std::optional<Sender<bool>> ack = std::nullopt) {
    Action a;
    a.kind = kind;
    a.ack = std::move(ack);
    return a;
  }
};
using ActionTx = Sender<Action>;

// What the supervisor needs of the window layer; called on its thread.
class Ui {
 public:
  virtual ~Ui() = default;
  virtual void phase_changed(const Phase& phase, const std::string& tray_status) = 0;
  // Blocks until the user answers; true for the confirming button.
  virtual bool confirm(const Dialog& dialog) = 0;
};

struct ControllerOptions {
  Platform platform = Platform::Linux;
  // The desktop program's environment at each start, before cleaning.
  std::function<Env()> environment = process_env;
  pid_t self = ::getpid();  // never treated as a stale backend
  // The token the backend keeps when none is configured; none: not used.
  std::optional<std::filesystem::path> user_token_file;
  // For the certificate step of Windows and macOS.
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> ca_cert;
  // How long the loop waits for an action before looking at a ready session.
  std::chrono::milliseconds poll_interval{500};
  std::chrono::milliseconds ready_timeout{std::chrono::seconds(30)};

  // The places of this user's agent (its own token, home, CA) filled in.
  [[nodiscard]] static ControllerOptions for_this_process(Platform platform);
};

class Controller {
 public:
  Controller(Ui& ui, Sys& sys, DesktopPaths paths, std::shared_ptr<std::atomic<bool>> quitting,
             ControllerOptions options);
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The body of the controller thread: returns after Quit (the session
  // stopped and the quit acknowledged) or once every sender is gone.
  void run_loop(Receiver<Action>& actions);

  [[nodiscard]] const Phase& phase() const { return phase_; }

 private:
  void set_phase(Phase phase);
  void start_sequence();
  void launch_session();
  bool certificate_step(const WebTarget& target);
  void stop_session();
  void stop_child(Child& child);
  void remove_pidfile();
  [[nodiscard]] WebTarget read_target();
  [[nodiscard]] std::string log_tail();

  Ui& ui_;
  Sys& sys_;
  DesktopPaths paths_;
  std::shared_ptr<std::atomic<bool>> quitting_;
  ControllerOptions options_;
  Phase phase_;
  std::optional<Semver> version_;
  std::unique_ptr<Child> child_;
  // When the phase last left Busy; a restart asked before is stale.
  std::chrono::steady_clock::time_point idle_since_{};
};

// Called once by whatever ends the program: sets the quit flag (only the
// first call goes on), asks the controller to quit and waits at most
// `wait` (6 s in the program) for its acknowledgement.
void shutdown(std::atomic<bool>& quitting, const std::optional<ActionTx>& actions,
              std::chrono::milliseconds wait = std::chrono::seconds(6));

}  // namespace corvane::desktop
