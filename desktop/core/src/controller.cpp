/*
 * Runs the backend process from spawn to exit on one thread and turns what happens to it into
 * Phases for the window. run_loop takes Actions from the channel; a start passes through
 * start_sequence, launch_session and, for TLS off Linux, certificate_step. The step that fails
 * sets the Failed phase itself and returns, so its caller adds nothing. child_ ties these
 * together: it is non-null while a spawned backend is still owned, and the pid file is removed
 * when that child is let go. shutdown, called from elsewhere, reaches the controller only through
 * the quit flag and a Quit action, so the members carry no lock.
 */
#include "controller.h"

#include <fmt/format.h>

#include "log.h"
#include "pid_record.h"
#include "stale_sidecar.h"
#include "text.h"
#include "trust_store.h"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "corvane_desktop_core::controller";
constexpr std::size_t kLogTailLines = 20;
// Enough of the log's end for its last lines, however long the session ran.
constexpr std::size_t kLogTailBytes = 64 * 1024;
// With kReapWait this bounds stop_child at roughly 4 s: 3 s of grace, then 1 s of reaping. That
// leaves about 2 s of the 6 s shutdown waits by default, so raising either value eats into that
// margin.
constexpr auto kStopGrace = 3s;
constexpr auto kStopPoll = 150ms;
constexpr auto kReapWait = 1s;
constexpr auto kReapPoll = 10ms;

Phase busy(Step step) { return {Phase::Busy{step}}; }
template <class E>
Phase failed(E error) {
  return {Phase::Failed{StartError{std::move(error)}}};
}

}  // namespace

ControllerOptions ControllerOptions::for_this_process(Platform platform) {
  const DirEnv dirs = DirEnv::system();
  ControllerOptions o;
  o.platform = platform;
  o.user_token_file = desktop::user_token_file(dirs);
  o.ca_cert = corvane_ca_cert(dirs);
  // An empty HOME counts as unset; the lookup of the user's home is the fallback, and it may find
  // nothing, which certificate_step reports.
  if (auto h = dirs.var("HOME"); h && !h->empty()) {
    o.home = fs::path(*h);
  } else {
    o.home = dirs.user_home();
  }
  return o;
}

// ui and sys are kept by reference and must outlive the controller. The quit flag is shared,
// because shutdown sets it while a start may be waiting on it here.
Controller::Controller(Ui& ui, Sys& sys, DesktopPaths paths, std::shared_ptr<std::atomic<bool>> quitting,
                       ControllerOptions options)
    : ui_(ui), sys_(sys), paths_(std::move(paths)), quitting_(std::move(quitting)), options_(std::move(options)) {}

void Controller::set_phase(Phase phase) {
  phase_ = std::move(phase);
  // Before the window hears of it: whatever it sends from now on is new.
  if (!std::holds_alternative<Phase::Busy>(phase_.value)) idle_since_ = std::chrono::steady_clock::now();
  if (std::holds_alternative<Phase::Failed>(phase_.value)) {
    log::warn(kTarget, "the status page shows: " + status_view(phase_).title);
  }
  ui_.phase_changed(phase_, tray_status(phase_, version_));
}

void Controller::run_loop(Receiver<Action>& actions) {
  while (true) {
    auto action = actions.recv_for(options_.poll_interval);
    if (!action && action.error() == RecvError::Timeout) {
      // Only a Ready session is polled, and only when no action arrived within the interval.
      // try_wait has two layers: an error or an empty inner value both count as still running, and
      // only a filled inner value means the process has ended.
      if (std::holds_alternative<Phase::Ready>(phase_.value) && child_) {
        if (auto state = child_->try_wait(); state && *state) {
          const std::string tail = log_tail();
          child_.reset();
          remove_pidfile();
          set_phase(failed(StartError::Exited{(*state)->code, tail}));
        }
      }
      continue;
    }
    if (!action) return;  // every sender gone
    switch (action->kind) {
      case Action::Kind::Quit:
        // The stop comes before the acknowledgement, so a caller released by it finds the backend
        // already dealt with.
        stop_session();
        if (action->ack) action->ack->send(true);
        return;
      case Action::Kind::Restart:
        // Asked while a step ran (it waited in the channel): that start
        // is the one the user saw, not a reason for another.
        if (std::holds_alternative<Phase::Busy>(phase_.value) || action->sent < idle_since_) break;
        start_sequence();
        break;
      case Action::Kind::Start: start_sequence(); break;
    }
  }
}

