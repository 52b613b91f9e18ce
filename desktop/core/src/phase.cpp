/*
 * Turns a Phase into what the user reads: status_view makes the page's view, StatusView::to_json
 * writes it out, and tray_status makes a single line. Both readers of a Phase use std::visit with
 * one lambda per alternative, so a new phase or start error doesn't compile until it has a text
 * here. Failures go on to failed_view, which also picks the buttons. No function keeps state; the
 * dialogs are fixed texts, except for the folder and error of one.
 */
#include "phase.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "overload.h"
#include "text.h"

namespace corvane::desktop {
namespace {

// There is no default label, so a compiler that warns about switches can point out a step without
// a title. The empty result after the switch serves only values outside the enum.
std::string_view busy_title(Step step) {
  switch (step) {
    case Step::CheckingSidecar: return "Checking the bundled Corvane…";
    case Step::CheckingService: return "Looking for a background service…";
    case Step::Starting: return "Starting Corvane…";
    case Step::Waiting: return "Waiting for Corvane to be ready…";
    case Step::ApprovingCa: return "Approve Corvane's certificate in the system prompt…";
    case Step::RemovingService: return "Removing the background service…";
    case Step::Stopping: return "Stopping Corvane…";
  }
  return "";
}

constexpr std::string_view kApprovingCaDetail =
    "Corvane serves HTTPS with its own certificate authority (\"Corvane Local CA\"). Approving adds it to this "
    "user account's trusted certificates so this window can open Corvane.";

// Gives each start error its title, detail and buttons. A missing program offers only Quit; the
// others offer Retry, with the logs button left out for the rejected token, the installed service
// and the untrusted certificate.
StatusView failed_view(const StartError& error) {
  using A = UiAction;
  const std::vector<A> all = {A::Retry, A::OpenLogs, A::Quit};
  const std::vector<A> retry_quit = {A::Retry, A::Quit};
  auto view = [](std::string title, std::optional<std::string> detail, std::vector<A> actions) {
    return StatusView{"failed", std::move(title), std::move(detail), std::move(actions)};
  };
  return std::visit(
      Overload{
          [&](const StartError::SidecarMissing& e) {
            // A path on Linux may hold bytes that aren't UTF-8, so it is converted before it
            // becomes display text.
            return view("The Corvane backend is missing from this app", lossy_utf8(e.program.native()), {A::Quit});
          },
          // The reason helps more than the bare title; it names the program
          // and what the system said.
          [&](const StartError::SidecarBroken& e) {
            // An empty reason gives no detail at all, which becomes null in the JSON instead of an
            // empty string.
            return view("The bundled Corvane backend failed to run",
                        e.reason.empty() ? std::nullopt : std::optional<std::string>(redact_tokens(e.reason)), all);
          },
          [&](const StartError::Exited& e) {
            // No code means a signal ended the process. Code 1 with an empty log tail gives "exit
            // code 1" followed by two line breaks.
            const std::string exit = e.code ? fmt::format("exit code {}", *e.code) : "killed by a signal";
            return view("Corvane stopped unexpectedly", fmt::format("{}\n\n{}", exit, e.log_tail), all);
          },
          [&](const StartError::Timeout& e) {
            // The cast drops fractions of a second: 30000 ms reads as 30 s, and 1500 ms would read
            // as 1 s.
            return view(fmt::format("Corvane didn't start within {} s",
                                    std::chrono::duration_cast<std::chrono::seconds>(e.after).count()),
                        std::nullopt, all);
          },
          [&](const StartError::TokenRejected&) {
            return view("The backend rejected the access token", std::nullopt, retry_quit);
          },
          [&](const StartError::ServiceInstalled&) {
            return view("The old Corvane background service is still installed",
                        "Corvane Desktop can't start Corvane while it is installed. Press Retry to be asked again, "
                        "or remove it yourself:\n\ncorvane service uninstall",
                        retry_quit);
          },
          [&](const StartError::ServiceCommandFailed& e) {
            // Shown as in a terminal: the command after "$ ", its output from the next line on.
            return view("A background-service command failed", fmt::format("$ {}\n{}", e.command, e.output), all);
          },
          [&](const StartError::CaNotTrusted& e) {
            return view("Corvane's HTTPS certificate isn't trusted",
                        fmt::format("This window opens Corvane over HTTPS (general.web.tls: true) and needs Corvane's "
                                    "certificate authority in your trusted certificates. Press Retry to be asked "
                                    "again, or set general.web.tls: false in config.yaml and press Retry.\n\n{}",
                                    e.reason),
                        retry_quit);
          },
          [&](const StartError::PortTaken& e) {
            return view(fmt::format("Another program is using {}", e.address),
                        fmt::format("Corvane could not start: another program already listens on {}, and nothing was "
                                    "sent to it. Close that program, or set another port in general.web.bind in "
                                    "config.yaml, and press Retry.",
                                    e.address),
                        all);
          },
      },
      error.value);
}

}  // namespace

// These words go into the JSON and are also what parse_ui_action accepts, so a change here alters
// both directions.
std::string_view to_string(UiAction action) {
  switch (action) {
    case UiAction::Retry: return "retry";
    case UiAction::OpenLogs: return "open_logs";
    case UiAction::Quit: return "quit";
  }
  return "";
}

// Compares against to_string instead of a second table of words, and the match is exact: "retry"
// is found, "Retry" is not. A new action must be added to this list as well, or its word won't be
// read back.
std::optional<UiAction> parse_ui_action(std::string_view text) {
  for (const UiAction a : {UiAction::Retry, UiAction::OpenLogs, UiAction::Quit}) {
    if (to_string(a) == text) return a;
  }
  return std::nullopt;
}

std::string StatusView::to_json() const {
  // The ordered type keeps the keys as inserted; the plain json type would sort them and put
  // "actions" first.
  nlohmann::ordered_json j;
  j["kind"] = kind;
  j["title"] = title;
  // The key is written even without a detail, as null. Both branches are wrapped so that the
  // conditional has one type.
  j["detail"] = detail ? nlohmann::ordered_json(*detail) : nlohmann::ordered_json(nullptr);
  // Set to an array before the loop, so that a view without buttons gives [] and not null.
  j["actions"] = nlohmann::ordered_json::array();
  for (const UiAction a : actions) j["actions"].push_back(to_string(a));
  // -1 keeps the text on one line and `false` leaves characters such as "…" unescaped. With
  // `replace`, invalid UTF-8 in a detail, from a log tail for instance, becomes a replacement
  // character; the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Busy and ready views have no buttons, and among the busy steps only ApprovingCa explains itself
// in a detail.
StatusView status_view(const Phase& phase) {
  return std::visit(Overload{
                        [](const Phase::Busy& b) {
                          return StatusView{"starting",
                                            std::string(busy_title(b.step)),
                                            b.step == Step::ApprovingCa ? std::optional<std::string>(kApprovingCaDetail)
                                                                        : std::nullopt,
                                            {}};
                        },
                        [](const Phase::Ready&) {
                          return StatusView{"ready", "Opening Corvane…", std::nullopt, {}};
                        },
                        [](const Phase::Failed& f) { return failed_view(f.error); },
                    },
                    phase.value);
}

// Takes a bare reason, as no StartError alternative stands for this case, yet uses the kind
// "failed" and the full set of buttons.
StatusView page_load_failed_view(std::string_view reason) {
  return {"failed",
          "Corvane's page didn't load in this window",
          fmt::format("Corvane is running, but its page could not be opened here: {}\n\nRetry restarts Corvane.",
                      redact_tokens(reason)),
          {UiAction::Retry, UiAction::OpenLogs, UiAction::Quit}};
}

std::string tray_status(const Phase& phase, const std::optional<Semver>& version) {
  const std::string v = version ? version->to_string() : "?";
  return std::visit(
      Overload{
          [&](const Phase::Busy&) { return fmt::format("Corvane {} · starting…", v); },
          [&](const Phase::Failed&) { return fmt::format("Corvane {} · error", v); },
          [&](const Phase::Ready& r) { return fmt::format("Corvane {} · running (port {})", v, r.target.bind.port); },
      },
      phase.value);
}

Dialog close_app_dialog() {
  return {"Close Corvane?", "Closing Corvane will stop the server and any running jobs. Close anyway?", "Close Corvane",
          "Cancel"};
}

// Both arguments have the same type, so a swap would compile: the folder comes first here,
// although the text names the error first. Without a cancel label there is nothing to decline.
Dialog open_logs_failed_dialog(std::string_view folder, std::string_view error) {
  return {"Open logs folder",
          fmt::format("The logs folder could not be opened: {}\n\nCorvane's logs are in\n{}", error, folder), "OK",
          std::nullopt};
}

Dialog remove_old_service_dialog() {
  return {"Remove the old background service?",
          "Corvane Desktop now runs Corvane itself and keeps it running while the app is open. The old background "
          "service would conflict with it.\n\nYour settings, conversations and the corvane command are kept.",
          "Remove service", "Not now"};
}

}  // namespace corvane::desktop
