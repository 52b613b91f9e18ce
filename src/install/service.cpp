#include "install/service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "util/file.h"
#include "util/text.h"

namespace corvane::install {
namespace fs = std::filesystem;
namespace {

// A unit is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxUnitBytes = 64 * 1024;

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::expected<ServiceReport, InstallError> install(const ServicePlan& plan, const ServiceEnv& env,
                                                   const fs::path& unit) {
  auto text = render_unit(plan);
  if (!text) return std::unexpected(InstallError{InstallError::Kind::Refused, text.error(), {}, 0});
  if (auto made = util::create_dirs(unit.parent_path(), 0777); !made) {
    return std::unexpected(InstallError::io(made.error()));
  }
  if (auto written = util::atomic_write(unit, *text, {.mode = 0644}); !written) {
    return std::unexpected(InstallError::io(written.error()));
  }
  ServiceReport report;
  auto reload = run(env.systemctl, {"--user", "daemon-reload"});
  if (!reload) return std::unexpected(reload.error());
  if (auto ok = reload->require_ok(); !ok) return std::unexpected(ok.error());
  auto enable = run(env.systemctl, {"--user", "enable", "--now", std::string(kServiceName)});
  if (!enable) return std::unexpected(enable.error());
  if (auto ok = enable->require_ok(); !ok) return std::unexpected(ok.error());

  report.survives_logout = linger_enabled(env);
  report.notes.push_back("Unit written to " + util::display_path(unit));
  if (!report.survives_logout) report.notes.emplace_back(linger_note());
  report.installed = true;
  report.exec = plan.exe;
  report.artifact = unit;
  report.run_state = current_run_state(env);
  report.tls = plan.tls;
  report.commands = {reload->command, enable->command};
  return report;
}

std::expected<ServiceReport, InstallError> uninstall(const ServiceEnv& env, const fs::path& unit) {
  // A unit that is not loaded does not stop the uninstall: only a systemctl
  // that cannot run does.
  auto disable = run(env.systemctl, {"--user", "disable", "--now", std::string(kServiceName)});
  if (!disable) return std::unexpected(disable.error());
  if (::unlink(unit.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    return std::unexpected(
        InstallError::io(fmt::format("unlink {}: {}", util::display_path(unit), util::os_message(err)), err));
  }
  auto reload = run(env.systemctl, {"--user", "daemon-reload"});
  if (!reload) return std::unexpected(reload.error());
  if (auto ok = reload->require_ok(); !ok) return std::unexpected(ok.error());
  ServiceReport report;
  report.installed = false;
  report.artifact = unit;
  report.run_state = RunState::Stopped;
  report.commands = {disable->command, reload->command};
  return report;
}

std::expected<ServiceReport, InstallError> status(const ServiceEnv& env, const fs::path& unit) {
  ServiceReport report;
  report.artifact = unit;
  report.installed = path_exists(unit);
  if (auto text = util::read_file(unit, kMaxUnitBytes)) {
    const ExecStartFacts facts = read_exec_start(*text);
    report.exec = facts.exec;
    report.tls = facts.tls;
  }
  report.survives_logout = linger_enabled(env);
  if (!report.installed) {
    report.run_state = RunState::Stopped;
    return report;
  }
  auto active = run(env.systemctl, {"--user", "is-active", std::string(kServiceName)});
  if (!active) return std::unexpected(active.error());
  report.commands.push_back(active->command);
  report.run_state = parse_is_active(active->stdout_text);
  if (!report.survives_logout) report.notes.emplace_back(linger_note());
  return report;
}

}  // namespace

ServiceEnv ServiceEnv::system() { return ServiceEnv{systemctl_runner(), util::DirEnv::system()}; }

std::string_view to_string(ServiceManager manager) {
  switch (manager) {
    case ServiceManager::SystemdUser: return "systemd-user";
    case ServiceManager::LaunchdAgent: return "launchd-agent";
    case ServiceManager::WindowsTask: return "windows-task";
    case ServiceManager::Unsupported: break;
  }
  return "unsupported";
}

std::string_view linger_note() {
  return "The service starts when you log in. To keep it running after logout / at boot, run once: loginctl "
         "enable-linger $USER (asks for admin).";
}

std::expected<fs::path, InstallError> unit_path(const ServiceEnv& env) {
  // The program's configuration folder sits in the configuration home the
  // user manager reads its units from.
  auto dir = util::config_dir(env.dirs);
  if (!dir) return std::unexpected(InstallError::io("cannot resolve a config directory for the systemd user unit"));
  return dir->parent_path() / "systemd" / "user" / std::string(kServiceName);
}

std::expected<void, InstallError> preflight(const ServiceEnv& env) {
  if (path_exists(env.systemd_user_dir)) return {};
  auto unit = unit_path(env);
  const std::string where = unit ? util::display_path(*unit) : std::string("~/.config/systemd/user/corvane.service");
  return std::unexpected(InstallError{InstallError::Kind::Unsupported,
                                      "no systemd user session here (WSL1, container, runit/s6/OpenRC) — start "
                                      "Corvane from your own init system, or write the unit by hand to " +
                                          where,
                                      {},
                                      0});
}

bool linger_enabled(const ServiceEnv& env) {
  auto name = env.dirs.var("USER");
  if (!name) name = env.dirs.var("LOGNAME");
  if (!name || util::trim_whitespace(*name).empty()) return false;
  // A name is one path component; anything else names no lingering user.
  if (name->find('/') != std::string::npos || *name == "." || *name == "..") return false;
  return path_exists(env.linger_dir / *name);
}

RunState current_run_state(const ServiceEnv& env) {
  auto active = run(env.systemctl, {"--user", "is-active", std::string(kServiceName)});
  return active ? parse_is_active(active->stdout_text) : RunState::Unknown;
}

std::expected<ServiceReport, InstallError> service_op(const ServiceOp& op, const ServiceEnv& env) {
  if (auto ok = preflight(env); !ok) return std::unexpected(ok.error());
  auto unit = unit_path(env);
  if (!unit) return std::unexpected(unit.error());
  if (const auto* i = std::get_if<InstallOp>(&op)) return install(i->plan, env, *unit);
  if (std::holds_alternative<UninstallOp>(op)) return uninstall(env, *unit);
  return status(env, *unit);
}

std::string format_service_report(const ServiceReport& r) {
  std::string out;
  const auto line = [&out](std::string_view label, std::string_view value) {
    out += fmt::format("{:<11}{}\n", label, value);
  };
  line("Manager:", to_string(r.manager));
  line("Name:", r.name);
  if (r.artifact) line("Artifact:", util::display_path(*r.artifact));
  line("Installed:", r.installed ? "true" : "false");
  if (r.exec) line("Exec:", util::display_path(*r.exec));
  line("State:", to_string(r.run_state));
  line("TLS:", r.tls ? "on" : "off");
  out += fmt::format("Survives logout: {}\n", r.survives_logout ? "true" : "false");
  if (!r.commands.empty()) {
    out += "Commands:\n";
    for (const auto& c : r.commands) out += "  $ " + c + "\n";
  }
  if (!r.notes.empty()) {
    out += "Notes:\n";
    for (const auto& n : r.notes) out += "  - " + n + "\n";
  }
  return out;
}

void print_service_report(const ServiceReport& report) {
  const std::string text = format_service_report(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace corvane::install
