// Where the backend session stands (`Phase`), and everything the user is
// shown about it, derived from it: the status page's view, the tray's
// status line and the two native dialogs the supervisor asks. All texts of
// the session live here. Pure; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "version_check.h"
#include "web_target.h"

namespace corvane::desktop {

enum class Step { CheckingSidecar, CheckingService, Starting, Waiting, ApprovingCa, RemovingService, Stopping };

struct StartError {
  struct SidecarMissing {
    std::filesystem::path program;
    bool operator==(const SidecarMissing&) const = default;
  };
  struct SidecarBroken {
    std::string reason;
    bool operator==(const SidecarBroken&) const = default;
  };
  struct Exited {
    std::optional<std::int32_t> code;  // none when a signal ended it
    std::string log_tail;
    bool operator==(const Exited&) const = default;
  };
  struct Timeout {
    std::chrono::milliseconds after;
    bool operator==(const Timeout&) const = default;
  };
  struct TokenRejected {
    bool operator==(const TokenRejected&) const = default;
  };
  struct ServiceInstalled {
    bool operator==(const ServiceInstalled&) const = default;
  };
  struct ServiceCommandFailed {
    std::string command, output;
    bool operator==(const ServiceCommandFailed&) const = default;
  };
  struct CaNotTrusted {
    std::string reason;
    bool operator==(const CaNotTrusted&) const = default;
  };
  // Another process listens where the backend was to: "127.0.0.1:7823".
  struct PortTaken {
    std::string address;
    bool operator==(const PortTaken&) const = default;
  };

  std::variant<SidecarMissing, SidecarBroken, Exited, Timeout, TokenRejected, ServiceInstalled, ServiceCommandFailed,
               CaNotTrusted, PortTaken>
      value;
  bool operator==(const StartError&) const = default;
};

struct Phase {
  struct Busy {
    Step step;
    bool operator==(const Busy&) const = default;
  };
  struct Ready {
    WebTarget target;
    bool operator==(const Ready&) const = default;
  };
  struct Failed {
    StartError error;
    bool operator==(const Failed&) const = default;
  };

  std::variant<Busy, Ready, Failed> value = Busy{Step::CheckingSidecar};
  bool operator==(const Phase&) const = default;
};

// The buttons the status page may offer; written "retry", "open_logs", "quit".
enum class UiAction { Retry, OpenLogs, Quit };
[[nodiscard]] std::string_view to_string(UiAction action);
[[nodiscard]] std::optional<UiAction> parse_ui_action(std::string_view text);

struct StatusView {
  std::string kind;  // "starting", "ready" or "failed"
  std::string title;
  std::optional<std::string> detail;
  std::vector<UiAction> actions;

  // {"kind":…,"title":…,"detail":…|null,"actions":[…]}, in this key order.
  [[nodiscard]] std::string to_json() const;
  bool operator==(const StatusView&) const = default;
};

struct Dialog {
  std::string title, message, ok_label;
  std::optional<std::string> cancel_label;  // none: only the confirming button
  bool operator==(const Dialog&) const = default;
};

[[nodiscard]] StatusView status_view(const Phase& phase);
// The backend is ready but the window could not load its page.
[[nodiscard]] StatusView page_load_failed_view(std::string_view reason);
// "Corvane {version or ?} · starting…" / "· error" / "· running (port N)".
[[nodiscard]] std::string tray_status(const Phase& phase, const std::optional<Semver>& version);
[[nodiscard]] Dialog close_app_dialog();
[[nodiscard]] Dialog remove_old_service_dialog();
// The log folder could not be opened: where it is, and why.
[[nodiscard]] Dialog open_logs_failed_dialog(std::string_view folder, std::string_view error);

}  // namespace corvane::desktop