void Controller::start_sequence() {
  // Our own session has to go first: it takes its pid file with it, so the stale check that
  // follows finds only what an earlier run left.
  stop_session();
  clear_stale_sidecar(sys_, paths_.pidfile(), options_.self);
  set_phase(busy(Step::CheckingSidecar));

  const auto version = sys_.run(paths_.sidecar, {"--version"});
  if (!version) {
    if (version.error().kind == SysError::Kind::NotFound) {
      set_phase(failed(StartError::SidecarMissing{paths_.sidecar}));
    } else {
      set_phase(failed(StartError::SidecarBroken{version.error().text}));
    }
    return;
  }
  // A non-zero exit code discards the output even if it would parse, so both cases end in the same
  // SidecarBroken message.
  const auto parsed = version->code == 0 ? parse_version_output(version->stdout_text) : std::nullopt;
  if (!parsed) {
    set_phase(failed(StartError::SidecarBroken{
        fmt::format("`--version` failed or was unparseable: {}", trim(version->combined()))}));
    return;
  }
  // Stored before the next set_phase, which passes it to tray_status; a later failed check leaves
  // the previous value in place.
  version_ = parsed;

  if (options_.platform != Platform::Windows) {
    const auto status = sys_.run(paths_.sidecar, {"service", "status"});
    // A status command that could not be run counts as no service, so it does not block the start.
    const bool installed = status && is_service_installed(*status);
    set_phase(busy(Step::CheckingService));
    if (installed) {
      if (!ui_.confirm(remove_old_service_dialog())) {
        set_phase(failed(StartError::ServiceInstalled{}));
        return;
      }
      set_phase(busy(Step::RemovingService));
      const auto removed = sys_.run(paths_.sidecar, {"service", "uninstall"});
      if (!removed) {
        set_phase(failed(StartError::ServiceCommandFailed{"service uninstall", removed.error().text}));
        return;
      }
      if (removed->code != 0) {
        set_phase(failed(StartError::ServiceCommandFailed{"service uninstall", removed->combined()}));
        return;
      }
    }
  }
  launch_session();
}

void Controller::launch_session() {
  WebTarget target = read_target();
  set_phase(busy(Step::Starting));
  auto spawned = sys_.spawn(SpawnSpec{.program = paths_.sidecar,
                                      .args = {},
                                      .env = session_env(sanitize_env(options_.environment())),
                                      .log = paths_.session_log()});
  if (!spawned) {
    set_phase(failed(StartError::SidecarBroken{spawned.error().text}));
    return;
  }
  child_ = std::move(*spawned);
  // A failed write is only logged: the session goes on, but a later run has no record of this
  // process.
  if (auto written = sys_.write_private(paths_.pidfile(), PidRecord{paths_.sidecar, child_->pid()}.render());
      !written) {
    log::warn(kTarget, fmt::format("failed to write pidfile: {}", written.error().text));
  }
  set_phase(busy(Step::Waiting));

  ReadyOutcome outcome = wait_ready(sys_, target, options_.ready_timeout, *child_, *quitting_);
  if (outcome.kind == ReadyOutcome::Kind::Ready || outcome.kind == ReadyOutcome::Kind::TokenRejected) {
    // The backend may have written config.yaml, or made its own token,
    // while it started: the address it really answers on is the new one.
    WebTarget again = read_target();
    // Example: the first reading has no token and the probe is refused; meanwhile the backend has
    // written its token file, so the second reading differs and gets a fresh timeout. At the
    // default 30 s the two waits can add up to 60 s. If nothing changed, the first outcome stands.
    if (again != target) {
      target = std::move(again);
      outcome = wait_ready(sys_, target, options_.ready_timeout, *child_, *quitting_);
    }
  }

  if (outcome.kind == ReadyOutcome::Kind::Exited) {
    const std::string tail = log_tail();
    remove_pidfile();
    child_.reset();
    set_phase(failed(StartError::Exited{outcome.code, tail}));
    return;
  }
  if (outcome.kind != ReadyOutcome::Kind::Ready) {
    // Given up (or quitting): no unanswering backend is left behind.
    stop_child(*child_);
    remove_pidfile();
    child_.reset();
    // A Stopped outcome matches none of these tests, so the phase stays Busy and no failure is
    // shown while the program quits.
    if (outcome.kind == ReadyOutcome::Kind::TimedOut) set_phase(failed(StartError::Timeout{options_.ready_timeout}));
    if (outcome.kind == ReadyOutcome::Kind::TokenRejected) set_phase(failed(StartError::TokenRejected{}));
    if (outcome.kind == ReadyOutcome::Kind::PortTaken) set_phase(failed(StartError::PortTaken{target.host_port()}));
    return;
  }
  if (target.tls && options_.platform != Platform::Linux && !certificate_step(target)) return;
  set_phase({Phase::Ready{std::move(target)}});
}

