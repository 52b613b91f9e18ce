// The per-user service under the systemd user manager: writes and removes
// the unit "corvane.service", drives `systemctl --user`, and reports what is
// registered, where it points and whether it runs. Blocking (files and
// child processes): the web routes call it on the blocking pool, the
// subcommands directly. Any thread; two installs at once write the same
// unit and the last one wins.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "install/install_error.h"
#include "install/service_plan.h"
#include "install/systemctl.h"
#include "util/paths.h"

namespace corvane::install {

// Where the service's facts come from; system() is this machine, tests put
// folders of their own and a fake systemctl in its place.
struct ServiceEnv {
  ProcessRunner systemctl;
  util::DirEnv dirs;                                             // the configuration directory, USER and LOGNAME
  std::filesystem::path systemd_user_dir = "/run/systemd/user";  // present with a user manager
  std::filesystem::path linger_dir = "/var/lib/systemd/linger";

  [[nodiscard]] static ServiceEnv system();
};

enum class ServiceManager { SystemdUser, LaunchdAgent, WindowsTask, Unsupported };
// "systemd-user", "launchd-agent", "windows-task", "unsupported".
[[nodiscard]] std::string_view to_string(ServiceManager manager);

struct ServiceReport {
  std::string name{kServiceName};
  ServiceManager manager = ServiceManager::SystemdUser;
  std::optional<std::filesystem::path> artifact;  // the unit file
  bool installed = false;
  std::optional<std::filesystem::path> exec;  // what the unit starts
  RunState run_state = RunState::Unknown;
  bool tls = false;
  bool survives_logout = false;       // lingering is on for the user
  std::vector<std::string> commands;  // the systemctl command lines run, in order
  std::vector<std::string> notes;
};

struct InstallOp {
  ServicePlan plan;
};
struct UninstallOp {};
struct StatusOp {};
using ServiceOp = std::variant<InstallOp, UninstallOp, StatusOp>;

// "The service starts when you log in. To keep it running after logout /
// at boot, run once: loginctl enable-linger $USER (asks for admin)."
[[nodiscard]] std::string_view linger_note();

// {config home}/systemd/user/corvane.service; Io "cannot resolve a config
// directory for the systemd user unit" without a home.
[[nodiscard]] std::expected<std::filesystem::path, InstallError> unit_path(const ServiceEnv& env);

// Unsupported when this machine has no systemd user session.
[[nodiscard]] std::expected<void, InstallError> preflight(const ServiceEnv& env);

// Whether the user (USER, else LOGNAME; blank: no one) lingers.
[[nodiscard]] bool linger_enabled(const ServiceEnv& env);

// `systemctl --user is-active corvane.service`; Unknown when it cannot run.
[[nodiscard]] RunState current_run_state(const ServiceEnv& env);

// Install writes the unit (refusing values that would change it, see
// service_plan.h), reloads, enables and starts it; Uninstall disables and
// stops it, removes the unit and reloads; Status only looks.
[[nodiscard]] std::expected<ServiceReport, InstallError> service_op(const ServiceOp& op, const ServiceEnv& env);

// The report as lines ("Manager:   systemd-user", ...), each ending in a
// line feed; print_service_report writes it to standard output.
[[nodiscard]] std::string format_service_report(const ServiceReport& report);
void print_service_report(const ServiceReport& report);

}  // namespace corvane::install