// False when it set the failure; the backend keeps running until the next
// start or the quit stops it.
bool Controller::certificate_step(const WebTarget&) {
  const auto fail = [&](std::string reason) {
    set_phase(failed(StartError::CaNotTrusted{std::move(reason)}));
    return false;
  };
  if (!options_.home) return fail("no home directory could be found for this user");
  const auto store = TrustStore::for_platform(options_.platform, *options_.home);
  if (!store) return true;
  if (!options_.ca_cert) return fail("cannot resolve the Corvane CA certificate path");
  const auto pem = sys_.read(*options_.ca_cert);
  const std::string shown = lossy_utf8(options_.ca_cert->native());
  if (!pem) return fail(fmt::format("{}: {}", shown, pem.error().text));
  // The read has three results: an error, no file, or the contents. A missing file gets its own
  // message because there is no error text to show.
  if (!*pem) return fail(fmt::format("{} not found", shown));
  const auto ca = CorvaneCa::parse(*options_.ca_cert, **pem);
  if (!ca) return fail(ca.error());

  const TrustCmd check = store->check_cmd(*ca);
  // If the check itself cannot be run, the certificate is treated as not trusted and the add
  // command is tried.
  if (const auto checked = sys_.run(check.program, check.args); checked && store->is_trusted(*ca, *checked)) {
    return true;
  }
  set_phase(busy(Step::ApprovingCa));
  const TrustCmd add = store->add_cmd(*ca);
  const auto added = sys_.run(add.program, add.args);
  if (!added) return fail(fmt::format("$ {}\n{}", add.display(), added.error().text));
  if (added->code != 0) return fail(fmt::format("$ {}\n{}", add.display(), trim(added->combined())));
  return true;
}

void Controller::stop_session() {
  if (!child_) return;
  // Taking the child out of child_ first means the member is already null when the window hears of
  // Stopping.
  std::unique_ptr<Child> child = std::move(child_);
  set_phase(busy(Step::Stopping));
  stop_child(*child);
  remove_pidfile();
}

void Controller::stop_child(Child& child) {
  child.interrupt();
  const auto interrupted = sys_.now();
  while (true) {
    if (auto state = child.try_wait(); state && *state) {
      const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(sys_.now() - interrupted);
      log::info(kTarget, fmt::format("the backend (pid {}) ended {} ms after SIGINT: {}", child.pid(), after.count(),
                                     (*state)->code ? fmt::format("exit code {}", *(*state)->code) : "by a signal"));
      return;
    }
    // The exit test precedes the clock test, so a backend that ends during the last 150 ms sleep
    // is still seen and not killed.
    if (sys_.now() - interrupted >= kStopGrace) break;
    sys_.sleep(kStopPoll);
  }
  log::warn(kTarget, fmt::format("the backend (pid {}) did not end within {} s of SIGINT; killing it", child.pid(),
                                 std::chrono::duration_cast<std::chrono::seconds>(kStopGrace).count()));
  child.kill();
  // SIGKILL lands a moment later; reaped here, it leaves no zombie behind.
  const auto killed = sys_.now();
  while (true) {
    if (auto state = child.try_wait(); state && *state) return;
    // Gives up on reaping after 1 s so that a process that will not go cannot hold the controller
    // thread.
    if (sys_.now() - killed >= kReapWait) return;
    sys_.sleep(kReapPoll);
  }
}

void Controller::remove_pidfile() {
  if (auto removed = sys_.remove(paths_.pidfile()); !removed) {
    log::warn(kTarget, fmt::format("failed to remove pidfile: {}", removed.error().text));
  }
}

WebTarget Controller::read_target() {
  std::optional<std::string> config;
  // Only a read error is logged; a missing file arrives as an empty value and is passed on as no
  // config.
  if (auto text = sys_.read(paths_.corvane_config()); !text) {
    log::warn(kTarget, fmt::format("failed to read config.yaml: {}", text.error().text));
  } else {
    config = std::move(*text);
  }
  // Unreadable or missing, the backend's own token is simply not known yet.
  std::optional<std::string> token;
  if (options_.user_token_file) {
    if (auto text = sys_.read(*options_.user_token_file); text) token = std::move(*text);
  }
  // Takes the string by reference because the view points into config and token, which must stay
  // alive and unchanged through the call below.
  const auto view = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  return read_web_target(view(config), view(token));
}

// Reads at most the last 65536 bytes, then keeps 20 lines; lines averaging over about 3276 bytes
// therefore yield fewer. Errors and a missing log both give an empty string, so a failure can
// still be reported without it.
std::string Controller::log_tail() {
  auto text = sys_.read_tail(paths_.session_log(), kLogTailBytes);
  if (!text) {
    log::warn(kTarget, fmt::format("failed to read session log: {}", text.error().text));
    return {};
  }
  return *text ? tail_lines(**text, kLogTailLines) : std::string();
}

void shutdown(std::atomic<bool>& quitting, const std::optional<ActionTx>& actions, std::chrono::milliseconds wait) {
  // The flag goes up before Quit is queued: a controller inside wait_ready sees it and returns
  // early, then reaches the Quit in its channel.
  if (quitting.exchange(true)) return;
  if (!actions) return;
  auto [ack_tx, ack_rx] = channel<bool>();
  if (!actions->send(Action::quit(std::move(ack_tx)))) return;
  // The ack sender was moved into the action, so if that action is dropped unanswered the channel
  // closes and this wait ends early, with the same warning.
  if (!ack_rx.recv_for(wait)) {
    log::warn("corvane_desktop", fmt::format("controller did not ack shutdown within {} s; exiting anyway",
                                             std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
  }
}

}  // namespace corvane::desktop
